// The 68HC11 bootstrap download: reset into bootstrap mode through the
// adapter's lines, then the boot key and the loader program as one burst.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bootloader/link/hc11.h"
#include "bootloader/link/hc11_internal.h"
#include "bootloader/link/line.h"
#include "bootloader/link/transfer.h"
#include "bootloader/link/wait.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "settings/settings_store.h"

namespace {

// The loader goes out in pieces of this many bytes, back to back.
constexpr std::size_t Download_Piece = 20;

// Beyond the line time of the burst: the bootstrap ROM ends a download
// after a few idle character times, and the adapter may still hold the last
// bytes. Only then may the speed change.
constexpr double Drain_Margin = 0.05;

int Broken_Off(Context& c) {
  c.w.Set_Text(Ctl::LAB_Status, "Aktion abgebrochen");
  return 0;
}

}  // namespace

std::size_t HC11_Loader_Length(const Shared& s) {
  // The last index comes from a file read; it never reaches past the buffer.
  const std::int32_t last = std::clamp<std::int32_t>(s.Loader_Last_Index, -1, Loader_Buffer_Last);
  return static_cast<std::size_t>(last + 1);
}

int Download_HC11_Loader(Context& c) {
  c.s.Op_Status = Op_Running;
  c.w.Set_Text(Ctl::LAB_Status, "HC11-System resetten");

  c.port.Apply_Settings(c.s.Device.Boot_Baud_Settings);
  if (!c.port.Port_Is_Open()) {
    c.port.Open_Port(c.w.Text(Ctl::CMB_COMPORT));
    // Settings given to a closed port are lost: the download must run at
    // the bootstrap speed.
    c.port.Apply_Settings(c.s.Device.Boot_Baud_Settings);
  }

  // Bootstrap mode, and the board held in reset.
  c.port.Mode_Line(true);
  c.port.Reset_Line(false);
  c.port.Reset_Line(true);
  Delay(c, 0.1, Wait_Start_Kind::Whole_Seconds);
  Discard_Waiting(c);
  c.port.Reset_Line(false);
  Delay(c, 0.1, Wait_Start_Kind::Whole_Seconds);

  // The bootstrap ROM announces its start. A board without supply or on
  // another port never does: only the break button ends this wait.
  while (true) {
    Pass_Events(c);
    if (c.port.Bytes_Waiting() >= 1) break;
    if (c.s.Op_Status != Op_Running) break;
    c.port.Wait_Readable(Wait_Idle_Ms);
  }
  if (c.s.Op_Status != Op_Running) return Broken_Off(c);

  c.w.Set_Text(Ctl::LAB_Status, "download Bootloader...");
  Pass_Events(c);
  Discard_Waiting(c);
  c.w.Set_Text(Ctl::LAB_Status, "download Bootloader...");

  // One burst: the ROM takes a pause of a few character times as the end
  // of the program, so nothing may come between the key and the last piece.
  const std::size_t length = HC11_Loader_Length(c.s);
  const double burst_start = c.clock.Seconds();
  const std::uint8_t key = c.s.Device.Boot_Key;
  c.port.Write_Bytes(&key, 1);
  for (std::size_t first = 0; first < length; first += Download_Piece) {
    Show_Progress(c, static_cast<std::int64_t>(first), static_cast<std::int64_t>(length));
    const std::size_t count = std::min(Download_Piece, length - first);
    c.port.Write_Bytes(c.s.Loader_Buffer.data() + first, count);
  }

  if (c.s.Op_Status != Op_Running) return Broken_Off(c);

  Delay(c, 1.0, Wait_Start_Kind::Whole_Seconds);
  // A long loader at a slow bootstrap speed can still be on the line when
  // the whole-second delay ends; changing the speed then would cut it.
  // Each character costs the whole frame of the bootstrap line settings.
  const auto boot = Parse_Line_Settings(c.s.Device.Boot_Baud_Settings);
  if (boot && boot->baud > 0) {
    const double line_time = static_cast<double>(length + 1) * Frame_Bits(*boot) / boot->baud;
    const double left = burst_start + line_time + Drain_Margin - c.clock.Seconds();
    if (left > 0) Delay(c, left, Wait_Start_Kind::Exact);
  }

  char in_buffer[64];
  std::snprintf(in_buffer, sizeof in_buffer, " %zu/ %zu Bytes im Puffer", c.port.Bytes_Waiting(),
                length);
  c.w.Set_Text(Ctl::LAB_Status, in_buffer);

  const int baud = HC11_Baud(c.s.Device.Flash_Baud);
  // A speed that is no number cannot be set; the line keeps the bootstrap
  // speed and the banner check tells whether the loader answers.
  if (baud > 0) c.port.Baud_Rate(baud);
  return 1;
}
