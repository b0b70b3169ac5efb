ost_add_test(settings_test settings_test.cpp LIBS ost_settings)
ost_add_test(device_type_test device_type_test.cpp LIBS ost_form)
ost_add_test(locking_test locking_test.cpp LIBS ost_locking)
ost_add_test(link_test link_test.cpp LIBS ost_form)
