# FTDI USB adapters: the sysfs layer, the adapter search, the driver items;
# the choice dialog on Qt (headless).
ost_add_test(usb_test usb_test.cpp LIBS ost_usb)
if(OST_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  ost_add_test(usb_gui_test usb_gui_test.cpp LIBS ost_qt_usb Qt6::Test)
endif()
