// The EEPROM of the board's microcontroller: read into a file, written from
// a file, erased. Erasing is writing a buffer of 0xFF.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "bootloader/link/avr.h"
#include "bootloader/link/hc11.h"
#include "bootloader/link/port_selection.h"
#include "bootloader/link/wait.h"
#include "bootloader/operations/locking.h"
#include "bootloader/operations/tools.h"
#include "bootloader/operations/tools_internal.h"
#include "core/window.h"
#include "core/wire.h"
#include "image/image_files.h"

namespace {

bool Is_Hc11(const Context& c) { return c.s.Device.Family() == Bootloader_Family::HC11; }

std::string Lower_Tail(const std::string& name, std::size_t n) {
  std::string tail = name.size() >= n ? name.substr(name.size() - n) : name;
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail;
}

// The close-down of the three operations: the board restarts into its
// firmware, the window is idle again. The port stays as it is. Unlike
// Close_Down_Operation it unlocks the window before it enables the menus,
// which decides the order of the read-error boxes when boot.ini lacks both
// keys the two steps read.
void Close_Down(Context& c) {
  Restart_Board(c);
  Unlock_Controls(c);
  Enable_Menus(c);
  c.w.Set_Progress(0);
  c.w.Set_Text(Ctl::LAB_Bootloader, "");
}

void Run_Read_Steps(Context& c) {
  if (Open_COM_Port(c) == 0) return;
  if (!Enter_Boot_Loader(c, "EE")) return;
  Send_Start_Text(c);
  Clear_Image_Buffer(c.s);

  // The display text has cleared Op_Status; anything else would leave
  // nothing read that could be saved.
  if (c.s.Op_Status != Op_Running) return;
  const bool hc11 = Is_Hc11(c);
  if ((hc11 ? Read_EEprom_HC11(c) : Read_EEprom_Atmel(c, c.s.Device.EE_Size)) == 0) return;

  const auto name = Ask_Save_Name(
      c, "EEPROM-Format (*.eep)|*.eep|Binär-Format (*.bin)|*.bin|HEX-Format (*.hex)|*.hex");
  if (!name) return;
  // A 68HC11 EEPROM file always holds its 512 bytes, whatever eesize says.
  if (hc11) {
    Save_Data_File(c, *name, Hc11_EEprom_Start, Hc11_EEprom_Size);
  } else {
    Save_Data_File(c, *name, 0, c.s.Device.EE_Size);
  }
}

// Reads the chosen EEPROM file into Image_Buffer; true when it was read.
bool Load_EEprom_File(Context& c, const std::string& name) {
  if (Lower_Tail(name, 4) == ".bin") {
    const bool loaded = Read_Bin_File(c, name, "File");
    if (Is_Hc11(c)) {
      // A raw file starts at the EEPROM's first byte: move it up to where
      // the 68HC11 EEPROM lies. Nothing is moved beyond the buffer.
      const std::int32_t count =
          std::clamp(c.s.Device.EE_Size, 0, Image_Buffer_Last - Hc11_EEprom_Start + 1);
      auto& b = c.s.Image_Buffer;
      for (std::int32_t i = 0; i < count; ++i) {
        b[static_cast<std::size_t>(Hc11_EEprom_Start + i)] = b[static_cast<std::size_t>(i)];
        b[static_cast<std::size_t>(i)] = 0xFF;
      }
    }
    return loaded;
  }
  const std::string tail = Lower_Tail(name, 3);
  if (tail == "hex" || tail == "eep") {
    if (Is_Hc11(c)) {
      c.w.Message_Box("Der Eprominhalt muß sich an Adresse 0xFE00 bis 0xFFFF befinden",
                      Msg_Buttons::Ok, Msg_Icon::Information, "Information");
    }
    return Read_Hex_File(c, name, "File");
  }
  return false;
}

// The steps of a write or erase after the window was locked. Returns true
// when the block write ran to its end.
bool Run_Write_Erase_Steps(Context& c, bool write) {
  if (Open_COM_Port(c) == 0) return false;

  // Until the file is loaded, a way out counts as a break by the user.
  c.s.Op_Status = Op_Broken;
  Clear_Image_Buffer(c.s);

  if (write) {
    File_Dialog_Request r;
    r.save = false;
    r.filter = "Binär (*.bin) / Hex (*.hex) / EEP (*.eep)|*.bin;*.hex;*.eep";
    r.filter_index = 1;
    r.file_name = c.s.Dialog_File_Name;
    const std::optional<std::string> chosen = c.w.File_Dialog(r);
    if (!chosen) return false;
    const std::string name = *chosen;
    c.s.Dialog_File_Name = name;
    c.w.Set_Text(Ctl::LAB_Status, "prüfe Zieldatei...");
    Pass_Events(c);
    if (!Regular_File_Exists(name)) {
      c.s.Op_Status = Op_File_Error;
      return false;
    }
    if (!Load_EEprom_File(c, name)) {
      c.s.Op_Status = Op_Not_Loaded;
      return false;
    }
  }

  c.s.Op_Status = Op_Running;
  if (!Enter_Boot_Loader(c, "EE")) return false;
  Send_Start_Text(c);
  c.w.Set_Progress(0);

  const int written = Is_Hc11(c)
                          ? Write_EEprom_HC11(c)
                          : Write_EEprom_Atmel(c, c.s.Device.EE_Size, write ? "write" : "erase");
  return written == 1;
}

}  // namespace

void MNU_EEprom_Read_Click(Context& c) {
  if (c.s.Reset_Running) return;
  Start_Operation(c);
  Run_Read_Steps(c);
  if (c.s.Op_Status == Op_Broken) c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen!");
  Close_Down(c);
}

void MNU_EEprom_Write_Click(Context& c) { Write_Erase_EEprom(c, "write"); }

void MNU_EEprom_Clear_Click(Context& c) { Write_Erase_EEprom(c, "erase"); }

void Write_Erase_EEprom(Context& c, const std::string& mode) {
  if (c.s.Reset_Running) return;
  const bool write = mode == "write";
  const char* question = write ? "Wollen Sie das EEprom des µControllers wirklich überschreiben?"
                               : "Wollen Sie das EEprom des µControllers wirklich löschen?";
  if (c.w.Message_Box(question, Msg_Buttons::Yes_No, Msg_Icon::None, "Warnung") !=
      Msg_Result::Yes) {
    return;
  }

  Start_Operation(c);
  c.w.Set_Text(Ctl::LAB_Fileinfo, "");

  const bool done = Run_Write_Erase_Steps(c, write);

  switch (c.s.Op_Status) {
    case Op_File_Error: c.w.Set_Text(Ctl::LAB_Status, "Fehler: Datei exisitert nicht"); break;
    case Op_Timeout: c.w.Set_Text(Ctl::LAB_Status, "Fehler: TimeOut"); break;
    case Op_Broken: c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen"); break;
    case Op_Running:
      // Only a block write that went through says so; any other way out
      // leaves the text of the step that ended it.
      if (done) c.w.Set_Text(Ctl::LAB_Status, write ? "EEprom beschrieben" : "EEprom gelöscht");
      break;
    default: break;
  }
  Close_Down(c);
}
