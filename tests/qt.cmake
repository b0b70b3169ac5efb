# The Qt window and the Qt serial port (run headless: QT_QPA_PLATFORM=offscreen).
if(OST_GUI)
  ost_add_test(qt_port_test qt_port_test.cpp LIBS ost_qt_port util)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  ost_add_test(gui_test gui_test.cpp LIBS ost_qt_window Qt6::Test)
  ost_add_test(panel_text_gui_test panel_text_gui_test.cpp LIBS ost_qt_window Qt6::Test)

  # The panel texts once more on a desktop with DejaVu Sans only, wider than
  # the fonts the layout was drawn for.
  set(dejavu_dir /usr/share/fonts/truetype/dejavu)
  if(EXISTS ${dejavu_dir}/DejaVuSans-Bold.ttf)
    set(dejavu_conf ${CMAKE_CURRENT_BINARY_DIR}/dejavu_only_fonts.conf)
    file(WRITE ${dejavu_conf}
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "  <dir>${dejavu_dir}</dir>\n"
      "  <cachedir>${CMAKE_CURRENT_BINARY_DIR}/fontconfig-cache</cachedir>\n</fontconfig>\n")
    add_test(NAME panel_text_gui_test_dejavu_only COMMAND panel_text_gui_test)
    set_tests_properties(panel_text_gui_test_dejavu_only PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;FONTCONFIG_FILE=${dejavu_conf};OST_EXPECT_PANEL_FONT=DejaVu Sans")
  endif()
endif()
