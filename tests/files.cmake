ost_add_test(files_test files_test.cpp LIBS ost_core)
