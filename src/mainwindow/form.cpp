#include "mainwindow/form.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/port_list.h"
#include "core/input_hold.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "core/wire.h"
#include "files/files.h"
#include "files/temp_file.h"
#include "image/image_files.h"
#include "mainwindow/command_line.h"
#include "mainwindow/file_choice.h"
#include "mainwindow/handlers.h"
#include "mainwindow/options.h"
#include "settings/settings_store.h"

namespace {

// The number of device types: the leading number of the text (blanks before
// it skipped, digits with an optional fraction; 0 when there is none),
// rounded to the nearest whole number, a half to the even one. Nothing when
// it does not fit a 16-bit number.
std::optional<long> Type_Count(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  double n = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    n = n * 10 + (value[i++] - '0');
    if (n > 1e6) return std::nullopt;
  }
  if (i < value.size() && value[i] == '.') {
    double scale = 0.1;
    for (++i; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, scale /= 10) {
      n += (value[i] - '0') * scale;
    }
  }
  const double whole = std::nearbyint(negative ? -n : n);  // ties to even
  if (whole < INT16_MIN || whole > INT16_MAX) return std::nullopt;
  return static_cast<long>(whole);
}

}  // namespace

// Keys that start-up converts and that are missing, empty or not a number
// have been reported (by Read_Ini, or as an invalid value) and count as 0:
// no start-up notice, device-type box enabled, options cleared, nothing
// restored. A tool_pw that is not the code, a number or not, hides the
// Tools menu. A last_type that is no position of the list leaves the box
// unchosen.
bool Form_Load(Context& c, const Form_Hooks& hooks, const std::string& command_line) {
  Shared& s = c.s;
  Window& w = c.w;

  s.Boot_Prompt = Bootloader_Prompt;
  if (hooks.set_height) hooks.set_height(Form_Height_Twips);

  // A save of boot.ini (or of an image kept here) that a kill or a crash cut
  // short may have left its temporary file. Only the names this program
  // saves here are looked at; a save still running, here or in another
  // instance, keeps its file locked and so keeps it.
  Remove_Stale_Temp_Files(s.Program_Dir, [](std::string_view name) {
    return name == "boot.ini" || Is_Saved_Image_Name(std::string(name));
  });

  if (!Regular_File_Exists(s.Ini_Path())) {
    w.Message_Box("Erforderliche INI-Datei nicht im Programmverzeichnis vorhanden", Msg_Buttons::Ok,
                  Msg_Icon::Critical, "Programmfehler");
    w.End_Program();
    return false;
  }

  s.Show_Info = Ini_Byte(c, "MISC", "show_info").value_or(0);
  // Read whole: it holds what the user entered, of any length.
  w.Set_Visible(Ctl::MNU_Tools, Is_Access_Code(Ini_Read_Whole(c, "MISC", "tool_pw")));

  s.Loader_Reload = 1;
  Image_Must_Be_Reloaded(s);

  Build_Port_List(c);
  // Read whole, as the operations read it: a cut name would not open, and
  // opening stores back what the box then shows ("aus").
  w.Set_Text(Ctl::CMB_COMPORT, Text_Cut(Ini_Read_Whole(c, "COM", "comport")));
  CMB_COMPORT_Click(c);

  s.Customer_Name = Cut_Nul(Ini_Read(c, "MISC", "customer"));
  // Without a customer name the title does not begin with a blank.
  w.Set_Title(s.Customer_Name.empty() ? "Ostrelon V2.20" : s.Customer_Name + " Ostrelon V2.20");

  s.Auto_Program = false;
  s.End_After_Flash = false;

  if (hooks.start_timer) hooks.start_timer();

  const auto disable = Ini_Number(c, "MISC", "disable_device_select");
  Set_Control_Enabled(c, Ctl::CMB_Flashtyp, !(disable && *disable == 1));

  if (hooks.centre_window) hooks.centre_window();

  // The list is empty here; positions count from 0, the type's number is
  // its position plus 1.
  const auto types = Type_Count(Ini_Read(c, "FLASH", "types"));
  if (!types) Report_Invalid_Value(w, "types");
  for (long i = 1; i <= types.value_or(0); ++i) {
    w.List_Add(Ctl::CMB_Flashtyp, Text_Cut(Ini_Read(c, "FLASH", Numbered_Key("type", i))));
  }

  Read_Options(c);

  if (Ini_Boolean(c, "MISC", "save_ziel").value_or(false)) {
    // The window's change event marks the image for reloading. A path is
    // read whole: cut to the other keys' length it would name another file,
    // or none.
    w.Set_Text(Ctl::TXT_Flashfile, Zielfile_Name(Text_Cut(Ini_Read_Whole(c, "PATH", "zielfile"))));
  }

  if (Ini_Boolean(c, "FLASH", "save_type").value_or(false)) {
    const auto last = Ini_Int16(c, "FLASH", "last_type");
    // Raises the box's click event, which loads the type.
    if (last && *last >= -1 && *last < w.List_Count(Ctl::CMB_Flashtyp)) {
      w.Set_List_Index(Ctl::CMB_Flashtyp, *last);
    }
  }

  CMB_Flashtyp_Click(c);

  Read_Command_Line(c, command_line);
  return true;
}

void Form_Activate(Context& c, const Form_Hooks& hooks) {
  if (!c.s.Auto_Program) return;
  // Cleared first: the job lets window messages through, and a repeated
  // activation during it must not start it again.
  c.s.Auto_Program = false;
  if (hooks.write_job) hooks.write_job();
}

void Form_Paint(Context& c, const std::function<void()>& show_notice) {
  if (c.s.Show_Info != 1) return;
  // Cleared before the notice opens, so a repaint while it opens does not
  // open a second one.
  c.s.Show_Info = 0;
  if (show_notice) show_notice();
}

void Form_Unload(Context& c) {
  c.port.Close_Port();
  c.w.End_Program();
}

void BUT_End_Click(Context& c) {
  if (c.port.Port_Is_Open()) c.port.Close_Port();
  c.w.End_Program();
}

void MNU_Flash_Write_Click(Context&, const Form_Hooks& hooks) {
  if (hooks.write_job) hooks.write_job();
}

void MNU_Help_His_Click(Context& c) {
  const std::string path = c.s.Program_Dir + "/history.txt";
  // A missing file is no error of its own: nothing happens.
  if (!Regular_File_Exists(path)) return;
  if (!c.w.Open_Document(path)) {
    c.w.Message_Box(
        "Die Verknüpfung ist in der Registrierung nicht enthalten! Das Dokument kann nicht "
        "gestartet "
        "werden!",
        Msg_Buttons::Ok, Msg_Icon::Information, "Kommunikation");
  }
}
