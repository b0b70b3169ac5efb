// Save_Data_File and Byte_To_Hex.
#include <algorithm>

#include "core/clock.h"
#include "core/hex_text.h"
#include "core/text.h"
#include "core/window.h"
#include "files/safe_file.h"
#include "image/event_pacer.h"
#include "image/image_files.h"

namespace {

// During a long save the clock is looked at every few KiB, not per byte.
constexpr std::int64_t Event_Check_Bytes = 4096;
// Output is handed to the system in pieces of this size.
constexpr std::size_t Flush_Size = 1 << 20;

std::string Hex_Text(std::int64_t value) {
  // A negative value as its 32-bit two's complement, like every other
  // address display of the program.
  return Hex_Upper(static_cast<std::uint32_t>(value));
}

// Lets the window process its messages now and then during a save, with the
// progress bar at the share written so far.
class Save_Pacer {
 public:
  Save_Pacer(Context& c, std::int64_t length) : c_(c), length_(length), pacer_(c.clock) {}
  void Tick(std::int64_t done) {
    if (!pacer_.Due()) return;
    // Integer percent, e.g. 98304 of 131072 bytes gives 75. Callers pass at most length_, so the
    // bar stays within 0 to 100. Neither writer ticks for an empty range, so length_ is not zero
    // here.
    c_.w.Set_Progress(static_cast<int>(done * 100 / length_));
    c_.w.Process_Events();
  }

 private:
  Context& c_;
  std::int64_t length_;
  Event_Pacer pacer_;
};

enum class Format { Binary, Intel_Hex, Unknown };

// Decided by the last four characters alone, compared without case: "DATA.HEX" and "x.eep" give
// Intel_Hex, "a.bin" gives Binary, and a path shorter than four characters gives Unknown.
Format Format_Of(const std::string& path) {
  if (path.size() < 4) return Format::Unknown;
  std::string e = path.substr(path.size() - 4);
  for (char& ch : e) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (e == ".bin") return Format::Binary;
  if (e == ".hex" || e == ".eep") return Format::Intel_Hex;
  return Format::Unknown;
}

// Copies the image range unchanged in pieces of 64 KiB (Event_Check_Bytes * 16), ticking the pacer
// after each piece; the last piece is whatever remains. Returns false at the first failed write.
bool Write_Binary(Context& c, Safe_File& file, std::int64_t start, std::int64_t length) {
  Save_Pacer pacer(c, length);
  const std::uint8_t* image = c.s.Image_Buffer.data();
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t n = std::min<std::int64_t>(Event_Check_Bytes * 16, length - done);
    if (!file.Write(image + start + done, static_cast<std::size_t>(n))) return false;
    done += n;
    pacer.Tick(done);
  }
  return true;
}

bool Write_Intel_Hex(Context& c, Safe_File& file, std::int64_t start, std::int64_t length) {
  Save_Pacer pacer(c, length);
  const std::vector<std::uint8_t>& image = c.s.Image_Buffer;
  // Inclusive end of the range. For an empty range it is start - 1, so no data record is written,
  // only the end record.
  const std::int64_t last = start + length - 1;
  std::string out;
  // One loop pass adds at most 62 characters: a 17-character segment record and a 45-character
  // data record. The buffer is flushed once it reaches Flush_Size, so it never grows past this
  // reserve.
  out.reserve(Flush_Size + 64);
  // Segment 0 needs no extended address record. One is emitted only when a record's address first
  // enters a higher 64 KiB segment.
  std::int64_t highest_upper = 0;
  for (std::int64_t a = start; a <= last; a += 16) {
    // a - start steps by 16 from the range's start, so this holds every 4096 bytes.
    if ((a - start) % Event_Check_Bytes == 0) pacer.Tick(a - start);
    const std::int64_t upper = a >> 16;
    if (upper > highest_upper) {
      const unsigned high = static_cast<unsigned>(upper >> 8) & 0xFF;
      const unsigned low = static_cast<unsigned>(upper) & 0xFF;
      out += ":02000004";
      Append_Hex_Byte(out, high);
      Append_Hex_Byte(out, low);
      // Checksum of the segment record: the two's complement of 2 + 4 + high + low. For segment 1
      // (address 0x10000) this is (256 - 7) & 0xFF = 0xF9, giving :020000040001F9.
      Append_Hex_Byte(out, (256 - ((6 + high + low) % 256)) & 0xFF);
      out += "\r\n";
      highest_upper = upper;
    }
    // Only the low 16 bits of the address go into the data record; the segment record above
    // supplies the rest.
    const unsigned high = static_cast<unsigned>(a >> 8) & 0xFF;
    const unsigned low = static_cast<unsigned>(a) & 0xFF;
    // Every record carries 16 bytes, also past the end of the range, except
    // one that would reach beyond the image: it ends with the image.
    const unsigned count =
        static_cast<unsigned>(std::min<std::int64_t>(16, Image_Buffer_Last - a + 1));
    out.push_back(':');
    Append_Hex_Byte(out, count);
    Append_Hex_Byte(out, high);
    Append_Hex_Byte(out, low);
    out += "00";
    // Unsigned arithmetic wraps. Subtracting every byte, then count and the address bytes, leaves
    // the two's complement of their sum in the low 8 bits. Record type 00 adds nothing.
    unsigned sum = 0;
    for (unsigned k = 0; k < count; ++k) {
      const unsigned byte = image[static_cast<std::size_t>(a + k)];
      Append_Hex_Byte(out, byte);
      sum -= byte;
    }
    sum -= count + high + low;
    Append_Hex_Byte(out, sum & 0xFF);
    out += "\r\n";
    // Output goes to the file in pieces of about 1 MiB rather than per record. A failed write ends
    // the save with false.
    if (out.size() >= Flush_Size) {
      if (!file.Write(out.data(), out.size())) return false;
      out.clear();
    }
  }
  out += ":00000001FF";
  return file.Write(out.data(), out.size());
}

// Common last step of every outcome: the status text is set and the progress bar is reset and
// hidden.
void Finish(Context& c, const std::string& status) {
  c.w.Set_Text(Ctl::LAB_Status, status);
  c.w.Set_Progress(0);
  c.w.Set_Visible(Ctl::ProgressBar1, false);
}

}  // namespace

// Only the low 8 bits count: -1 gives FF, and 0x1234 gives 34.
std::string Byte_To_Hex(std::int16_t value) {
  const unsigned v = static_cast<unsigned>(static_cast<std::uint16_t>(value)) & 0xFF;
  std::string text;
  Append_Hex_Byte(text, v);
  return text;
}

// Uses the same extension rule that Save_Data_File accepts.
bool Is_Saved_Image_Name(const std::string& name) { return Format_Of(name) != Format::Unknown; }

int Save_Data_File(Context& c, const std::string& path, std::int32_t start, std::int32_t length) {
  c.w.Set_Text(Ctl::LAB_Status, "Datei wird gespeichert...");
  c.w.Set_Progress(0);
  c.w.Set_Visible(Ctl::ProgressBar1, true);

  const Format format = Format_Of(path);
  if (format == Format::Unknown) {
    c.w.Message_Box(
        "Unbekannte Erweiterung, Datei wird nicht gespeicht. Bitte verwenden sie '*.bin' "
        "oder'*.hex'",
        Msg_Buttons::Ok, Msg_Icon::Information, "Information");
    Finish(c, "Datei nicht gespeichert!");
    return 0;
  }

  const std::int64_t first = start;
  // A negative length counts as an empty range. Start and count are widened to 64 bits, so first +
  // count - 1 cannot overflow for any int32 inputs.
  const std::int64_t count = length > 0 ? length : 0;
  const std::int64_t last = first + count - 1;
  // An empty range passes with any non-negative start, because last is then below first and the
  // upper bound is not checked.
  if (first < 0 || (count > 0 && last > Image_Buffer_Last)) {
    c.w.Message_Box("Der Bereich 0x" + Hex_Text(first) + " bis 0x" + Hex_Text(last) +
                        " liegt außerhalb des Speicherabbilds (0x0 bis 0x" +
                        Hex_Text(Image_Buffer_Last) + "). Die Datei '" + Shown_Utf8(path) +
                        "' wurde nicht gespeichert.",
                    Msg_Buttons::Ok, Msg_Icon::Critical, "Fehler");
    Finish(c, "Datei nicht gespeichert!");
    return 0;
  }

  Safe_File file(path);
  bool written = file.Ok();
  // Each step runs only if the previous one succeeded: open, then write in the chosen format, then
  // Commit. The first failure leads to the message below, which carries the file's own error.
  if (written) {
    written = format == Format::Binary ? Write_Binary(c, file, first, count)
                                       : Write_Intel_Hex(c, file, first, count);
  }
  if (written) written = file.Commit();
  if (!written) {
    // A write in place that failed part way has left the file neither old
    // nor new; saying it is unchanged would let the user go on with it.
    const std::string state =
        file.Old_Contents_Changed()
            ? " Die vorhandene Datei dieses Namens wurde dabei teilweise überschrieben und ist "
              "unbrauchbar."
            : " Eine vorhandene Datei dieses Namens bleibt unverändert.";
    c.w.Message_Box("Die Datei '" + Shown_Utf8(path) + "' konnte nicht gespeichert werden (" +
                        Save_Error_Text(file.Error()) + ")." + state,
                    Msg_Buttons::Ok, Msg_Icon::Critical, "Fehler");
    Finish(c, "Datei nicht gespeichert!");
    return 0;
  }

  if (format == Format::Intel_Hex) {
    c.w.Message_Box("Die Daten befindet sich an Adresse 0x" + Hex_Text(first) + " bis 0x" +
                        Hex_Text(static_cast<std::int64_t>(start) + length - 1),
                    Msg_Buttons::Ok, Msg_Icon::Information, "Information");
  }
  Finish(c, "Datei gespeichert!");
  return 1;
}
