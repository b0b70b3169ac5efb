# The help and information windows' texts and rules (plain C++).
add_library(ost_help STATIC ${CMAKE_CURRENT_LIST_DIR}/help.cpp)
target_link_libraries(ost_help PUBLIC ost_settings ost_core)
