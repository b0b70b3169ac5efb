# The Qt window and the Qt serial port (run headless: QT_QPA_PLATFORM=offscreen).
if(OST_GUI)
  ost_add_test(qt_port_test qt_port_test.cpp LIBS ost_qt_port util)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  ost_add_test(gui_test gui_test.cpp LIBS ost_qt_window Qt6::Test)
endif()
