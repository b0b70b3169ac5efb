# Replacing files whole, and the clean-up of temporary files at start-up.
ost_add_test(safe_file_test safe_file_test.cpp LIBS ost_core)
