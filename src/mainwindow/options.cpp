#include "mainwindow/options.h"

#include "core/window.h"
#include "settings/settings_store.h"

#ifndef OST_TOOL_ACCESS_CODE
#error "OST_TOOL_ACCESS_CODE must be defined by the build"
#endif

namespace {

struct Option {
  Ctl item;
  const char* section;
  const char* key;
};

// In the order start-up sets the ticks.
constexpr Option Options[] = {
    {Ctl::MNU_Switch, "COM", "switchstart"},
    {Ctl::MNU_Flashrelaod, "MISC", "always_file_check"},
    {Ctl::MNU_Startload, "MISC", "save_ziel"},
    {Ctl::MNU_EE_Erase_Flag, "MISC", "delete eeprom"},
    {Ctl::MNU_Compare_After_Write, "MISC", "compare_after_write"},
    {Ctl::MNU_Flash, "FLASH", "save_type"},
};

const Option& Find(Ctl item) {
  for (const auto& o : Options) {
    if (o.item == item) return o;
  }
  return Options[0];  // not reached: every caller names one of the six
}

void Toggle(Context& c, Ctl item) {
  const Option& o = Find(item);
  // The key is written in both directions, whatever it held before, so a
  // tick and its key agree after every click.
  if (c.w.Checked(o.item)) {
    c.w.Set_Checked(o.item, false);
    Ini_Write(c, o.section, o.key, "0");
  } else {
    c.w.Set_Checked(o.item, true);
    Ini_Write(c, o.section, o.key, "1");
  }
}

}  // namespace

bool Is_Access_Code(const std::string& value) {
  static const std::optional<double> Access_Code = To_Number(OST_TOOL_ACCESS_CODE);
  const auto entered = To_Number(value);
  return Access_Code && entered && *entered == *Access_Code;
}

void MNU_Switch_Click(Context& c) { Toggle(c, Ctl::MNU_Switch); }
void MNU_Startload_Click(Context& c) { Toggle(c, Ctl::MNU_Startload); }
void MNU_Flash_Click(Context& c) { Toggle(c, Ctl::MNU_Flash); }
void MNU_Flashrelaod_Click(Context& c) { Toggle(c, Ctl::MNU_Flashrelaod); }
void MNU_EE_Erase_Flag_Click(Context& c) { Toggle(c, Ctl::MNU_EE_Erase_Flag); }
void MNU_Compare_After_Write_Click(Context& c) { Toggle(c, Ctl::MNU_Compare_After_Write); }

void mnu_password_Click(Context& c) {
  const std::string entry =
      c.w.Input_Box("Passwort zum Freischalten des 'Tool-Menüs'", "Tools freischalten", "0000");
  if (entry.empty()) return;
  Ini_Write(c, "MISC", "tool_pw", entry);
  // Read back, so the menu follows what boot.ini now holds (a failed write
  // leaves the old code in force); whole, as start-up reads it, for an entry
  // may be of any length.
  c.w.Set_Visible(Ctl::MNU_Tools, Is_Access_Code(Ini_Read_Whole(c, "MISC", "tool_pw")));
}

void Read_Options(Context& c) {
  for (const auto& o : Options) {
    const auto n = Ini_Number(c, o.section, o.key);
    c.w.Set_Checked(o.item, n && *n == 1);
  }
}
