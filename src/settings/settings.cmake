add_library(ost_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/profile_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_store.cpp)
target_link_libraries(ost_settings PUBLIC ost_core)

add_library(ost_device STATIC ${CMAKE_CURRENT_LIST_DIR}/device_type.cpp)
target_link_libraries(ost_device PUBLIC ost_settings)
