# The write job, the flash compare and the board reset.
add_library(ost_write_job STATIC
  ${CMAKE_CURRENT_LIST_DIR}/write_job.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reset.cpp)
target_link_libraries(ost_write_job PUBLIC
  ost_bootloader ost_image ost_link ost_locking ost_settings ost_core)
