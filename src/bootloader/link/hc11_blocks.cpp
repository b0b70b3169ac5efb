// The four 68HC11 block transfers over the fixed memory map: 16-bit
// addresses, blocks of 128 bytes, one block loop for all of them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/link/hc11.h"
#include "bootloader/link/hc11_internal.h"
#include "bootloader/link/line.h"
#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "core/wire.h"
#include "settings/settings_store.h"

namespace {

constexpr std::int32_t Block = Hc11_Block_Size;
constexpr std::size_t Read_Reply = Hc11_Read_Reply;

// Where the progress bar stands during a range.
enum class Progress_Kind {
  Vector_Table,  // maximum 511, value 65535 minus the address: runs down
  Memory,        // maximum Mem_Size, value the address
  Eeprom_Area,   // minimum 65024, maximum 65535, value the address
};

struct Range {
  std::int32_t first;
  std::int32_t last;
  const char* action;
  Progress_Kind progress;
};

// Vector table first; internal RAM, registers and the display (0x0000-0x03FF,
// 0x1000-0x17FF) are never touched.
constexpr Range Vector_Table{0xFE00, 0xFFFF, nullptr, Progress_Kind::Vector_Table};
constexpr Range Low_Flash{0x0400, 0x0FFF, nullptr, Progress_Kind::Memory};
constexpr Range High_Flash{0x1800, 0xFDFF, nullptr, Progress_Kind::Memory};

struct Transfer {
  bool write;
  std::vector<Range> ranges;
  // Write_Flash_HC11 leaves out blank blocks after a chip erase.
  bool may_skip_blank;
  double timeout;
  // First reply byte that holds data (reads).
  std::size_t data_offset;
  bool sets_reload;
  bool sets_baud;
  const char* done;
};

Range Named(Range r, const char* action) {
  r.action = action;
  return r;
}

void Show_Range_Progress(Context& c, Progress_Kind kind, std::int32_t address) {
  switch (kind) {
    case Progress_Kind::Vector_Table: Show_Progress(c, 65535 - address, 511); break;
    case Progress_Kind::Memory: Show_Progress(c, address, c.s.Device.Mem_Size); break;
    case Progress_Kind::Eeprom_Area: Show_Progress(c, address - 65024, 65535 - 65024); break;
  }
}

int Block_Loop(Context& c, const Transfer& t) {
  c.s.Op_Status = Op_Running;
  const int baud = HC11_Baud(c.s.Device.Flash_Baud);
  if (t.sets_baud && baud > 0) c.port.Baud_Rate(baud);
  if (!c.port.Port_Is_Open()) c.port.Open_Port(c.w.Text(Ctl::CMB_COMPORT));

  bool skip_blank = false;
  if (t.may_skip_blank) {
    // Input from before the first block (a late prompt of the display text)
    // must not acknowledge it.
    Discard_Waiting(c);
    // A missing or unreadable value has been reported by the settings
    // store; it means that nothing was erased, so every block is sent.
    const int type_number = c.w.List_Index(Ctl::CMB_Flashtyp) + 1;
    skip_blank = Ini_Byte(c, "FLASH", Numbered_Key("chip_erase", type_number)).value_or(0) == 1;
  }

  std::array<std::uint8_t, Read_Reply> reply{};
  for (const Range& r : t.ranges) {
    for (std::int32_t address = r.first; address + Block - 1 <= r.last; address += Block) {
      Show_Range_Progress(c, r.progress, address);
      c.w.Set_Text(Ctl::LAB_Status, Block_Status_Text(r.action, address));
      Pass_Events(c);
      std::uint8_t* data = c.s.Image_Buffer.data() + address;
      if (skip_blank && Is_Blank(data, Block)) continue;

      const std::array<std::uint8_t, 1 + Hc11_Address_Bytes> command{
          static_cast<std::uint8_t>(t.write ? Command_Write_Flash : Command_Read_Flash),
          static_cast<std::uint8_t>(address / 256), static_cast<std::uint8_t>(address % 256)};
      // Whatever came before the command (the rest of an earlier answer, a
      // repeated prompt) is not its answer.
      Discard_Waiting(c);
      c.port.Write_Bytes(command.data(), command.size());
      if (t.write) {
        c.port.Write_Bytes(data, Block);
        Wait_For_Acknowledge(c, Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds) + t.timeout, 0);
      } else {
        Wait_For_Count(c, Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds) + t.timeout,
                       Read_Reply, baud);
      }
      if (c.s.Op_Status != Op_Running) return Fail_Transfer(c);

      if (!t.write) {
        // Bytes beyond the reply stay waiting and go before the next command.
        const std::size_t got = c.port.Read_Bytes(reply.data(), reply.size());
        const std::string_view taken(reinterpret_cast<const char*>(reply.data()), got);
        if (got < reply.size() || !Reply_In_Step(c.s.Boot_Prompt, taken, taken)) {
          // Bytes that came before the reply (a prompt later than its own
          // wait) have moved the block; nothing on the wire tells where it
          // really begins, so the transfer fails, as for a silent board.
          c.s.Op_Status = Op_Timeout;
          return Fail_Transfer(c);
        }
        std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(t.data_offset), Block, data);
        if (t.sets_reload) Image_Must_Be_Reloaded(c.s);
      }
    }
  }

  return Finish_Transfer(c, t.done);
}

}  // namespace

int Write_Flash_HC11(Context& c) {
  return Block_Loop(
      c, {true,
          {Named(Vector_Table, "schreibe Vektortabelle"), Named(Low_Flash, "schreibe Flashadresse"),
           Named(High_Flash, "schreibe Flashadresse")},
          true,
          10.0,
          0,
          false,
          false,
          "Flash beschrieben!"});
}

int Write_EEprom_HC11(Context& c) {
  const Range area{Hc11_EEprom_Start, Hc11_Memory_Size - 1, "schreibe EEpromdaten",
                   Progress_Kind::Eeprom_Area};
  return Block_Loop(c, {true, {area}, false, 20.0, 0, false, false, "Eeprom beschrieben!"});
}

int Read_Flash_HC11(Context& c) {
  return Block_Loop(
      c, {false,
          {Named(Vector_Table, "lese Vektortabelle"), Named(Low_Flash, "lese Flashadresse"),
           Named(High_Flash, "lese Flashadresse")},
          false,
          10.0,
          3,
          false,
          true,
          "Flash gelesen!"});
}

int Read_EEprom_HC11(Context& c) {
  const Range area{Hc11_EEprom_Start, Hc11_Memory_Size - 1, "lese EEprom",
                   Progress_Kind::Vector_Table};
  return Block_Loop(c, {false, {area}, false, 10.0, 0, true, true, "EEprom gelesen!"});
}
