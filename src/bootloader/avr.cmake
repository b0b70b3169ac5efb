add_library(ost_bootloader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avr_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hc11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hc11_blocks.cpp)
target_link_libraries(ost_bootloader PUBLIC ost_link ost_locking ost_settings ost_core)
