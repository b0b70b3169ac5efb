# The serial-port control on QSerialPort (Linux terminals and pseudo-terminals).
if(OST_GUI)
  add_library(ost_qt_port STATIC
    ${CMAKE_CURRENT_LIST_DIR}/qt_serial_port.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_serial_port.h
    ${CMAKE_CURRENT_LIST_DIR}/receive_buffer.h)
  # Only the Qt parts need the meta-object compiler and resources.
  set_target_properties(ost_qt_port PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(ost_qt_port PUBLIC ost_core Qt6::Core Qt6::SerialPort)
endif()
