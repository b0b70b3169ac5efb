# The help and information windows.
ost_add_test(help_test help_test.cpp LIBS ost_help)
if(OST_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  ost_add_test(help_gui_test help_gui_test.cpp LIBS ost_qt_help Qt6::Test)
endif()
