# The open port's memory while nobody reads it and the board keeps talking.
if(OST_GUI)
  add_executable(idle_port_bench ${CMAKE_CURRENT_LIST_DIR}/idle_port_bench.cpp)
  target_include_directories(idle_port_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(idle_port_bench PRIVATE ost_bootloader ost_qt_port Qt6::Core util)
endif()
