// The one QApplication of a Qt test program, made at first use and kept for
// the program's whole run (Qt allows one per process, and widgets outlive
// single tests). Header only: the support libraries stay free of Qt.
#pragma once

#include <QApplication>

inline QApplication& Test_Application() {
  static int argc = 1;
  static char name[] = "ost_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}
