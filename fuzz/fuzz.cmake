# libFuzzer target for the Intel HEX reader; fuzz/run.sh builds and runs it.
if(OST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OST_FUZZ needs clang and its libFuzzer runtime")
  endif()
  add_executable(hex_fuzz ${CMAKE_CURRENT_LIST_DIR}/hex_fuzz.cpp)
  target_include_directories(hex_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(hex_fuzz PRIVATE ost_image)
  target_compile_options(hex_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_options(hex_fuzz PRIVATE -fsanitize=fuzzer,address)
  # Coverage feedback from the reader itself.
  target_compile_options(ost_image PRIVATE -fsanitize=fuzzer-no-link,address)
endif()
