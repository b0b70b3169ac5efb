// Check_Ziel_Datei, Check_Boot_Loader and the file tests they share.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/window.h"
#include "files/files.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

namespace {

// A name names a file when it is a regular file with stored data (after
// symbolic links) that can be opened for reading. Folders, devices, pipes
// and the kernel's files under /proc or /sys are no image files: reading
// some of them blocks the window for good.
bool File_Exists(const std::string& name) {
  const int fd = Open_Regular_File(name);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The last three characters in lower case ("" for a shorter name).
std::string Ending(const std::string& name) {
  if (name.size() < 3) return {};
  std::string e = name.substr(name.size() - 3);
  for (char& ch : e) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return e;
}

// Reads the file by its ending; false when it has neither ending or the
// reader failed (the reader has then reported why).
bool Read_By_Ending(Context& c, const std::string& name, const std::string& purpose) {
  const std::string e = Ending(name);
  if (e == "bin") return Read_Bin_File(c, name, purpose);
  if (e == "hex") return Read_Hex_File(c, name, purpose);
  return false;
}

// A loader name from boot.ini, relative to the program directory. Files
// made on Windows separate folders with "\".
std::string Loader_Path(Context& c, const std::string& value) {
  std::string name = Text_Cut(value);
  std::replace(name.begin(), name.end(), '\\', '/');
  return c.s.Program_Dir + "/" + name;
}

}  // namespace

int Check_Ziel_Datei(Context& c) {
  c.s.Op_Status = Op_Running;
  c.w.Set_Text(Ctl::LAB_Status, "prüfe Zieldatei...");
  c.w.Process_Events();

  // From here until the file has been read the buffer does not hold it. The
  // window processes its messages during a long read, and a write job
  // started meanwhile by the adapter's push-button must load the file itself
  // rather than send the half-read buffer.
  const std::uint8_t reload_before = c.s.Image_Reload;
  Clear_Image_Buffer(c.s);

  const std::string name = Text_Cut(c.w.Text(Ctl::TXT_Flashfile));
  bool read = false;
  bool tried = false;
  if (File_Exists(name)) {
    const std::string e = Ending(name);
    if (e == "bin" || e == "hex") {
      tried = true;
      read = Read_By_Ending(c, name, "File");
    }
  }
  // The buffer now holds 0xFF and whatever a failed read left in it, not the
  // target file: whoever relied on the file being loaded must load it again
  // rather than send this to a board.
  if (tried && !read) {
    Image_Must_Be_Reloaded(c.s);
    return 0;
  }
  if (!read || c.s.Image_Last_Index <= 0) {
    Image_Must_Be_Reloaded(c.s);
    c.w.Message_Box("Fehler in der Zieldatei", Msg_Buttons::Ok, Msg_Icon::Information, "Achtung");
    return 0;
  }
  c.s.Image_Reload = reload_before;
  return 1;
}

int Check_Boot_Loader(Context& c, const std::string& purpose) {
  c.s.Op_Status = Op_Running;
  c.w.Process_Events();

  if (purpose == "Loader") {
    const int position = c.w.List_Index(Ctl::CMB_Flashtyp);
    if (position == -1) {
      c.s.Loader_Name.clear();
      c.w.Set_Text(Ctl::TXT_Bootloader, c.s.Loader_Name);
      c.w.Message_Box("kein Flash-Typ ausgewählt", Msg_Buttons::Ok, Msg_Icon::Information,
                      "Achtung");
      c.w.Set_Text(Ctl::LAB_Status, "Flash-Typ wählen");
      return 0;
    }
    c.s.Loader_Name = Loader_Path(c, Ini_Read(c, "FLASH", Numbered_Key("loader", position + 1)));
  } else if (purpose == "ID") {
    c.s.Loader_Name = Loader_Path(c, Ini_Read(c, "PATH", "device_id"));
  } else if (purpose == "EE") {
    c.s.Loader_Name = Loader_Path(c, Ini_Read(c, "PATH", "eeprom_clear"));
  }
  c.w.Set_Text(Ctl::TXT_Bootloader, c.s.Loader_Name);

  c.s.Loader_Reload = 1;
  c.w.Set_Text(Ctl::LAB_Status, "prüfe Bootloader...");

  const std::string& name = c.s.Loader_Name;
  if (File_Exists(name) && Read_By_Ending(c, name, "Loader") && c.s.Loader_Last_Index > 0) {
    c.s.Loader_Reload = 0;
    return 1;
  }
  c.w.Message_Box("Fehler in der Bootloaderdatei", Msg_Buttons::Ok, Msg_Icon::Information,
                  "Achtung");
  c.w.Set_Text(Ctl::LAB_Status, "Fehler in Bootloader");
  return 0;
}

std::string File_Date_Text(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  std::tm local{};
  const std::time_t seconds = st.st_mtim.tv_sec;
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  char text[160];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d,%09ld", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(st.st_mtim.tv_nsec));
  return text;
}
