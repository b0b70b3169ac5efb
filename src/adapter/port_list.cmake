add_library(ost_port_list STATIC ${CMAKE_CURRENT_LIST_DIR}/port_list.cpp)
target_link_libraries(ost_port_list PUBLIC ost_core)
