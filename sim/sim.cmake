# The simulated board: a pure model (lib ost_sim) and the program boardsim,
# which serves it on a pseudo-terminal.
add_library(ost_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bootloader_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hc11_board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp)
target_include_directories(ost_sim PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ost_sim PUBLIC ost_core)

add_executable(boardsim ${CMAKE_CURRENT_LIST_DIR}/boardsim.cpp)
target_link_libraries(boardsim PRIVATE ost_sim util)
# Beside the program, where the run script and the README expect it.
set_target_properties(boardsim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
