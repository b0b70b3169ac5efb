/*
 * Switches the window between busy and idle around a board operation: Disable_Menus and
 * Lock_Controls make it busy, Enable_Menus and Unlock_Controls make it idle again. The idle side
 * reads boot.ini afresh on each call, so which boxes and menus come back depends on the device
 * type chosen at that moment.
 */
#include "bootloader/operations/locking.h"

#include <initializer_list>

#include "core/input_hold.h"
#include "core/window.h"
#include "settings/settings_store.h"

namespace {

void Enable(Context& c, std::initializer_list<Ctl> controls, bool on) {
  for (Ctl ctl : controls) Set_Control_Enabled(c, ctl, on);
}

}  // namespace

// The Break button takes the place of the flash button, so breaking off is the one thing the user
// can do while the operation runs.
void Lock_Controls(Context& c) {
  c.w.Set_Visible(Ctl::SHP_Flashbutton, false);
  Enable(c,
         {Ctl::CMB_COMPORT, Ctl::CMB_Flashtyp, Ctl::TXT_Flashfile, Ctl::BUT_FileOpen, Ctl::BUT_End,
          Ctl::BUT_Flash},
         false);
  c.w.Set_Visible(Ctl::BUT_Break, true);
  Enable(c, {Ctl::CMD_RESCAN, Ctl::CMD_USB}, false);
  c.w.Set_Text(Ctl::LAB_Bootloader, "");
  c.w.Set_Text(Ctl::LAB_Fileinfo, "");
  c.w.Set_Progress(0);
}

void Unlock_Controls(Context& c) {
  Set_Control_Enabled(c, Ctl::CMB_COMPORT, true);
  // A missing, empty or non-numeric value has been reported; the box then
  // stays usable, since a fixed device type is the exception.
  const auto fixed = Ini_Number(c, "MISC", "disable_device_select");
  Set_Control_Enabled(c, Ctl::CMB_Flashtyp, !(fixed && *fixed == 1));
  Enable(c, {Ctl::TXT_Flashfile, Ctl::BUT_FileOpen, Ctl::BUT_End, Ctl::BUT_Flash}, true);
  c.w.Set_Visible(Ctl::BUT_Break, false);
  Enable(c, {Ctl::CMD_RESCAN, Ctl::CMD_USB}, true);
}

void Disable_Menus(Context& c) {
  Enable(c,
         {Ctl::MNU_Flash_Read, Ctl::MNU_EEprom_Clear, Ctl::MNU_EEprom_Write, Ctl::MNU_EEprom_Read,
          Ctl::MNU_Flash_Compare, Ctl::MNU_Checksum, Ctl::MNU_Reset, Ctl::MNU_ID,
          Ctl::MNU_Flash_Write, Ctl::BUT_Flash},
         false);
}

void Enable_Menus(Context& c) {
  Enable(c,
         {Ctl::MNU_Flash_Read, Ctl::MNU_Flash_Write, Ctl::MNU_Flash_Compare, Ctl::MNU_EEprom_Read,
          Ctl::MNU_Reset, Ctl::MNU_EEprom_Write, Ctl::MNU_EEprom_Clear, Ctl::BUT_Flash},
         true);
  // The ini keys count from 1 while the list index counts from 0: list index 1 reads the key
  // numbered 2.
  const long n = c.w.List_Index(Ctl::CMB_Flashtyp) + 1;
  const long checksum = Lenient_Number(Ini_Read(c, "FLASH", Numbered_Key("checksum", n)));
  Set_Control_Enabled(c, Ctl::MNU_Checksum, checksum == 1);
  // A boot key other than 0 marks a 68HC11 type; only then do the chip identification and the
  // switch menu come on.
  const bool hc11 = c.s.Device.Boot_Key != 0;
  Set_Control_Enabled(c, Ctl::MNU_ID, hc11);
  Set_Control_Enabled(c, Ctl::MNU_Switch, hc11);
}
