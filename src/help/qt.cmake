# The help and information windows on Qt, with their drawn pictures.
if(OST_GUI)
  add_library(ost_qt_help STATIC
    ${CMAKE_CURRENT_LIST_DIR}/qt/help_windows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/help_windows.h
    ${CMAKE_CURRENT_LIST_DIR}/qt/help.qrc)
  # Only the Qt parts need the meta-object compiler and resources.
  set_target_properties(ost_qt_help PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(ost_qt_help PUBLIC ost_help ost_core Qt6::Widgets Qt6::Svg)
endif()
