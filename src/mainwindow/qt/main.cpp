// The program: the Qt application around the main window.
#include <QApplication>
#include <QFile>
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "adapter/port_list.h"
#include "adapter/qt_serial_port.h"
#include "bootloader/port_selection.h"
#include "core/clock.h"
#include "core/shared.h"
#include "mainwindow/qt/main_window.h"
#include "settings/device_type.h"
#include "settings/settings_store.h"

namespace {

// More device types than any boot.ini holds; a larger count is a damaged
// file, and each missing "type n" would bring its own message box.
constexpr long kMost_Device_Types = 999;

void Start_Up(Context& c, Main_Window& w) {
  std::error_code ec;
  if (!std::filesystem::exists(c.s.Ini_Path(), ec)) {
    w.Message_Box("Erforderliche INI-Datei nicht im Programmverzeichnis vorhanden", Msg_Buttons::Ok,
                  Msg_Icon::Critical, "Programmfehler");
    w.End_Program();
    return;
  }
  c.s.Loader_Reload = 1;
  c.s.Image_Reload = 1;

  Build_Port_List(c);
  w.Set_Text(Ctl::CMB_COMPORT, Text_Cut(Ini_Read(c, "COM", "comport")));
  Select_COM_Port(c);

  w.Set_Title(Cut_Nul(Ini_Read(c, "MISC", "customer")) + " Ostrelon V2.20");

  const long types = std::min(Lenient_Number(Ini_Read(c, "FLASH", "types")), kMost_Device_Types);
  for (long i = 1; i <= types; ++i) {
    w.List_Add(Ctl::CMB_Flashtyp, Text_Cut(Ini_Read(c, "FLASH", Numbered_Key("type", i))));
  }
  w.Start_Timer();
  CMB_Flashtyp_Click(c);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);

  Install_German_Translation();

  Shared s;
  s.Program_Dir = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  s.Boot_Prompt = "\r\n>";
  System_Clock clock;
  Qt_Serial_Port port;
  Main_Window window;
  Context c{s, window, port, clock};

  Window_Handlers& h = window.Handlers();
  h.Form_Load = [&] { Start_Up(c, window); };
  h.Form_Unload = [&] {
    port.Close_Port();
    window.End_Program();
  };
  h.BUT_End_Click = [&] {
    if (port.Port_Is_Open()) port.Close_Port();
    window.End_Program();
  };
  h.CMB_COMPORT_Click = [&] { CMB_COMPORT_Click(c); };
  h.CMD_RESCAN_Click = [&] { CMD_RESCAN_Click(c); };
  h.CMB_Flashtyp_Click = [&] { CMB_Flashtyp_Click(c); };
  h.BUT_Break_Click = [&] { BUT_Break_Click(c); };

  window.Load();
  if (window.Ended()) {
    port.Close_Port();
    return 0;
  }
  window.Centre_On_Screen();
  window.show();
  const int result = QApplication::exec();
  port.Close_Port();
  return result;
}
