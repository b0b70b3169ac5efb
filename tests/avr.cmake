# The AVR bootloader link and the simulated board.
ost_add_test(sim_test sim_test.cpp LIBS ost_sim)
ost_add_test(avr_test avr_test.cpp LIBS ost_bootloader ost_sim)

if(OST_GUI)
  # The real serial-port layer against boardsim on a pseudo-terminal.
  ost_add_test(avr_e2e_test avr_e2e_test.cpp LIBS ost_bootloader ost_qt_port ost_sim Qt6::Core)
  add_dependencies(avr_e2e_test boardsim)
  target_compile_definitions(avr_e2e_test PRIVATE BOARDSIM_PATH="$<TARGET_FILE:boardsim>")
endif()
