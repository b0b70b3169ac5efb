# Start-up and shutdown, options and access code, readiness timer, command line.
ost_add_test(form_test
  form_fixture.cpp form_test.cpp options_test.cpp readiness_test.cpp command_line_test.cpp
  LIBS ost_form)
target_compile_definitions(form_test PRIVATE OST_TOOL_ACCESS_CODE="${OST_TOOL_ACCESS_CODE}")
