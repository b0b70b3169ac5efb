// The Intel HEX record reader.
#include "image/hex_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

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

}  // namespace

Hex_Parser::Hex_Parser(const Hex_Target& target, std::int32_t& last_index, Progress_Call progress)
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
    case 0x01: return Hex_Outcome::End;
    case 0x02: base_ = static_cast<std::int64_t>(Field(text, length, 9, 4)) * 16; break;
    case 0x04: base_ = static_cast<std::int64_t>(Field(text, length, 9, 4)) * 65536; break;
    default: break;
  }
  if (length >= 3 && text[1] == '0' && text[2] == '0') return Hex_Outcome::End;
  return Hex_Outcome::More;
}

Hex_Outcome Hex_Parser::Data_Record(const char* text, std::size_t length, unsigned count,
                                    unsigned address) {
  int sum =
      -static_cast<int>(count) - static_cast<int>(address >> 8) - static_cast<int>(address & 0xFF);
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
