#include "bootloader/link/transfer.h"

#include <algorithm>

#include "bootloader/link/display.h"
#include "core/clock.h"
#include "core/hex_text.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "settings/settings_store.h"

int Progress_Percent(std::int64_t value, std::int64_t maximum) {
  if (maximum <= 0) return 0;
  const std::int64_t v = std::clamp<std::int64_t>(value, 0, maximum);
  // Both fit in 32 bits in practice; the product stays within 64 bits.
  return static_cast<int>(v * 100 / maximum);
}

void Show_Progress(Context& c, std::int64_t value, std::int64_t maximum) {
  c.w.Set_Progress(Progress_Percent(value, maximum));
}

std::string Block_Status_Text(const std::string& action, std::int64_t address) {
  return action + "\r\n0x" + Hex_Upper(static_cast<std::uint64_t>(address));
}

long long Duration_Seconds(Context& c) {
  double d = Whole_Seconds(c.clock.Seconds()) - c.s.Op_Start_Time;
  if (d < 0) d += 86400.0;
  return static_cast<long long>(d);
}

std::string Done_Text(Context& c, const std::string& done) {
  return done + "\r\nDauer: " + std::to_string(Duration_Seconds(c)) + " sec";
}

int Fail_Transfer(Context& c) {
  c.w.Set_Text(Ctl::LAB_Status,
               c.s.Op_Status == Op_Timeout ? "Fehler: TimeOut" : "Aktion abgebrochen");
  c.port.Close_Port();
  return 0;
}

int Finish_Transfer(Context& c, const std::string& done) {
  Send_LCD_Text(c, Ini_Read(c, "LCD", "ende"));
  c.w.Set_Text(Ctl::LAB_Status, Done_Text(c, done));
  return 1;
}

std::string Block_Range_Problem(std::int64_t block_size, std::int64_t last_address) {
  if (block_size < 1) {
    return "Ungültige Blockgröße im Gerätetyp: " + std::to_string(block_size) + " Byte";
  }
  if (last_address < 0) return {};
  const std::int64_t last_block = last_address / block_size * block_size;
  const std::int64_t end = last_block + block_size - 1;
  if (end > Image_Buffer_Last) {
    return "Die Blöcke des Gerätetyps reichen bis 0x" + Hex_Upper(static_cast<std::uint64_t>(end)) +
           ", der Speicher endet bei 0x" + Hex_Upper(Image_Buffer_Last);
  }
  return {};
}

bool Is_Blank(const std::uint8_t* data, std::int64_t count) {
  return std::all_of(data, data + count, [](std::uint8_t b) { return b == 0xFF; });
}

int Reject_Block_Range(Context& c, const std::string& problem) {
  c.s.Op_Status = Op_Timeout;
  c.w.Set_Text(Ctl::LAB_Status, problem);
  c.w.Message_Box(problem, Msg_Buttons::Ok, Msg_Icon::Exclamation, "Achtung");
  return 0;
}

bool Reply_In_Step(std::string_view prompt, std::string_view head, std::string_view tail) {
  const std::size_t n = prompt.size();
  if (n == 0) return true;
  // Pushed by a whole prompt: a board whose block ends as the prompt does,
  // or whose own bytes after the data begin so, ends the reply taken with
  // the prompt all the same.
  if (head.substr(0, n) == prompt) return false;
  if (tail.size() >= n && tail.substr(tail.size() - n) == prompt) return true;
  // Pushed by the prompt's last k bytes, where an earlier wait took the
  // first: they lead.
  for (std::size_t k = 1; k < n; ++k) {
    if (head.substr(0, k) == prompt.substr(n - k)) return false;
  }
  return true;
}
