# The AVR link through the real serial-port layer against boardsim.
if(OST_GUI)
  add_executable(link_bench ${CMAKE_CURRENT_LIST_DIR}/link_bench.cpp)
  target_link_libraries(link_bench PRIVATE ost_bootloader ost_qt_port ost_sim Qt6::Core)
  target_compile_definitions(link_bench PRIVATE BOARDSIM_PATH="$<TARGET_FILE:boardsim>")
  add_dependencies(link_bench boardsim)
endif()
