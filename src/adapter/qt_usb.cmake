# The adapter choice dialog and the program starter on Qt.
if(OST_GUI)
  add_library(ost_qt_usb STATIC
    ${CMAKE_CURRENT_LIST_DIR}/qt_adapter_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_adapter_dialog.h)
  # Only the Qt parts need the meta-object compiler and resources.
  set_target_properties(ost_qt_usb PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(ost_qt_usb PUBLIC ost_usb Qt6::Widgets)
endif()
