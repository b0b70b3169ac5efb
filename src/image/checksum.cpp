// The 16-bit additive checksum that AVR and 68HC11 images carry.
#include <algorithm>

#include "core/hex_text.h"
#include "core/window.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

namespace {

// Where an image keeps its checksum and which bytes it covers.
struct Layout {
  struct Range {
    std::int64_t first, last;
  };
  Range ranges[2];
  int range_count;
  std::int64_t stored;   // address of the stored word
  std::int64_t skip[2];  // addresses inside the ranges left out
  bool high_first;       // byte order of the stored word
  const char* title;
};

Layout AVR_Layout(const Shared& s) {
  const std::int64_t h = s.Device.Header_Address;
  // Show_File_Info only finds a header whose bytes lie inside the image;
  // the test here keeps the stored word inside it whoever set the flag.
  if (s.Header_Present && h >= 0 && h + 1 <= Image_Buffer_Last) {
    const std::int64_t last = static_cast<std::int64_t>(s.Device.Mem_Size) - s.Device.Boot_Size - 1;
    return {{{0, std::min<std::int64_t>(last, Image_Buffer_Last)}, {0, -1}},
            1,
            h,
            {h, h + 1},
            false,
            "Checksumme AVR"};
  }
  return {{{0, 0x1DEFF}, {0, -1}}, 1, 0x1DF00, {-1, -1}, false, "Checksumme AVR"};
}

Layout HC11_Layout() {
  return {{{0x0400, 0x0DFF}, {0x1803, 0xFFFF}}, 2, 0x1800, {-1, -1}, true, "Checksumme HC11"};
}

void Check_Layout(Context& c, const Layout& l) {
  std::vector<std::uint8_t>& image = c.s.Image_Buffer;
  std::int32_t sum = 0;
  for (int r = 0; r < l.range_count; ++r) {
    for (std::int64_t a = l.ranges[r].first; a <= l.ranges[r].last; ++a) {
      if (a == l.skip[0] || a == l.skip[1]) continue;
      sum += image[static_cast<std::size_t>(a)];
    }
  }
  const auto at = [&](std::int64_t a) -> std::uint8_t& {
    return image[static_cast<std::size_t>(a)];
  };
  const unsigned high = l.high_first ? at(l.stored) : at(l.stored + 1);
  const unsigned low = l.high_first ? at(l.stored + 1) : at(l.stored);

  c.w.Set_Progress(0);
  const std::string computed = Hex_Upper(static_cast<unsigned>(sum) & 0xFFFF, 4);
  const std::string stored = Hex_Upper((high * 256 + low) & 0xFFFF, 4);
  const std::string sums = "Die errechnete Checksumme lautet: 0x" + computed +
                           "\r\nDie eingetragene Checksumme lautet: 0x" + stored + "\r\n\n";

  if (computed == stored) {
    c.w.Message_Box(sums + "Die Checksummen sind gleich!", Msg_Buttons::Ok, Msg_Icon::Information,
                    l.title);
    c.w.Set_Text(Ctl::LAB_Status, "Checksummen sind\r\ngleich");
    return;
  }
  const Msg_Result answer = c.w.Message_Box(
      sums +
          "Die Checksummen sind unterschiedlich\n\rSoll die errechnete Summe in die "
          "Zieldatei\n\reingetragen und gespeichert werden?",
      Msg_Buttons::Yes_No, Msg_Icon::Critical, l.title);
  if (answer != Msg_Result::Yes) return;

  const unsigned w = static_cast<unsigned>(sum) % 65536;
  const auto new_high = static_cast<std::uint8_t>(w / 256);
  const auto new_low = static_cast<std::uint8_t>(w % 256);
  at(l.stored) = l.high_first ? new_high : new_low;
  at(l.stored + 1) = l.high_first ? new_low : new_high;

  // A write-back that failed has told the user so; claiming the file was
  // changed would be false. The image then differs from the file it names,
  // so the next write loads the file again instead of sending the new word.
  if (Save_Data_File(c, Text_Cut(c.w.Text(Ctl::TXT_Flashfile)), 0, c.s.Device.Mem_Size) == 1) {
    c.w.Set_Text(Ctl::LAB_Status, "Checksumme in Zieldatei\r\ngeändert!");
  } else {
    Image_Must_Be_Reloaded(c.s);
  }
}

}  // namespace

void Checksum_AVR(Context& c) { Check_Layout(c, AVR_Layout(c.s)); }

void Checksum_HC11(Context& c) { Check_Layout(c, HC11_Layout()); }
