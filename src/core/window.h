// The main window as the core sees it: controls by name, message boxes,
// dialogs, and "let pending window messages be processed once".
//
// All texts are UTF-8, with one exception: the text of a text box
// (TXT_Flashfile, TXT_Bootloader) is a file name, the bytes the file system
// holds. The window shows bytes it cannot decode as U+FFFD and hands the
// bytes back unchanged until the user edits the box. File dialogs take and
// give file names the same way. A panel shows its text as plain text, never
// as markup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Every control and menu item of the main window that the program reads or
// changes. The names are the window's own.
// clang-format off
enum class Ctl {
  LAB_Nr1, LAB_COMPORT, CMB_COMPORT, CMD_RESCAN, CMD_USB,
  LAB_Nr2, LAB_Flashtyp, CMB_Flashtyp,
  LAB_Nr3, LAB_Flashfile, TXT_Flashfile, BUT_FileOpen,
  LAB_Status, ProgressBar1,
  LAB_Nr4, BUT_Flash, BUT_Break, SHP_Flashbutton,
  LAB_Fileinfo, LAB_Bootloader, BUT_Info, BUT_End, TXT_Bootloader,
  // Tools menu
  MNU_Tools, MNU_ID, MNU_Flash_Read, MNU_Flash_Write, MNU_Flash_Compare,
  MNU_EEprom_Read, MNU_EEprom_Write, MNU_EEprom_Clear, MNU_Reset, MNU_Checksum,
  // Options menu
  mnu_option, MNU_Switch, MNU_Startload, MNU_Flash, MNU_Flashrelaod,
  MNU_EE_Erase_Flag, MNU_Compare_After_Write, mnu_password,
  // Help menu
  MNU_Help, MNU_Help_AVR, MNU_Help_Bed, mnu_create_batch,
  mnu_install_usb_driver, mnu_ftdi_info, MNU_Help_His,
  Count_
};
// clang-format on

const char* Ctl_Name(Ctl c);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class Msg_Buttons { Ok, Ok_Cancel, Yes_No, Yes_No_Cancel };
enum class Msg_Icon { None, Critical, Question, Exclamation, Information };
enum class Msg_Result { Ok, Cancel, Yes, No };

struct File_Dialog_Request {
  bool save = false;  // false: open an existing file
  std::string title;
  std::string filter;    // "Beschreibung|*.hex;*.bin|Alle|*.*", pairs of caption and patterns
  int filter_index = 1;  // 1-based, as in the filter text
  std::string initial_dir;
  std::string file_name;    // preset name
  bool must_exist = false;  // the open dialog only accepts existing files
  bool overwrite_prompt = false;
};

class Window {
 public:
  virtual ~Window() = default;

  // Caption of a label, button or menu item; text of a panel, text box or
  // of the edit field of a drop-down box.
  virtual void Set_Text(Ctl c, const std::string& text) = 0;
  virtual std::string Text(Ctl c) = 0;

  virtual void Set_Enabled(Ctl c, bool on) = 0;
  virtual bool Enabled(Ctl c) = 0;
  virtual void Set_Visible(Ctl c, bool on) = 0;
  virtual bool Visible(Ctl c) = 0;
  // Tick of an options item.
  virtual void Set_Checked(Ctl c, bool on) = 0;
  virtual bool Checked(Ctl c) = 0;
  // Text colour of a label (the readiness lights).
  virtual void Set_Fore_Color(Ctl c, Rgb color) = 0;
  virtual Rgb Fore_Color(Ctl c) = 0;

  // ProgressBar1, 0 to 100.
  virtual void Set_Progress(int value) = 0;
  virtual int Progress() = 0;

  // The lists of CMB_COMPORT and CMB_Flashtyp. Emptying a list also empties
  // the box's text. Setting the list position selects that entry (its text
  // becomes the box's text) and raises the box's click event, as a choice
  // of the user would; -1 clears the selection.
  virtual void List_Clear(Ctl c) = 0;
  virtual void List_Add(Ctl c, const std::string& item) = 0;
  virtual int List_Count(Ctl c) = 0;
  virtual std::string List_Item(Ctl c, int index) = 0;
  virtual int List_Index(Ctl c) = 0;
  virtual void Set_List_Index(Ctl c, int index) = 0;

  virtual void Set_Title(const std::string& title) = 0;

  virtual Msg_Result Message_Box(const std::string& text, Msg_Buttons buttons, Msg_Icon icon,
                                 const std::string& title) = 0;
  // The empty text when the user cancels.
  virtual std::string Input_Box(const std::string& prompt, const std::string& title,
                                const std::string& preset) = 0;
  // The chosen path, or nothing when the user cancels.
  virtual std::optional<std::string> File_Dialog(const File_Dialog_Request& r) = 0;

  // Moves the input focus to a control. A window without a keyboard focus
  // ignores it.
  virtual void Set_Focus(Ctl) {}

  // Lets pending window messages (clicks, the timer, repainting) be
  // processed once. Handlers of those messages may run inside this call.
  virtual void Process_Events() = 0;

  virtual void Beep() = 0;
  virtual void Set_Clipboard(const std::string& text) = 0;
  // Opens a document with the desktop's viewer; false when none could.
  virtual bool Open_Document(const std::string& path) = 0;
  // Ends the program at once (the serial port is closed by the caller).
  virtual void End_Program() = 0;
};
