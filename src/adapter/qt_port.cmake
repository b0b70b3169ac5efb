# The serial-port control on QSerialPort (Linux terminals and pseudo-terminals).
if(OST_GUI)
  add_library(ost_qt_port STATIC
    ${CMAKE_CURRENT_LIST_DIR}/qt_serial_port.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_serial_port.h)
  target_link_libraries(ost_qt_port PUBLIC ost_core Qt6::Core Qt6::SerialPort)
endif()
