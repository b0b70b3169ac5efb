#include "settings/device_type.h"

#include <cstdint>

#include "core/hex_text.h"
#include "core/input_hold.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "core/wire.h"
#include "settings/settings_store.h"

namespace {

// " 131072 (0x20000) Byte" CR LF; a negative number has its minus sign in
// place of the blank and shows its 32-bit two's complement in hex.
std::string Size_Line(std::int32_t v) {
  // Appended piece by piece: GCC 12 at -O3 takes a text put before a string
  // for an overlapping copy (a false -Wrestrict).
  std::string line(v < 0 ? "" : " ");
  line.append(std::to_string(v)).append(" (0x").append(Hex_Upper(static_cast<std::uint32_t>(v)));
  return line.append(") Byte\r\n");
}

// Whether blocks of the given size, at 0, size, 2 * size, ... up to the last
// address below `bytes`, all end inside the image buffer.
bool Blocks_Fit(std::int64_t bytes, std::int64_t block) {
  if (bytes <= 0) return true;
  const std::int64_t last_block = (bytes - 1) / block * block;
  return last_block + block - 1 <= Image_Buffer_Last;
}

// Line settings the port cannot take would leave it at its old speed, and
// the board would seem not to answer; name the key instead. The 68HC11
// bootstrap download runs at boot_baud as well.
std::string Line_Settings_Problem(const std::string& head, const Device_Type_Settings& d,
                                  bool hc11) {
  const auto bad = [&head](const char* key, const std::string& text) {
    return head + key + " \"" + text + "\" ist keine Schnittstelleneinstellung (z. B. 19200,n,8,1)";
  };
  if (!Parse_Line_Settings(d.Flash_Baud_Settings)) return bad("flash_baud", d.Flash_Baud_Settings);
  if (hc11 && !Parse_Line_Settings(d.Boot_Baud_Settings))
    return bad("boot_baud", d.Boot_Baud_Settings);
  return "";
}

}  // namespace

std::string Device_Type_Info(const Device_Type_Settings& d) {
  std::string text = "Info Zielsystem:\r\n\n";
  text += "Flashgröße:\r\n" + Size_Line(d.Mem_Size);
  text += "Blockgröße:\r\n" + Size_Line(d.Block_Size);
  text += "EEpromgröße:\r\n" + Size_Line(d.EE_Size);
  text += "Bootblockgröße:\r\n" + Size_Line(d.Boot_Size) + "\n";
  if (d.Single_Line) text += "1-Draht-Verbindung\r\n";
  return text;
}

std::string Device_Type_Problem(const Device_Type_Settings& d) {
  const std::string head = "Der Gerätetyp ist so nicht verwendbar:\r\n";
  const std::string top = std::to_string(Image_Buffer_Last);
  if (d.Block_Size < 1) {
    return head + "Blockgröße " + std::to_string(d.Block_Size) + " Byte (mindestens 1 Byte)";
  }
  if (d.EE_Size < 0 || d.EE_Size > Image_Buffer_Last) {
    return head + "EEpromgröße " + std::to_string(d.EE_Size) + " Byte (0 bis " + top + " Byte)";
  }
  if (d.Family() == Bootloader_Family::HC11) {
    if (static_cast<std::int64_t>(Hc11_EEprom_Start) + d.EE_Size - 1 > Image_Buffer_Last) {
      return head + "EEpromgröße " + std::to_string(d.EE_Size) +
             " Byte: das EEprom ab 0xFE00 reicht über die Adresse 0x100000 hinaus";
    }
    return Line_Settings_Problem(head, d, true);
  }
  if (d.Mem_Size < 1 || d.Mem_Size > Image_Buffer_Last) {
    return head + "Flashgröße " + std::to_string(d.Mem_Size) + " Byte (1 bis " + top + " Byte)";
  }
  if (!Blocks_Fit(d.Mem_Size, d.Block_Size) || !Blocks_Fit(d.EE_Size, d.Block_Size)) {
    return head + "Blockgröße " + std::to_string(d.Block_Size) +
           " Byte: der letzte Block reicht über die Adresse 0x100000 hinaus";
  }
  return Line_Settings_Problem(head, d, false);
}

void Load_Device_Type(Context& c) {
  c.s.Loader_Reload = 1;
  const int position = c.w.List_Index(Ctl::CMB_Flashtyp);
  Ini_Write(c, "FLASH", "last_type", std::to_string(position));
  const long n = static_cast<long>(position) + 1;
  const auto key = [n](const char* name) { return Numbered_Key(name, n); };

  Device_Type_Settings& d = c.s.Device;
  d.Boot_Key = Ini_Byte(c, "FLASH", key("boot_key")).value_or(0);
  d.Flash_Baud_Settings = Text_Cut(Ini_Read(c, "FLASH", key("flash_baud")));
  // Without a comma the whole text is taken for the baud rate (a text of
  // digits alone is a complete line-settings text).
  d.Flash_Baud = d.Flash_Baud_Settings.substr(0, d.Flash_Baud_Settings.find(','));
  d.Boot_Baud_Settings = Text_Cut(Ini_Read(c, "FLASH", key("boot_baud")));
  d.EE_Size = Ini_Int32(c, "FLASH", key("eesize")).value_or(0);

  if (d.Boot_Key != 0) {
    d.Block_Size = Hc11_Block_Size;
    d.Mem_Size = Hc11_Memory_Size;
  } else {
    d.Block_Size = Ini_Int32(c, "FLASH", key("blocksize")).value_or(0);
    d.Mem_Size = Ini_Int32(c, "FLASH", key("memsize")).value_or(0);
    d.Boot_Size = Ini_Int32(c, "FLASH", key("bootsize")).value_or(0);
    d.Boot_Cycles = Ini_Int16(c, "FLASH", key("boot_cycles")).value_or(0);
    d.Boot_Delay = Ini_Number(c, "FLASH", key("boot_delay")).value_or(0.0) / 1000.0;
    d.Single_Line = Ini_Boolean(c, "FLASH", key("single_line")).value_or(false);
    d.Header_Address = Ini_Int32(c, "FLASH", key("header")).value_or(0);
    Set_Control_Enabled(c, Ctl::MNU_Checksum,
                        Lenient_Number(Ini_Read(c, "FLASH", key("checksum"))) == 1);
  }
}

void Show_Device_Type(Context& c) {
  const Device_Type_Settings& d = c.s.Device;
  if (d.Boot_Key == 0) c.w.Set_Text(Ctl::LAB_Fileinfo, Device_Type_Info(d));

  // Only a chosen type is judged: with none chosen, the read errors of the
  // loading have said enough.
  if (c.w.List_Index(Ctl::CMB_Flashtyp) >= 0) {
    const std::string problem = Device_Type_Problem(d);
    if (!problem.empty()) {
      c.w.Message_Box(problem, Msg_Buttons::Ok, Msg_Icon::Exclamation, "Achtung");
    }
  }
}
