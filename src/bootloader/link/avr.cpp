#include "bootloader/link/avr.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "core/serial_port.h"
#include "core/text.h"
#include "core/window.h"
#include "core/wire.h"

namespace {

constexpr std::size_t Banner_Buffer_Size = 2001;

// The pause after a wake-up word. Only a break ends it early.
bool Boot_Delay_Broken(Context& c, double seconds) {
  // A pause that is not a finite number would never end.
  if (!std::isfinite(seconds)) seconds = 0.0;
  return Pause_Unless_Broken(c, Wait_Start(c.clock, Wait_Start_Kind::Exact) + seconds);
}

}  // namespace

int Start_Boot_Loader(Context& c) {
  c.w.Set_Text(Ctl::LAB_Status, "Bootloader prüfen...");
  Pass_Events(c);
  c.port.Apply_Settings(c.s.Device.Flash_Baud_Settings);
  Discard_Waiting(c);

  // Listen whether a bootloader already waits and announces itself.
  const double listen_end = Wait_Start(c.clock, Wait_Start_Kind::Exact) + 0.1;
  c.s.Op_Status = Op_Running;
  Prompt_Watch reply(c.s.Boot_Prompt);
  Wait_For_Prompt(c, reply, listen_end);
  if (c.s.Op_Status == Op_Running) return 2;

  if (!c.port.Port_Is_Open()) c.port.Open_Port(c.w.Text(Ctl::CMB_COMPORT));
  c.port.Write_Raw(Avr_Reset_Command);
  Delay(c, 0.25, Wait_Start_Kind::Exact);
  Discard_Waiting(c);

  // A board whose firmware did not restart is switched on now; the wake-up
  // words meet its bootloader as it starts.
  c.w.Set_Text(Ctl::LAB_Status, "Atmel-CPU einschalten");
  const std::int64_t cycles = c.s.Device.Boot_Cycles;
  Show_Progress(c, 0, cycles);
  const bool single_line = c.s.Device.Single_Line;
  for (std::int64_t cycle = 1; cycle <= cycles; ++cycle) {
    Discard_Waiting(c);
    c.port.Write_Raw(Avr_Wake_Word);
    // On a one-wire link the word comes back; what has come back so far is
    // not the bootloader's.
    if (single_line) Discard_Waiting(c);
    Show_Progress(c, cycle, cycles);
    if (Boot_Delay_Broken(c, c.s.Device.Boot_Delay)) {
      c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen");
      return 0;
    }
    if (c.port.Bytes_Waiting() >= (single_line ? 14u : 10u)) return 1;
  }
  return 1;
}

int Get_Boot_Loader_Answer(Context& c) {
  if (Pause_Unless_Broken(c, Wait_Start(c.clock, Wait_Start_Kind::Whole_Seconds) + 1.0)) return 0;

  // The banner buffer is bounded; whatever a board sends beyond it is read
  // and dropped, so that no part of an endless banner counts as an answer
  // to the next command.
  std::vector<std::uint8_t> banner(Banner_Buffer_Size);
  const std::size_t waiting = c.port.Bytes_Waiting();
  std::size_t n = 0;
  if (waiting >= 1) n = c.port.Read_Bytes(banner.data(), std::min(waiting, banner.size()));
  if (waiting > banner.size()) Discard_Waiting(c);

  const std::string_view received(reinterpret_cast<const char*>(banner.data()), n);
  for (std::size_t i = 0; i + Banner_Prefix.size() <= n; ++i) {
    if (received.compare(i, Banner_Prefix.size(), Banner_Prefix) == 0) {
      c.w.Set_Text(Ctl::LAB_Bootloader, "");
      const std::string_view bytes = received.substr(i);
      c.w.Set_Text(Ctl::LAB_Bootloader, Cp1252_To_Utf8(bytes));
      return 1;
    }
  }
  c.w.Set_Text(Ctl::LAB_Status, c.s.Device.Boot_Key != 0
                                    ? "download Bootlader fehlgeschlagen!"
                                    : "Initalisierung Bootlader fehlgeschlagen!");
  return 0;
}
