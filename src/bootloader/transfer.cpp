/*
 * Shared machinery of the block transfers: the progress bar and status texts, the common fail and
 * finish endings, and the reply waits. Each wait loops pass by pass. A pass lets window messages
 * run, checks Op_Status and the clock against a deadline, and idles on the port or the clock in
 * between. Wait_For_Prompt and Wait_For_Acknowledge feed what arrives into a Prompt_Watch.
 * Wait_For_Count only counts waiting bytes and leaves reading them to its caller. Op_Status, which
 * the break button and the callers also touch, carries each wait's outcome, and a passed deadline
 * sets it to Op_Timeout.
 */
#include "bootloader/transfer.h"

#include <algorithm>
#include <cstdio>

#include "bootloader/display.h"
#include "bootloader/wait.h"
#include "core/clock.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "settings/settings_store.h"

int Progress_Percent(std::int64_t value, std::int64_t maximum) {
  if (maximum <= 0) return 0;
  // Example: value 150 of maximum 100 is clamped to 100 and shows 100; value 37 of 200 gives 3700
  // / 200 = 18, truncated.
  const std::int64_t v = std::clamp<std::int64_t>(value, 0, maximum);
  // Both fit in 32 bits in practice; the product stays within 64 bits.
  return static_cast<int>(v * 100 / maximum);
}

void Show_Progress(Context& c, std::int64_t value, std::int64_t maximum) {
  c.w.Set_Progress(Progress_Percent(value, maximum));
}

std::string Hex_Upper(std::uint64_t value) {
  char buf[24];
  // %llX writes upper-case digits without leading zeros, and 24 bytes hold the 16 digits of any
  // 64-bit value plus the terminator.
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  return buf;
}

std::string Block_Status_Text(const std::string& action, std::int64_t address) {
  return action + "\r\n0x" + Hex_Upper(static_cast<std::uint64_t>(address));
}

long long Duration_Seconds(Context& c) {
  double d = Whole_Seconds(c.clock.Seconds()) - c.s.Op_Start_Time;
  // Example: a start of 86390 and a rounded now of 10 give -86380, plus 86400 makes 20 seconds.
  if (d < 0) d += 86400.0;
  return static_cast<long long>(d);
}

std::string Done_Text(Context& c, const std::string& done) {
  return done + "\r\nDauer: " + std::to_string(Duration_Seconds(c)) + " sec";
}

int Fail_Transfer(Context& c) {
  c.w.Set_Text(Ctl::LAB_Status,
               c.s.Op_Status == Op_Timeout ? "Fehler: TimeOut" : "Aktion abgebrochen");
  // With the port closed here, the write job's close-down finds it shut and sends the board
  // neither a restart nor the run command.
  c.port.Close_Port();
  return 0;
}

int Finish_Transfer(Context& c, const std::string& done) {
  Send_LCD_Text(c, Ini_Read(c, "LCD", "ende"));
  c.w.Set_Text(Ctl::LAB_Status, Done_Text(c, done));
  return 1;
}

Prompt_Watch::Prompt_Watch(std::string prompt, std::size_t skip)
    : prompt_(std::move(prompt)), skip_(skip), seen_(prompt_.empty()) {}

void Prompt_Watch::Add(std::string_view bytes) {
  if (seen_) return;
  // Example: with skip 3, a first read of 2 bytes is dropped whole, and a second read of 5 bytes
  // loses 1 byte and has 4 searched.
  const std::size_t dropped = std::min(skip_, bytes.size());
  skip_ -= dropped;
  bytes.remove_prefix(dropped);
  if (bytes.empty()) return;
  tail_.append(bytes);
  if (tail_.find(prompt_) != std::string::npos) {
    seen_ = true;
    tail_.clear();
    return;
  }
  // A prompt split over two reads still needs its first bytes.
  const std::size_t keep = prompt_.size() - 1;
  // The prompt is not empty here, since an empty one is already seen, so size minus one cannot
  // wrap. With a 3-byte prompt the last 2 bytes stay.
  if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
}

bool Collect_Into(Context& c, Prompt_Watch& watch) {
  if (c.port.Bytes_Waiting() < 1) return false;
  watch.Add(c.port.Read_Text());
  return true;
}

void Wait_For_Prompt(Context& c, Prompt_Watch& reply, double deadline,
                     const std::function<void()>& each_pass) {
  while (true) {
    const bool got = Collect_Into(c, reply);
    if (each_pass) each_pass();
    Pass_Events(c);
    if (Past_Deadline(c.clock, deadline)) {
      c.s.Op_Status = Op_Timeout;
      return;
    }
    if (c.s.Op_Status != Op_Running) return;
    if (reply.Seen()) return;
    // A pass that brought bytes skips the idle, so a reply still arriving is read again at once.
    if (!got) Idle(c, deadline);
  }
}

void Idle_For_Count(Context& c, double deadline, std::size_t missing, int baud) {
  if (c.port.Bytes_Waiting() == 0) {
    Idle(c, deadline);
    return;
  }
  // Part of the answer is waiting: Wait_Readable would return at once, so
  // sleep instead. Adapters hand bytes over in bursts, late by up to their
  // latency, so the count understates what is on its way: sleep half the
  // line time of the missing bytes, closing in on the answer's end without
  // sleeping past it.
  double step = Wait_Idle_Ms / 1000.0;
  // Counting ten bits per byte: 20 missing bytes at 9600 baud take 200 / 9600, about 20.8 ms on
  // the line, so the step is about 10.4 ms unless Wait_Idle_Ms is shorter.
  if (baud > 0) step = std::min(step, static_cast<double>(missing) * 10.0 / baud / 2.0);
  // Keeps the step above zero at very high baud rates.
  step = std::max(step, 0.0001);
  const double left = deadline - c.clock.Seconds();
  // Sleep one millisecond beyond the deadline rather than stop short of it.
  step = std::min(step, std::max(left, 0.0) + 0.001);
  c.clock.Sleep(step);
}

void Wait_For_Acknowledge(Context& c, double deadline, std::size_t echo) {
  Prompt_Watch reply(c.s.Boot_Prompt, echo);
  while (true) {
    const bool got = Collect_Into(c, reply);
    Pass_Events(c);
    if (c.s.Op_Status != Op_Running) return;
    if (Past_Deadline(c.clock, deadline)) {
      c.s.Op_Status = Op_Timeout;
      return;
    }
    if (reply.Seen()) return;
    if (!got) Idle(c, deadline);
  }
}

void Wait_For_Count(Context& c, double deadline, std::size_t need, int baud) {
  while (true) {
    Pass_Events(c);
    if (c.s.Op_Status != Op_Running) return;
    if (Past_Deadline(c.clock, deadline)) {
      c.s.Op_Status = Op_Timeout;
      return;
    }
    const std::size_t waiting = c.port.Bytes_Waiting();
    // Returns with the bytes still waiting on the port for the caller to read.
    if (waiting >= need) return;
    Idle_For_Count(c, deadline, need - waiting, baud);
  }
}

std::string Block_Range_Problem(std::int64_t block_size, std::int64_t last_address) {
  if (block_size < 1) {
    return "Ungültige Blockgröße im Gerätetyp: " +
           std::to_string(block_size) + " Byte";
  }
  if (last_address < 0) return {};
  // Example: block size 256 and last address 0x1234 give the block start 0x1200, whose block ends
  // at 0x12FF. That end, not last_address, must lie within Image_Buffer_Last.
  const std::int64_t last_block = last_address / block_size * block_size;
  const std::int64_t end = last_block + block_size - 1;
  if (end > Image_Buffer_Last) {
    return "Die Blöcke des Gerätetyps reichen bis 0x" +
           Hex_Upper(static_cast<std::uint64_t>(end)) + ", der Speicher endet bei 0x" +
           Hex_Upper(Image_Buffer_Last);
  }
  return {};
}

bool Is_Blank(const std::uint8_t* data, std::int64_t count) {
  // A count of 0 gives true, since an empty range holds no byte other than 0xFF.
  return std::all_of(data, data + count, [](std::uint8_t b) { return b == 0xFF; });
}

int Reject_Block_Range(Context& c, const std::string& problem) {
  c.s.Op_Status = Op_Timeout;
  c.w.Set_Text(Ctl::LAB_Status, problem);
  c.w.Message_Box(problem, Msg_Buttons::Ok, Msg_Icon::Exclamation, "Achtung");
  return 0;
}
