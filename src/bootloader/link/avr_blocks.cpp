// The four AVR block transfers: one block loop, one wire format, and a table
// of what differs between them.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "bootloader/link/avr.h"
#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "core/wire.h"

namespace {

struct Member {
  std::uint8_t letter;
  bool write;         // sends data and awaits the prompt; else awaits the data
  bool skip_blank;    // a block of nothing but 0xFF is left out
  std::int64_t last;  // last address of the range
  Wait_Start_Kind start;
  double timeout;
  std::string action;
  std::string done;
  std::int64_t progress_max;
  bool apply_settings;
  bool sets_reload;
};

// The bytes a read answer carries after its data: the board's own (its
// prompt, as a rule).
constexpr std::size_t Read_Trailer = Bootloader_Prompt.size();
constexpr std::size_t Command_Length = 1 + Avr_Address_Bytes;

std::string_view Bytes_Of(const std::uint8_t* bytes, std::size_t count) {
  return {reinterpret_cast<const char*>(bytes), count};
}

// Takes a read's answer, all of it waiting: the echo on a one-wire link, the
// block into data, then the bytes after it. False when fewer came, or when
// the answer is out of step (see Reply_In_Step).
bool Take_Read_Answer(Context& c, std::uint8_t* data, std::size_t block, std::size_t echo) {
  std::array<std::uint8_t, Command_Length> echoed{};
  if (echo > 0 && c.port.Read_Bytes(echoed.data(), echoed.size()) != echoed.size()) return false;
  if (c.port.Read_Bytes(data, block) != block) return false;
  std::array<std::uint8_t, Read_Trailer> trailer{};
  if (c.port.Read_Bytes(trailer.data(), trailer.size()) != trailer.size()) return false;
  // The first bytes received: the echo's, or the block's and, for a block
  // shorter than the prompt, the trailer's after them.
  const std::size_t n = c.s.Boot_Prompt.size();
  std::string head(echo > 0 ? Bytes_Of(echoed.data(), echoed.size())
                            : Bytes_Of(data, std::min(n, block)));
  if (head.size() < n) head.append(Bytes_Of(trailer.data(), trailer.size()));
  return Reply_In_Step(c.s.Boot_Prompt, head, Bytes_Of(trailer.data(), trailer.size()));
}

int Block_Loop(Context& c, const Member& m) {
  c.s.Op_Status = Op_Running;
  const std::int64_t block = c.s.Device.Block_Size;
  // A device type whose blocks leave the image buffer is refused before
  // anything goes out.
  const std::string problem = Block_Range_Problem(block, m.last);
  if (!problem.empty()) return Reject_Block_Range(c, problem);

  if (m.apply_settings) c.port.Apply_Settings(c.s.Device.Flash_Baud_Settings);
  if (!c.port.Port_Is_Open()) c.port.Open_Port(c.w.Text(Ctl::CMB_COMPORT));
  std::array<std::uint8_t, Command_Length> Command_Bytes{m.letter, 0, 0, 0, 0};

  // On a one-wire link every byte sent comes back first: the command (and a
  // write's data) must not count as the answer, nor be taken as data.
  const bool single_line = c.s.Device.Single_Line;
  const std::size_t echo =
      single_line ? Command_Length + (m.write ? static_cast<std::size_t>(block) : 0) : 0;
  const auto settings = Parse_Line_Settings(c.s.Device.Flash_Baud_Settings);
  const int baud = settings ? settings->baud : 0;
  const std::size_t need = static_cast<std::size_t>(block) + Read_Trailer + echo;

  for (std::int64_t address = 0; address <= m.last; address += block) {
    Show_Progress(c, address, m.progress_max);
    c.w.Set_Text(Ctl::LAB_Status, Block_Status_Text(m.action, address));
    Pass_Events(c);
    const auto a = static_cast<std::uint32_t>(address);
    Command_Bytes[1] = static_cast<std::uint8_t>(a >> 24);
    Command_Bytes[2] = static_cast<std::uint8_t>(a >> 16);
    Command_Bytes[3] = static_cast<std::uint8_t>(a >> 8);
    Command_Bytes[4] = static_cast<std::uint8_t>(a);
    std::uint8_t* data = c.s.Image_Buffer.data() + address;
    if (m.skip_blank && Is_Blank(data, block)) continue;

    // Nothing received before the command may count as its answer.
    Discard_Waiting(c);
    c.port.Write_Bytes(Command_Bytes.data(), Command_Bytes.size());
    if (m.write) {
      c.port.Write_Bytes(data, static_cast<std::size_t>(block));
      Wait_For_Acknowledge(c, Wait_Start(c.clock, m.start) + m.timeout, echo);
    } else {
      Wait_For_Count(c, Wait_Start(c.clock, m.start) + m.timeout, need, baud);
    }
    if (c.s.Op_Status != Op_Running) return Fail_Transfer(c);

    if (!m.write) {
      const bool whole = Take_Read_Answer(c, data, static_cast<std::size_t>(block), echo);
      // The buffer has been written into either way.
      if (m.sets_reload) Image_Must_Be_Reloaded(c.s);
      if (!whole) {
        // Bytes that came before the answer (a prompt later than its own
        // wait) have moved the block: its data would be wrong. Nothing on the
        // wire tells where the block really begins, so the transfer fails,
        // as for a silent board.
        c.s.Op_Status = Op_Timeout;
        return Fail_Transfer(c);
      }
    }
  }

  return Finish_Transfer(c, m.done);
}

}  // namespace

int Write_Flash_Atmel(Context& c) {
  const std::int64_t last = c.s.Image_Last_Index;
  return Block_Loop(c, {Command_Write_Flash, true, true, last, Wait_Start_Kind::Exact, 10.0,
                        "schreibe Flashadresse", "Flash beschrieben!", last, false, false});
}

int Write_EEprom_Atmel(Context& c, std::int32_t size, const std::string& mode) {
  const std::int64_t last = static_cast<std::int64_t>(size) - 1;
  return Block_Loop(c, {Command_Write_EEprom, true, false, last, Wait_Start_Kind::Whole_Seconds,
                        5.0, mode == "write" ? "schreibe EEpromdaten" : "lösche EEpromdaten",
                        "Eeprom beschrieben!", last, false, false});
}

int Read_EEprom_Atmel(Context& c, std::int32_t size) {
  const std::int64_t last = static_cast<std::int64_t>(size) - 1;
  return Block_Loop(c, {Command_Read_EEprom, false, false, last, Wait_Start_Kind::Whole_Seconds,
                        10.0, "lese EEprom", "EEprom gelesen!", last, true, true});
}

int Read_Flash_Atmel(Context& c) {
  const std::int64_t size = c.s.Device.Mem_Size;
  return Block_Loop(c, {Command_Read_Flash, false, false, size - 1, Wait_Start_Kind::Whole_Seconds,
                        10.0, "lese Flashadresse", "Flash gelesen!", size, true, false});
}
