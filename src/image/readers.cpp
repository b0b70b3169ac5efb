// Read_Bin_File and Read_Hex_File.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "core/window.h"
#include "image/hex_parser.h"
#include "image/image_files.h"

namespace {

// Small enough that even a slow disk delivers a piece well within one
// round of window messages.
constexpr std::size_t Chunk_Size = 64 * 1024;
// The window gets a round of its messages about 25 times a second while a
// long file is read.
constexpr double Event_Interval = 0.04;

const char* const Too_Big_Text = "Zieldatei ist zu gro\xC3\x9F f\xC3\xBCr den angegebenen Prozessortyp";
const char* const Too_Big_Title = "Fehler in Zieldatei";
const char* const Too_Big_Status = "Zieldatei ist zu gro\xC3\x9F";
const char* const Incomplete_Status = "Zieldatei ist unvollst\xC3\xA4ndig";

// Editors that save UTF-8 may put it before the first line.
constexpr char Byte_Order_Mark[] = "\xEF\xBB\xBF";

// Value of each character as a hexadecimal digit, 0xFF for any other.
constexpr std::array<std::uint8_t, 256> Make_Digit_Table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(10 + i);
    t['a' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return t;
}
constexpr auto Digit = Make_Digit_Table();

// The number in the leading hexadecimal digits of the field of `width`
// characters at `pos`; a field beyond the end of the line, or one that does
// not begin with a digit, is 0.
inline unsigned Field(const char* text, std::size_t length, std::size_t pos, std::size_t width) {
  unsigned value = 0;
  const std::size_t end = std::min(length, pos + width);
  for (std::size_t i = pos; i < end; ++i) {
    const std::uint8_t d = Digit[static_cast<unsigned char>(text[i])];
    if (d == 0xFF) break;
    value = value * 16 + d;
  }
  return value;
}

// Which buffer a read fills. limit is the flash size for the image and 1024
// for a loader.
struct Target {
  std::uint8_t* buffer;
  std::int32_t buffer_last;
  std::int64_t limit;
  std::int32_t* last_index;
  bool loader;
};

Target Target_Of(Context& c, const std::string& purpose) {
  if (purpose == "File") {
    return {c.s.Image_Buffer.data(), Image_Buffer_Last, c.s.Device.Mem_Size, &c.s.Image_Last_Index,
            false};
  }
  return {c.s.Loader_Buffer.data(), Loader_Buffer_Last, Loader_Buffer_Last, &c.s.Loader_Last_Index,
          true};
}

// A file opened for reading, closed when it goes out of scope. Only a
// regular file with stored data opens: nothing else is an image.
class Input_File {
 public:
  explicit Input_File(const std::string& name) : fd_(Open_Regular_File(name)) {}
  ~Input_File() {
    if (fd_ >= 0) ::close(fd_);
  }
  Input_File(const Input_File&) = delete;
  Input_File& operator=(const Input_File&) = delete;

  bool Is_Open() const { return fd_ >= 0; }
  // Bytes read, 0 at the end of the file, -1 on a read error.
  long Read(void* data, std::size_t count) {
    while (true) {
      const ssize_t n = ::read(fd_, data, count);
      if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
  }

 private:
  int fd_ = -1;
};

// Switches off, while it lives, the controls that start an operation or a
// file read; each gets back the state it had. A click while the window
// processes its messages during a read outside an operation (a file
// choice, the checksum menu) could otherwise put other data into the buffer
// being filled, or start a second read into it. Ending the program stays
// possible.
class Input_Hold {
 public:
  explicit Input_Hold(Window& w) : w_(w) {
    for (Ctl ctl : {Ctl::CMB_COMPORT, Ctl::CMB_Flashtyp, Ctl::TXT_Flashfile, Ctl::BUT_FileOpen,
                    Ctl::BUT_Flash, Ctl::CMD_RESCAN, Ctl::CMD_USB, Ctl::MNU_Flash_Read,
                    Ctl::MNU_Flash_Write, Ctl::MNU_Flash_Compare, Ctl::MNU_EEprom_Read,
                    Ctl::MNU_EEprom_Write, Ctl::MNU_EEprom_Clear, Ctl::MNU_Reset, Ctl::MNU_ID,
                    Ctl::MNU_Checksum}) {
      held_.emplace_back(ctl, w_.Enabled(ctl));
      w_.Set_Enabled(ctl, false);
    }
  }
  ~Input_Hold() {
    for (const auto& [ctl, enabled] : held_) w_.Set_Enabled(ctl, enabled);
  }
  Input_Hold(const Input_Hold&) = delete;
  Input_Hold& operator=(const Input_Hold&) = delete;

 private:
  Window& w_;
  std::vector<std::pair<Ctl, bool>> held_;
};

// Lets the window process its messages now and then while a file is read,
// so that it repaints, shows the progress and can be ended. The clock is
// looked at once per piece of input. A read that ends within the first
// interval, as nearly all do, leaves the window alone; a longer one holds
// the inputs from its first round of messages to its end.
class Event_Pacer {
 public:
  explicit Event_Pacer(Context& c) : c_(c), last_(c.clock.Seconds()) {}
  void Tick() {
    const double now = c_.clock.Seconds();
    if (now - last_ < Event_Interval) return;
    last_ = now;
    if (!hold_) hold_.emplace(c_.w);
    c_.w.Process_Events();
  }

 private:
  Context& c_;
  double last_;
  std::optional<Input_Hold> hold_;
};

void Size_Fault(Context& c) {
  c.w.Message_Box(Too_Big_Text, Msg_Buttons::Ok, Msg_Icon::Critical, Too_Big_Title);
  c.w.Set_Progress(0);
  c.w.Set_Text(Ctl::LAB_Status, Too_Big_Status);
}

// A file that vanished or failed while it was read is as unusable as one
// that was cut short.
void Read_Fault(Context& c) {
  c.w.Set_Text(Ctl::LAB_Status, Incomplete_Status);
  c.w.Set_Progress(0);
}

}  // namespace

// --- Hex_Parser ----------------------------------------------------------------

Hex_Parser::Hex_Parser(const Hex_Target& target, std::int32_t& last_index,
                       Progress_Call progress)
    : buffer_(target.buffer),
      buffer_last_(target.buffer_last),
      highest_(target.highest),
      span_(target.span),
      last_index_(last_index),
      progress_(std::move(progress)) {
  last_index_ = 0;
}

const char* Hex_Parser::Skip_Byte_Order_Mark(const char* p, const char* end) {
  while (p < end && mark_seen_ >= 0 && mark_seen_ < 3) {
    if (*p != Byte_Order_Mark[mark_seen_]) {
      // No mark after all: what looked like its start begins the first line.
      const int seen = mark_seen_;
      mark_seen_ = -1;
      Take(Byte_Order_Mark, static_cast<std::size_t>(seen));
      return p;
    }
    ++mark_seen_;
    ++p;
  }
  if (mark_seen_ == 3) mark_seen_ = -1;
  return p;
}

Hex_Outcome Hex_Parser::Feed(const char* data, std::size_t count) {
  const char* p = data;
  const char* const end = data + count;
  if (mark_seen_ >= 0 && decided_ == Hex_Outcome::More) p = Skip_Byte_Order_Mark(p, end);
  return Take(p, static_cast<std::size_t>(end - p));
}

Hex_Outcome Hex_Parser::Take(const char* data, std::size_t count) {
  const char* p = data;
  const char* const end = data + count;
  while (p < end && decided_ == Hex_Outcome::More) {
    // A line ends at CR or at LF; CR LF is a line end followed by an empty
    // line, which counts for nothing.
    const char* eol = p;
    while (eol < end && *eol != '\r' && *eol != '\n') ++eol;
    const std::size_t n = static_cast<std::size_t>(eol - p);
    if (eol == end) {
      // The line goes on in the next piece: keep what a record can use.
      const std::size_t take = std::min(n, Kept_Length - line_kept_);
      std::memcpy(line_ + line_kept_, p, take);
      line_kept_ += take;
      in_line_ = in_line_ || n > 0;
      break;
    }
    if (in_line_) {
      const std::size_t take = std::min(n, Kept_Length - line_kept_);
      std::memcpy(line_ + line_kept_, p, take);
      line_kept_ += take;
      decided_ = Line(line_, line_kept_);
      line_kept_ = 0;
      in_line_ = false;
    } else {
      decided_ = Line(p, std::min(n, Kept_Length));
    }
    p = eol + 1;
  }
  return decided_;
}

Hex_Outcome Hex_Parser::Finish() {
  if (mark_seen_ > 0 && decided_ == Hex_Outcome::More) {
    // The file held only the start of a mark: that is its line.
    const int seen = mark_seen_;
    mark_seen_ = -1;
    Take(Byte_Order_Mark, static_cast<std::size_t>(seen));
  }
  mark_seen_ = -1;
  if (decided_ == Hex_Outcome::More && in_line_) {
    decided_ = Line(line_, line_kept_);
    line_kept_ = 0;
    in_line_ = false;
  }
  if (decided_ == Hex_Outcome::More) decided_ = Hex_Outcome::Empty;
  return decided_;
}

Hex_Outcome Hex_Parser::Line(const char* text, std::size_t length) {
  if (length == 0 || text[0] != ':') return Hex_Outcome::More;
  const unsigned count = Field(text, length, 1, 2);
  const unsigned address = Field(text, length, 3, 4);
  const unsigned type = Field(text, length, 7, 2);
  ++records_;
  switch (type) {
    case 0x00: {
      const Hex_Outcome o = Data_Record(text, length, count, address);
      if (o != Hex_Outcome::More) return o;
      break;
    }
    case 0x01:
      return Hex_Outcome::End;
    case 0x02:
      base_ = static_cast<std::int64_t>(Field(text, length, 9, 4)) * 16;
      break;
    case 0x04:
      base_ = static_cast<std::int64_t>(Field(text, length, 9, 4)) * 65536;
      break;
    default:
      break;
  }
  if (length >= 3 && text[1] == '0' && text[2] == '0') return Hex_Outcome::End;
  return Hex_Outcome::More;
}

Hex_Outcome Hex_Parser::Data_Record(const char* text, std::size_t length, unsigned count,
                                    unsigned address) {
  int sum = -static_cast<int>(count) - static_cast<int>(address >> 8) -
            static_cast<int>(address & 0xFF);
  // Not wrapped at 65536: a record crossing 0xFFFF goes on at base + 0x10000.
  std::int64_t index = base_ + address;
  for (unsigned i = 1; i <= count; ++i, ++index) {
    const unsigned byte = Field(text, length, 2 * i + 7, 2);
    if (index < 0 || index > buffer_last_) return Hex_Outcome::Incomplete;
    buffer_[index] = static_cast<std::uint8_t>(byte);
    if (index > last_index_) last_index_ = static_cast<std::int32_t>(index);
    sum -= static_cast<int>(byte);
    if (index > highest_) return Hex_Outcome::Size_Fault;
    Progress(index);
  }
  const unsigned checksum = Field(text, length, 2 * count + 9, 2);
  if (checksum != (static_cast<unsigned>(sum) & 0xFF)) return Hex_Outcome::Checksum_Fault;
  return Hex_Outcome::More;
}

void Hex_Parser::Progress(std::int64_t index) {
  // index * 25 / span, rounded half to even; 0 <= index here.
  if (span_ <= 0 || index > span_) return;
  const std::int64_t q = index * 25;
  std::int64_t step = q / span_;
  const std::int64_t twice_rest = 2 * (q % span_);
  if (twice_rest > span_ || (twice_rest == span_ && step % 2 == 1)) ++step;
  if (step != last_step_) {
    last_step_ = static_cast<int>(step);
    if (progress_) progress_(4 * last_step_);
  }
}

// --- The readers ---------------------------------------------------------------

bool Read_Bin_File(Context& c, const std::string& name, const std::string& purpose) {
  const Target t = Target_Of(c, purpose);
  std::int32_t& last = *t.last_index;
  last = 0;
  c.w.Set_Progress(0);
  c.w.Set_Visible(Ctl::ProgressBar1, true);

  Input_File file(name);
  if (!file.Is_Open()) {
    Read_Fault(c);
    return false;
  }
  // Bytes that may be stored without a fault: up to the limit, and never
  // beyond the buffer, however large the device type says the flash is.
  const std::int64_t buffer_size = static_cast<std::int64_t>(t.buffer_last) + 1;
  const std::int64_t storable = std::clamp<std::int64_t>(t.limit, 0, buffer_size);
  std::vector<std::uint8_t> chunk(Chunk_Size);
  std::int64_t count = 0;
  int shown = 0;
  Event_Pacer pacer(c);
  while (true) {
    const long n = file.Read(chunk.data(), chunk.size());
    if (n < 0) {
      Read_Fault(c);
      return false;
    }
    if (n == 0) break;
    const std::int64_t fits = std::min<std::int64_t>(n, storable - count);
    std::memcpy(t.buffer + count, chunk.data(), static_cast<std::size_t>(fits));
    count += fits;
    last = static_cast<std::int32_t>(count);
    if (fits < n) {
      // The byte that exceeds the limit is stored like every other, where
      // the buffer has room for it.
      if (count < buffer_size) t.buffer[count] = chunk[static_cast<std::size_t>(fits)];
      last = static_cast<std::int32_t>(count + 1);
      Size_Fault(c);
      return false;
    }
    if (t.limit > 0) {
      const int value = static_cast<int>(count * 100 / t.limit);
      if (value != shown) {
        shown = value;
        c.w.Set_Progress(value);
      }
    }
    pacer.Tick();
  }
  last = static_cast<std::int32_t>(count - 1);
  c.w.Set_Progress(0);
  return true;
}

bool Read_Hex_File(Context& c, const std::string& name, const std::string& purpose) {
  const Target t = Target_Of(c, purpose);
  // A flash of Mem_Size bytes ends at Mem_Size - 1: a byte at Mem_Size would
  // go past its end. A loader may reach index 1024 of its buffer.
  const Hex_Target target{t.buffer, t.buffer_last, t.loader ? t.limit : t.limit - 1, t.limit};
  Hex_Parser parser(target, *t.last_index, [&c](int value) { c.w.Set_Progress(value); });
  c.w.Set_Progress(0);
  c.w.Set_Visible(Ctl::ProgressBar1, true);

  Hex_Outcome outcome = Hex_Outcome::More;
  {
    Input_File file(name);
    if (!file.Is_Open()) {
      outcome = Hex_Outcome::Incomplete;
    } else {
      std::vector<char> chunk(Chunk_Size);
      Event_Pacer pacer(c);
      while (outcome == Hex_Outcome::More) {
        const long n = file.Read(chunk.data(), chunk.size());
        if (n < 0) {
          outcome = Hex_Outcome::Incomplete;
        } else if (n == 0) {
          outcome = parser.Finish();
        } else {
          outcome = parser.Feed(chunk.data(), static_cast<std::size_t>(n));
          pacer.Tick();
        }
      }
    }
  }

  switch (outcome) {
    case Hex_Outcome::End:
      c.w.Set_Progress(0);
      return true;
    case Hex_Outcome::Size_Fault:
      Size_Fault(c);
      return false;
    case Hex_Outcome::Checksum_Fault:
      c.w.Message_Box("Checksummenfeher in der Datei '" + Shown_Utf8(name) + "' in Zeile  " +
                          std::to_string(parser.Record_Count()),
                      Msg_Buttons::Ok, Msg_Icon::Critical, "Dateifehler");
      c.w.Set_Text(Ctl::LAB_Status, "Checksummenfehler in der Zieldatei");
      return false;
    case Hex_Outcome::Empty:
      c.w.Set_Text(Ctl::LAB_Status, "Zieldatei ist leer");
      return false;
    case Hex_Outcome::Incomplete:
    case Hex_Outcome::More:
      break;
  }
  Read_Fault(c);
  return false;
}
