// The main window Form1 on Qt: four numbered steps on the left, the
// information panels and the buttons "Information" and "Beenden" on the
// right, the menus Tools, Optionen and Hilfe above.
//
// The window only shows and reports: every user action calls one entry of
// Window_Handlers (a missing entry does nothing), and the program reaches
// the controls through the Window interface by their names.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "core/window.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class Focus_Line_Edit;
class Picture_Button;
class Shape_Frame;

struct Window_Handlers {
  // The window: loaded (before it is first shown), first activated, first
  // painted, closed.
  std::function<void()> Form_Load, Form_Activate, Form_Paint, Form_Unload;
  std::function<void()> CMB_COMPORT_Click, CMD_RESCAN_Click, CMD_USB_Click, CMB_Flashtyp_Click;
  std::function<void()> TXT_Flashfile_Change, TXT_Flashfile_GotFocus, BUT_FileOpen_Click;
  std::function<void()> BUT_Flash_Click, BUT_Break_Click, BUT_Info_Click, BUT_End_Click;
  std::function<void()> Timer1_Timer;
  // Tools menu
  std::function<void()> MNU_ID_Click, MNU_Flash_Read_Click, MNU_Flash_Write_Click,
      MNU_Flash_Compare_Click, MNU_EEprom_Read_Click, MNU_EEprom_Write_Click,
      MNU_EEprom_Clear_Click, MNU_Reset_Click, MNU_Checksum_Click;
  // Options menu
  std::function<void()> MNU_Switch_Click, MNU_Startload_Click, MNU_Flash_Click,
      MNU_Flashrelaod_Click, MNU_EE_Erase_Flag_Click, MNU_Compare_After_Write_Click,
      mnu_password_Click;
  // Help menu
  std::function<void()> MNU_Help_AVR_Click, MNU_Help_Bed_Click, mnu_create_batch_Click,
      mnu_install_usb_driver_Click, mnu_ftdi_info_Click, MNU_Help_His_Click;
};

// "Beschreibung|*.a;*.b|Alle|*.*" as the program writes a dialog filter,
// turned into Qt's name filters {"Beschreibung (*.a *.b)", "Alle (*.*)"}.
QStringList Dialog_Filters(const std::string& filter);

// Loads Qt's own German texts into the application, so that the standard
// buttons read "Ja", "Nein", "OK", "Abbrechen"; false when they are not
// installed (the buttons then stay English).
bool Install_German_Translation();

class Main_Window : public QMainWindow, public Window {
  Q_OBJECT

 public:
  explicit Main_Window(QWidget* parent = nullptr);
  ~Main_Window() override;

  Window_Handlers& Handlers() { return handlers_; }

  // Runs Form_Load; the program shows the window afterwards unless the
  // handler ended the program.
  void Load();
  // Timer1: every 250 ms Timer1_Timer, from the first call on.
  void Start_Timer();
  void Stop_Timer();
  bool Timer_Running() const { return timer_.isActive(); }
  // What Timer1 does on each tick.
  void Timer_Tick();
  void Centre_On_Screen();
  // True once End_Program ran.
  bool Ended() const { return ended_; }

  // The Qt object behind a name, for those who must look closer (tests).
  QWidget* Widget(Ctl c) const;
  QAction* Action(Ctl c) const;
  QMenu* Menu(Ctl c) const;

  // --- Window -----------------------------------------------------------
  void Set_Text(Ctl c, const std::string& text) override;
  std::string Text(Ctl c) override;
  void Set_Enabled(Ctl c, bool on) override;
  bool Enabled(Ctl c) override;
  void Set_Visible(Ctl c, bool on) override;
  bool Visible(Ctl c) override;
  void Set_Checked(Ctl c, bool on) override;
  bool Checked(Ctl c) override;
  void Set_Fore_Color(Ctl c, Rgb color) override;
  Rgb Fore_Color(Ctl c) override;
  void Set_Progress(int value) override;
  int Progress() override;
  void List_Clear(Ctl c) override;
  void List_Add(Ctl c, const std::string& item) override;
  int List_Count(Ctl c) override;
  std::string List_Item(Ctl c, int index) override;
  int List_Index(Ctl c) override;
  void Set_List_Index(Ctl c, int index) override;
  void Set_Title(const std::string& title) override;
  Msg_Result Message_Box(const std::string& text, Msg_Buttons buttons, Msg_Icon icon,
                         const std::string& title) override;
  std::string Input_Box(const std::string& prompt, const std::string& title,
                        const std::string& preset) override;
  std::optional<std::string> File_Dialog(const File_Dialog_Request& r) override;
  void Set_Focus(Ctl c) override;
  void Process_Events() override;
  void Beep() override;
  void Set_Clipboard(const std::string& text) override;
  bool Open_Document(const std::string& path) override;
  void End_Program() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Build_Controls();
  void Build_Menus();
  void Wire_Controls();
  void Set_Tab_Order();
  // Runs a handler after the current event has been dealt with.
  void Later(std::function<void()> Window_Handlers::*handler);
  void Raise(std::function<void()> Window_Handlers::*handler);
  void First_Activation();
  QComboBox* Combo(Ctl c) const;
  QLabel* Label(Ctl c) const;
  void Set_Box_Text(Ctl c, QLineEdit* e, const std::string& text);

  Window_Handlers handlers_;
  std::array<QWidget*, static_cast<std::size_t>(Ctl::Count_)> widgets_{};
  std::array<QAction*, static_cast<std::size_t>(Ctl::Count_)> actions_{};
  std::array<QMenu*, static_cast<std::size_t>(Ctl::Count_)> menus_{};
  // What the program last put into a label or panel, exactly as given.
  std::map<Ctl, std::string> label_texts_;
  // A file name in a text box that is not UTF-8: the box shows it with
  // U+FFFD, which names another file, so its bytes are kept here and handed
  // back for as long as the box still shows what was set.
  struct Box_Bytes {
    std::string bytes;
    QString shown;
  };
  std::map<Ctl, Box_Bytes> box_bytes_;
  std::map<Ctl, Rgb> colors_;
  // The panels' own fonts; a text too long for its panel is shown smaller.
  std::map<Ctl, QFont> panel_fonts_;
  QTimer timer_;
  bool ended_ = false;
  bool activated_ = false;
  bool painted_ = false;
};
