add_library(ost_locking STATIC ${CMAKE_CURRENT_LIST_DIR}/locking.cpp)
target_link_libraries(ost_locking PUBLIC ost_settings)
