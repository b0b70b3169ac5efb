# The Tools-menu operations: flash read to a file, the EEPROM operations and
# the flash chip identification.
add_library(ost_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tools_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eeprom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chip_id.cpp)
target_link_libraries(ost_tools PUBLIC
  ost_bootloader ost_image ost_locking ost_link ost_settings ost_core)
