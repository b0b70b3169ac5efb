# FTDI USB adapters: the sysfs layer, the adapter search, the driver items.
add_library(ost_usb STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ftdi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftdi_sysfs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_info.cpp)
target_link_libraries(ost_usb PUBLIC ost_link ost_settings)
