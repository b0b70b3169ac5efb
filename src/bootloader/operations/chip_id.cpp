// "Flashbaustein Hersteller / Typ auslesen": the manufacturer and device
// codes of a 68HC11 board's flash chip, named from the tables in boot.ini.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bootloader/link/avr.h"
#include "bootloader/link/hc11.h"
#include "bootloader/link/port_selection.h"
#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "bootloader/operations/locking.h"
#include "bootloader/operations/tools.h"
#include "bootloader/operations/tools_internal.h"
#include "core/clock.h"
#include "core/hex_text.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "core/wire.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

namespace {

// Where the codes stand in the identification loader's answer.
constexpr std::size_t Id_Manufacturer = 1;
constexpr std::size_t Id_Device = 2;
constexpr std::size_t Id_Mask = 3;

// How long the loader may take to answer, from a whole-second start.
constexpr double Id_Timeout = 1.0;

// The number of entries of a table. A count that cannot be read (missing,
// empty or not a number, each reported) or that is below 0 gives an empty
// table: the codes are then shown as unknown.
long Table_Count(Context& c, const std::string& section) {
  return std::max<long>(Ini_Int16(c, section, "count").value_or(0), 0);
}

// Entries of one table that cannot be read are reported one by one up to
// this many; the rest are counted and named in one box after the table. A
// count far beyond the entries that exist (count=30000 with two entries)
// thus costs the user a few boxes, not thousands.
constexpr int Reported_Entries = 3;

// Reads the numbered keys of one table, reporting what cannot be read.
class Table_Reader {
 public:
  Table_Reader(Context& c, std::string section) : c_(c), section_(std::move(section)) {}

  // The value cut after its last character that is not NUL; nothing when
  // the key cannot be read.
  std::optional<std::string> Read(const std::string& key) {
    Ini_Read_Result read = Read_Ini_Unreported(c_.s.Ini_Path(), section_, key);
    if (read.error.empty()) return Cut_Nul(read.value);
    if (reported_ < Reported_Entries) {
      Report_Read_Error(c_.w, read.error);
      ++reported_;
    } else {
      ++unreported_;
    }
    return std::nullopt;
  }

  // The entries beyond the limit, in one box.
  void Report_Rest() {
    if (unreported_ == 0) return;
    const std::string entries =
        unreported_ == 1 ? " weiterer Eintrag in [" : " weitere Einträge in [";
    Report_Read_Error(c_.w, "Fehler beim Lesen der INI-Datei: " + std::to_string(unreported_) +
                                entries + section_ + "] nicht lesbar");
    unreported_ = 0;
  }

 private:
  Context& c_;
  std::string section_;
  int reported_ = 0;
  long unreported_ = 0;
};

// Looks the code text up in the numbered code keys of a table: the value of
// the name key of the last matching entry, or nothing. Every entry up to
// the table's count is looked at; one that cannot be read is reported and
// passed over, so a gap in the numbering hides none of the entries behind it.
std::optional<std::string> Look_Up(Context& c, const std::string& section,
                                   const std::string& code_key, const std::string& name_key,
                                   const std::string& code) {
  const long count = Table_Count(c, section);
  Table_Reader table(c, section);
  std::optional<std::string> found;
  for (long i = 1; i <= count; ++i) {
    const auto entry = table.Read(Numbered_Key(code_key, i));
    if (!entry || *entry != code) continue;
    found = table.Read(Numbered_Key(name_key, i)).value_or("");
  }
  table.Report_Rest();
  return found;
}

// The reply to the identify command: true when it came; else Op_Status says why the wait
// ended (1 a break, 2 no reply in time).
bool Wait_For_Id_Reply(Context& c) {
  const double deadline = Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds) + Id_Timeout;
  const auto settings = Parse_Line_Settings(c.s.Device.Flash_Baud_Settings);
  const int baud = settings ? settings->baud : 0;
  Wait_For_Count(c, deadline, Id_Reply_Length, baud);
  return c.s.Op_Status == Op_Running;
}

// The loader starts up after its download; a break ends the wait.
bool Let_Loader_Start(Context& c) {
  return !Pause_Unless_Broken(c, Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds) + 1.0);
}

void Show_Identification(Context& c, const std::array<std::uint8_t, 5>& answer) {
  const std::string man_code = Hex_Upper(answer[Id_Manufacturer]);
  const std::string dev_code = Hex_Upper(answer[Id_Device]);
  std::string manufacturer = "unbekannte ID: 0x" + man_code;
  std::string device = "unbekannte ID: 0x" + dev_code;
  const std::string mask = "0x" + Hex_Upper(answer[Id_Mask], 2);

  const auto man_name = Look_Up(c, "MANUFACTOR", "man_id", "manufactor", man_code);
  if (man_name) {
    manufacturer = *man_name;
    // The manufacturer's name is also the name of its own table; without a
    // name there is no table to search.
    if (!man_name->empty()) {
      const auto dev_name = Look_Up(c, *man_name, "dev_id", "device", dev_code);
      if (dev_name) device = *dev_name;
    }
  }

  c.w.Message_Box("Hersteller:       " + manufacturer + "\r\n\nBaustein-Typ: " + device +
                      "\r\n\nBlock Protection - Maske: " + mask,
                  Msg_Buttons::Ok, Msg_Icon::Information, "Hersteller & Typ des Flash Bausteins");
}

void Run_Id_Steps(Context& c) {
  if (Open_COM_Port(c) == 0) return;
  if (Check_Boot_Loader(c, "ID") == 0) return;
  c.s.Loader_Reload = 0;
  if (Download_HC11_Loader(c) == 0) return;
  if (!Let_Loader_Start(c)) return;

  // A missing banner does not stop the identification; a break does.
  Get_Boot_Loader_Answer(c);
  if (c.s.Op_Status == Op_Broken) return;

  Send_Start_Text(c);
  if (c.s.Op_Status != Op_Running) return;

  Discard_Waiting(c);
  c.port.Write_Raw(std::string(1, Command_Identify));

  if (!Wait_For_Id_Reply(c)) {
    c.w.Set_Text(Ctl::LAB_Status,
                 c.s.Op_Status == Op_Timeout ? "Fehler: TimeOut" : "Aktion abgebrochen");
    c.port.Close_Port();
    return;
  }

  // Index 4 stays 0: the reply has four bytes.
  std::array<std::uint8_t, 5> answer{};
  c.port.Read_Bytes(answer.data(), Id_Reply_Length);
  Show_Identification(c, answer);
}

// Reads the keys of the chosen device type that the bootstrap download
// needs afresh. false when the boot key cannot be read (reported): without
// it the board would get a wrong first byte.
bool Reload_Download_Keys(Context& c) {
  const long n = static_cast<long>(c.w.List_Index(Ctl::CMB_Flashtyp)) + 1;
  Device_Type_Settings& d = c.s.Device;
  d.Flash_Baud_Settings = Text_Cut(Ini_Read(c, "FLASH", Numbered_Key("flash_baud", n)));
  d.Flash_Baud = d.Flash_Baud_Settings.substr(0, d.Flash_Baud_Settings.find(','));
  d.Boot_Baud_Settings = Text_Cut(Ini_Read(c, "FLASH", Numbered_Key("boot_baud", n)));
  const auto key = Ini_Byte(c, "FLASH", Numbered_Key("boot_key", n));
  if (!key) return false;
  d.Boot_Key = *key;
  return true;
}

}  // namespace

void MNU_ID_Click(Context& c) {
  if (c.s.Reset_Running) return;
  if (!Reload_Download_Keys(c)) return;

  Disable_Menus(c);
  Lock_Controls(c);
  Pass_Events(c);
  c.s.Op_Start_Time = Whole_Seconds(c.clock.Seconds());
  c.s.Op_Status = Op_Running;
  c.w.Set_Text(Ctl::LAB_Bootloader, "");
  c.w.Set_Text(Ctl::LAB_Fileinfo, "");

  Run_Id_Steps(c);

  if (c.s.Op_Status == Op_Broken) c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen!");
  Close_Down_Operation(c);
}
