add_library(ost_file_choice STATIC ${CMAKE_CURRENT_LIST_DIR}/file_choice.cpp)
target_link_libraries(ost_file_choice PUBLIC ost_image ost_settings ost_core)
