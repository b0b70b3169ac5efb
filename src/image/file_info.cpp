// Show_File_Info: the information text that firmware images carry.
#include <string>

#include "core/text.h"
#include "core/window.h"
#include "image/image_files.h"

namespace {

constexpr std::int64_t Hc11_Info_First = 0x0E00;
constexpr std::int64_t Hc11_Info_Last = 0x0EA0;
constexpr std::int64_t Avr_Info_First = 0x1DF02;
constexpr std::int64_t Avr_Info_Last = 0x1DFFF;
// A header text without its closing "||" is shown as far as this many image
// bytes: enough for any real header, and the panel stays readable.
constexpr std::int64_t Unclosed_Header_Bytes = 1024;

constexpr std::uint8_t Bar = 0x7C;  // "|"

bool Printable(std::uint8_t b) { return b >= 32 && b <= 254; }

// The text is gathered as the image's own bytes (Windows-1252) and turned
// into the program's UTF-8 once, when it is shown.
void Show(Context& c, const std::string& bytes) {
  c.w.Set_Text(Ctl::LAB_Fileinfo, Cp1252_To_Utf8(bytes));
}

}  // namespace

void Show_File_Info(Context& c) {
  const std::vector<std::uint8_t>& image = c.s.Image_Buffer;
  const auto at = [&](std::int64_t a) { return image[static_cast<std::size_t>(a)]; };
  c.w.Set_Text(Ctl::LAB_Fileinfo, "");
  std::string text;

  if (c.s.Device.Boot_Key != 0) {
    for (std::int64_t a = Hc11_Info_First; a <= Hc11_Info_Last; ++a) {
      if (Printable(at(a))) text.push_back(static_cast<char>(at(a)));
      if ((a + 1) % 16 == 0) text += "\r\n";
    }
    Show(c, text);
    return;
  }

  // A header address from boot.ini whose test bytes lie outside the image
  // means there is no header.
  const std::int64_t header = c.s.Device.Header_Address;
  c.s.Header_Present = header >= 0 && header + 4 <= Image_Buffer_Last && at(header + 2) == '(' &&
                       at(header + 4) == ')';

  if (c.s.Header_Present) {
    bool closed = false;
    std::string shown;
    for (std::int64_t a = header + 2; a <= Image_Buffer_Last; ++a) {
      if (a == header + 2 + Unclosed_Header_Bytes) shown = text;
      if (at(a) == Bar && a + 1 <= Image_Buffer_Last && at(a + 1) == Bar) {
        closed = true;
        break;
      }
      if (Printable(at(a)) && at(a) != Bar) text.push_back(static_cast<char>(at(a)));
      if (at(a) == Bar) text += "\r\n";
    }
    if (!closed && header + 2 + Unclosed_Header_Bytes <= Image_Buffer_Last) text = shown;
    Show(c, text);
    return;
  }

  for (std::int64_t a = Avr_Info_First; a <= Avr_Info_Last; ++a) {
    if (Printable(at(a))) text.push_back(static_cast<char>(at(a)));
    if ((a - Avr_Info_First) % 16 == 0 && a > Avr_Info_First) text += "\r\n";
  }
  Show(c, text);
}
