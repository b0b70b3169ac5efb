# The Qt main window and the program.
if(OST_GUI)
  add_library(ost_qt_window STATIC
    ${CMAKE_CURRENT_LIST_DIR}/qt/main_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/main_window.h
    ${CMAKE_CURRENT_LIST_DIR}/qt/controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/controls.h
    ${CMAKE_CURRENT_LIST_DIR}/qt/main_window.qrc)
  # Only the Qt parts need the meta-object compiler and resources.
  set_target_properties(ost_qt_window PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(ost_qt_window PUBLIC ost_core Qt6::Widgets Qt6::Svg)

  add_executable(dare ${CMAKE_CURRENT_LIST_DIR}/qt/main.cpp)
  target_link_libraries(dare PRIVATE
    ost_qt_window ost_qt_port ost_qt_usb ost_usb ost_qt_help ost_help ost_form ost_tools ost_write_job ost_file_choice ost_image ost_bootloader
    ost_port_list ost_link ost_device ost_locking ost_settings ost_core)
  set_target_properties(dare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
