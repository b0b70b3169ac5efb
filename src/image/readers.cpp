// Read_Bin_File and Read_Hex_File.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/input_hold.h"
#include "core/text.h"
#include "core/window.h"
#include "files/files.h"
#include "image/event_pacer.h"
#include "image/hex_parser.h"
#include "image/image_files.h"

namespace {

// Small enough that even a slow disk delivers a piece well within one
// round of window messages.
constexpr std::size_t Chunk_Size = 64 * 1024;

const char* const Too_Big_Text = "Zieldatei ist zu groß für den angegebenen Prozessortyp";
const char* const Too_Big_Title = "Fehler in Zieldatei";
const char* const Too_Big_Status = "Zieldatei ist zu groß";
const char* const Incomplete_Status = "Zieldatei ist unvollständig";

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

// The controls that start an operation or a file read: a click while the
// window processes its messages during a read outside an operation (a file
// choice, the checksum menu) could otherwise put other data into the buffer
// being filled, or start a second read into it. Ending the program stays
// possible.
class Read_Hold : public Input_Hold {
 public:
  explicit Read_Hold(Context& c)
      : Input_Hold(c, {Ctl::CMB_COMPORT, Ctl::CMB_Flashtyp, Ctl::TXT_Flashfile, Ctl::BUT_FileOpen,
                       Ctl::BUT_Flash, Ctl::CMD_RESCAN, Ctl::CMD_USB, Ctl::MNU_Flash_Read,
                       Ctl::MNU_Flash_Write, Ctl::MNU_Flash_Compare, Ctl::MNU_EEprom_Read,
                       Ctl::MNU_EEprom_Write, Ctl::MNU_EEprom_Clear, Ctl::MNU_Reset, Ctl::MNU_ID,
                       Ctl::MNU_Checksum}) {}
};

// Lets the window process its messages now and then while a file is read.
// The clock is looked at once per piece of input. A read that ends within
// the first interval, as nearly all do, leaves the window alone; a longer
// one holds the inputs from its first round of messages to its end.
class Read_Pacer {
 public:
  explicit Read_Pacer(Context& c) : c_(c), pacer_(c.clock) {}
  void Tick() {
    if (!pacer_.Due()) return;
    if (!hold_) hold_.emplace(c_);
    c_.w.Process_Events();
  }

 private:
  Context& c_;
  Event_Pacer pacer_;
  std::optional<Read_Hold> hold_;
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
  Read_Pacer pacer(c);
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
      Read_Pacer pacer(c);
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
    case Hex_Outcome::End: c.w.Set_Progress(0); return true;
    case Hex_Outcome::Size_Fault: Size_Fault(c); return false;
    case Hex_Outcome::Checksum_Fault:
      c.w.Message_Box("Checksummenfeher in der Datei '" + Shown_Utf8(name) + "' in Zeile  " +
                          std::to_string(parser.Record_Count()),
                      Msg_Buttons::Ok, Msg_Icon::Critical, "Dateifehler");
      c.w.Set_Text(Ctl::LAB_Status, "Checksummenfehler in der Zieldatei");
      return false;
    case Hex_Outcome::Empty: c.w.Set_Text(Ctl::LAB_Status, "Zieldatei ist leer"); return false;
    case Hex_Outcome::Incomplete:
    case Hex_Outcome::More: break;
  }
  Read_Fault(c);
  return false;
}
