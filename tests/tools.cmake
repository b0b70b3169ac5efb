# The Tools-menu operations: flash read to a file, the EEPROM operations and
# the flash chip identification.
set(tools_test_libs ost_tools ost_form ost_sim ost_device ost_image ost_bootloader ost_link
    ost_locking ost_settings)
ost_add_test(flash_read_test flash_read_test.cpp LIBS ${tools_test_libs})
ost_add_test(eeprom_test eeprom_test.cpp LIBS ${tools_test_libs})
ost_add_test(chip_id_test chip_id_test.cpp LIBS ${tools_test_libs})
