# Start-up and shutdown, options and access code, readiness timer, command line.
if(NOT OST_TOOL_ACCESS_CODE MATCHES "^[0-9]([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)([0-9]?)$")
  message(FATAL_ERROR "OST_TOOL_ACCESS_CODE must be a whole number of 1 to 9 digits, not \"${OST_TOOL_ACCESS_CODE}\"")
endif()
add_library(ost_form STATIC
  ${CMAKE_CURRENT_LIST_DIR}/form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/readiness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers.cpp)
target_compile_definitions(ost_form PRIVATE OST_TOOL_ACCESS_CODE="${OST_TOOL_ACCESS_CODE}")
target_link_libraries(ost_form PUBLIC
  ost_device ost_image ost_locking ost_link ost_port_list ost_file_choice ost_settings ost_core)
