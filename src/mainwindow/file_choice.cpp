#include "mainwindow/file_choice.h"

#include <string_view>

#include "core/hex_text.h"
#include "core/text.h"
#include "core/window.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

void BUT_FileOpen_Click(Context& c) {
  Image_Must_Be_Reloaded(c.s);

  File_Dialog_Request r;
  r.save = false;
  r.filter = "Binär (*.bin) / Hex (*.hex)|*.bin;*.hex";
  r.filter_index = 1;
  r.file_name = c.s.Dialog_File_Name;
  r.must_exist = true;
  // A cancelled dialog chooses nothing; the file the box already names is
  // loaded again below all the same.
  const std::string chosen = c.w.File_Dialog(r).value_or("");
  if (!chosen.empty()) {
    c.s.Dialog_File_Name = chosen;
    Ini_Write(c, "PATH", "zielfile", Zielfile_Value(chosen));
    c.w.Set_Text(Ctl::TXT_Flashfile, chosen);
  }

  c.w.Process_Events();

  if (Check_Ziel_Datei(c) == 0) {
    c.w.Set_Text(Ctl::LAB_Status, "Datei konnte nicht geöffnet werden!");
    return;
  }
  c.s.Image_Reload = 0;
  Show_File_Info(c);
  c.w.Set_Text(Ctl::LAB_Status, "Datei geöffnet");
  const std::string date = File_Date_Text(Text_Cut(c.w.Text(Ctl::TXT_Flashfile)));
  if (!date.empty()) c.s.Target_File_Date = date;
}

void TXT_Flashfile_Change(Context& c) { Image_Must_Be_Reloaded(c.s); }

void TXT_Flashfile_GotFocus(Context& c) {
  if (c.w.Enabled(Ctl::BUT_FileOpen)) c.w.Set_Focus(Ctl::BUT_FileOpen);
}

namespace {

constexpr std::string_view File_Address_Prefix = "file://";

// Whether boot.ini can hold the name as it stands and give it back exactly:
// text (UTF-8) without control characters, whose every character a
// Windows-1252 file can carry as well, not beginning with a blank (a read
// takes the blanks before a value away) nor with "file:" (the escaped form
// begins so).
bool Stored_As_It_Stands(const std::string& name) {
  if (!Is_Valid_Utf8(name) || name.compare(0, 5, "file:") == 0) return false;
  if (!name.empty() && name.front() == ' ') return false;
  for (std::size_t i = 0; i < name.size(); i += Utf8_Char_Length(name, i)) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x20 || b == 0x7F) return false;
    // U+0080 to U+009F, the C1 controls: C2 80 to C2 9F.
    if (b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) return false;
  }
  return Cp1252_To_Utf8(Utf8_To_Cp1252(name)) == name;
}

}  // namespace

std::string Zielfile_Value(const std::string& name) {
  if (Stored_As_It_Stands(name)) return name;
  // Only printable ASCII, so that a file in either encoding carries it.
  std::string value(File_Address_Prefix);
  for (const char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F || b == '%') {
      value += '%';
      Append_Hex_Byte(value, b);
    } else {
      value += ch;
    }
  }
  return value;
}

std::string Zielfile_Name(const std::string& value) {
  if (value.compare(0, File_Address_Prefix.size(), File_Address_Prefix) != 0) return value;
  std::string name;
  for (std::size_t i = File_Address_Prefix.size(); i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && Hex_Digit_Value(value[i + 1]) >= 0 &&
        Hex_Digit_Value(value[i + 2]) >= 0) {
      const int b = Hex_Digit_Value(value[i + 1]) * 16 + Hex_Digit_Value(value[i + 2]);
      if (b != 0) {
        name += static_cast<char>(b);
        i += 2;
        continue;
      }
    }
    name += value[i];
  }
  return name;
}
