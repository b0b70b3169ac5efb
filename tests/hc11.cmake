# The 68HC11 link: the simulated 68HC11 board, and the bootstrap download and
# block transfers on it.
ost_add_test(hc11_sim_test hc11_sim_test.cpp LIBS ost_sim)
ost_add_test(hc11_test hc11_test.cpp LIBS ost_bootloader ost_sim ost_settings)
