# The write job, the flash compare and the board reset on the simulated board,
# and the whole program against boardsim on a pseudo-terminal.
set(write_job_test_libs ost_write_job ost_form ost_sim ost_device ost_image ost_bootloader ost_link
    ost_locking ost_settings)
ost_add_test(write_job_test write_job_test.cpp LIBS ${write_job_test_libs})
ost_add_test(compare_test compare_test.cpp LIBS ${write_job_test_libs})
ost_add_test(reset_test reset_test.cpp LIBS ${write_job_test_libs})

if(OST_GUI AND TARGET dare AND TARGET boardsim)
  ost_add_test(e2e_test e2e_test.cpp LIBS ost_settings)
  target_compile_definitions(e2e_test PRIVATE
    DARE_PATH="$<TARGET_FILE:dare>" BOARDSIM_PATH="$<TARGET_FILE:boardsim>")
  add_dependencies(e2e_test dare boardsim)
endif()
