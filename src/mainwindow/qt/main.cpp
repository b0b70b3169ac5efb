// The program: the Qt application around the main window.
#include <signal.h>
#include <QApplication>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "adapter/driver_info.h"
#include "adapter/qt/adapter_dialog.h"
#include "adapter/qt/serial_port.h"
#include "adapter/usb_search.h"
#include "bootloader/operations/tools.h"
#include "bootloader/operations/write_job.h"
#include "core/clock.h"
#include "core/shared.h"
#include "files/files.h"
#include "help/qt/help_windows.h"
#include "mainwindow/command_line.h"
#include "mainwindow/file_choice.h"
#include "mainwindow/form.h"
#include "mainwindow/handlers.h"
#include "mainwindow/options.h"
#include "mainwindow/qt/main_window.h"
#include "mainwindow/readiness.h"

int main(int argc, char** argv) {
  // A write beyond the file-size limit ("ulimit -f") is then a failed save
  // with its message, not the end of the program.
  ::signal(SIGXFSZ, SIG_IGN);

  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("Ostrelon");
  Install_German_Translation();

  Shared s;
  // Qt decodes the path as UTF-8 and cannot give back bytes that are not;
  // the kernel's own record of the executable keeps them.
  s.Program_Dir = Executable_Dir();
  if (s.Program_Dir.empty()) {
    s.Program_Dir = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  }
  System_Clock clock;
  Qt_Serial_Port port;
  Main_Window window;
  Context c{s, window, port, clock};

  const std::unique_ptr<Ftdi_Library> ftdi = Make_Sysfs_Ftdi();
  Qt_Adapter_Dialog adapter_dialog(&window);
  Usb_Adapter usb(*ftdi, adapter_dialog);
  Qt_Program_Starter starter;

  const std::string command_line =
      Command_Line_Text(std::vector<std::string>(argv + 1, argv + argc));
  Form_Hooks hooks;
  // The client area has a fixed size; the frame's height is the window
  // manager's, so there is no outer height to set.
  hooks.start_timer = [&] { window.Start_Timer(); };
  hooks.centre_window = [&] { window.Centre_On_Screen(); };
  hooks.write_job = [&] { BUT_Flash_Click(c); };

  Window_Handlers& h = window.Handlers();
  h.Form_Load = [&] { Form_Load(c, hooks, command_line); };
  h.Form_Activate = [&] { Form_Activate(c, hooks); };
  h.Form_Paint = [&] { Form_Paint(c, [&] { Show_Start_Notice(&window, c); }); };
  // Ending the program in the middle of an operation (closing the window, or
  // "Beenden" while a board reset holds the line) stops it where it stands:
  // the operation is still on the stack below the handler, and no further
  // step of it may run.
  const auto operation_running = [&] { return window.Visible(Ctl::BUT_Break) || s.Reset_Running; };
  h.Form_Unload = [&] {
    const bool busy = operation_running();
    Form_Unload(c);
    if (busy) std::exit(0);
  };
  h.BUT_End_Click = [&] {
    const bool busy = operation_running();
    BUT_End_Click(c);
    if (busy) std::exit(0);
  };

  h.CMB_COMPORT_Click = [&] { CMB_COMPORT_Click(c); };
  h.CMD_RESCAN_Click = [&] { CMD_RESCAN_Click(c); };
  h.CMD_USB_Click = [&] { CMD_USB_Click(c, usb); };
  h.CMB_Flashtyp_Click = [&] { CMB_Flashtyp_Click(c); };
  h.TXT_Flashfile_Change = [&] { TXT_Flashfile_Change(c); };
  h.TXT_Flashfile_GotFocus = [&] { TXT_Flashfile_GotFocus(c); };
  h.BUT_FileOpen_Click = [&] { BUT_FileOpen_Click(c); };
  h.BUT_Flash_Click = [&] { BUT_Flash_Click(c); };
  h.BUT_Break_Click = [&] { BUT_Break_Click(c); };
  h.BUT_Info_Click = [] { Show_Info_Window(); };
  h.Timer1_Timer = [&] { Timer1_Timer(c, hooks); };

  h.MNU_ID_Click = [&] { MNU_ID_Click(c); };
  h.MNU_Flash_Read_Click = [&] { MNU_Flash_Read_Click(c); };
  h.MNU_Flash_Write_Click = [&] { MNU_Flash_Write_Click(c, hooks); };
  h.MNU_Flash_Compare_Click = [&] { MNU_Flash_Compare_Click(c); };
  h.MNU_EEprom_Read_Click = [&] { MNU_EEprom_Read_Click(c); };
  h.MNU_EEprom_Write_Click = [&] { MNU_EEprom_Write_Click(c); };
  h.MNU_EEprom_Clear_Click = [&] { MNU_EEprom_Clear_Click(c); };
  h.MNU_Reset_Click = [&] { MNU_Reset_Click(c); };
  h.MNU_Checksum_Click = [&] { MNU_Checksum_Click(c); };

  h.MNU_Switch_Click = [&] { MNU_Switch_Click(c); };
  h.MNU_Startload_Click = [&] { MNU_Startload_Click(c); };
  h.MNU_Flash_Click = [&] { MNU_Flash_Click(c); };
  h.MNU_Flashrelaod_Click = [&] { MNU_Flashrelaod_Click(c); };
  h.MNU_EE_Erase_Flag_Click = [&] { MNU_EE_Erase_Flag_Click(c); };
  h.MNU_Compare_After_Write_Click = [&] { MNU_Compare_After_Write_Click(c); };
  h.mnu_password_Click = [&] { mnu_password_Click(c); };

  h.MNU_Help_AVR_Click = [&] { Show_Guide(Guide::AVR, &window); };
  h.MNU_Help_Bed_Click = [&] { Show_Guide(Guide::HC11, &window); };
  h.mnu_create_batch_Click = [&] { mnu_create_batch_Click(c); };
  h.mnu_install_usb_driver_Click = [&] { mnu_install_usb_driver_Click(c, starter); };
  h.mnu_ftdi_info_Click = [&] { mnu_ftdi_info_Click(c, usb); };
  h.MNU_Help_His_Click = [&] { MNU_Help_His_Click(c); };

  window.Load();
  if (window.Ended()) {
    port.Close_Port();
    return 0;
  }
  window.show();
  const int result = QApplication::exec();
  port.Close_Port();
  return result;
}
