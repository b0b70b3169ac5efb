ost_add_test(image_reader_test image_reader_test.cpp LIBS ost_image)
ost_add_test(image_writer_test image_writer_test.cpp LIBS ost_image)
ost_add_test(image_info_test image_info_test.cpp LIBS ost_form)
ost_add_test(file_choice_test file_choice_test.cpp LIBS ost_file_choice)
if(OST_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  ost_add_test(file_choice_gui_test file_choice_gui_test.cpp
    LIBS ost_file_choice ost_qt_window Qt6::Test)
endif()
