add_library(ost_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_selection.cpp)
target_link_libraries(ost_link PUBLIC ost_core ost_settings)
