#include "settings/profile_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "files/file_lock.h"
#include "files/safe_file.h"

namespace {

constexpr std::string_view Byte_Order_Mark = "\xEF\xBB\xBF";

bool Is_Blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Is_Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Is_Blank(s.back())) s.remove_suffix(1);
  return s;
}

// Lower case for comparing names: ASCII letters and the Latin-1 capitals
// U+00C0 to U+00DE (except the multiplication sign), on UTF-8 text.
std::string Fold(std::string_view utf8) {
  std::string out(utf8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b >= 'A' && b <= 'Z') {
      out[i] = static_cast<char>(b + 32);
    } else if (b == 0xC3 && i + 1 < out.size()) {
      const auto b1 = static_cast<unsigned char>(out[i + 1]);
      if (b1 >= 0x80 && b1 <= 0x9E && b1 != 0x97) out[i + 1] = static_cast<char>(b1 + 0x20);
      ++i;
    }
  }
  return out;
}

bool Has_Line_Break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

enum class Line_Kind { Blank, Comment, Section, Key };

struct Line {
  std::size_t begin = 0;        // first byte of the line
  std::size_t content_end = 0;  // end of its text, before CR LF / LF / a CR ending the file
  std::size_t end = 0;          // after its line end
  Line_Kind kind = Line_Kind::Blank;
  std::string name;             // section or key name, UTF-8, folded
  std::size_t value_begin = 0;  // key lines: the value's raw text
  std::size_t value_end = 0;
  bool has_equals = false;
};

// What is known of a file before its lines are looked at. The lines
// themselves are visited one at a time and never kept: a file of millions
// of short lines would otherwise cost a hundred times its size in memory,
// on every read.
struct Parsed {
  const std::string* bytes = nullptr;
  bool utf8 = true;
  std::size_t body = 0;  // after a byte order mark
  std::string eol = "\r\n";

  std::string Decode(std::string_view raw) const {
    return utf8 ? std::string(raw) : Cp1252_To_Utf8(raw);
  }
  // UTF-8 text in the file's encoding; nothing when the file cannot carry it
  // or the text is no UTF-8 (in a UTF-8 file its bytes would turn the whole
  // file into one read as Windows-1252).
  std::optional<std::string> Encode(std::string_view text) const {
    if (!Is_Valid_Utf8(text)) return std::nullopt;
    if (utf8) return std::string(text);
    std::string cp = Utf8_To_Cp1252(text);
    if (Cp1252_To_Utf8(cp) != text) return std::nullopt;
    return cp;
  }
};

Parsed Parse(const std::string& bytes) {
  Parsed p;
  p.bytes = &bytes;
  if (std::string_view(bytes).starts_with(Byte_Order_Mark)) p.body = Byte_Order_Mark.size();
  p.utf8 = Is_Valid_Utf8(bytes);
  const std::size_t first_lf = bytes.find('\n', p.body);
  if (first_lf != std::string::npos)
    p.eol = (first_lf > p.body && bytes[first_lf - 1] == '\r') ? "\r\n" : "\n";
  return p;
}

// Calls visit with every line of the file in order, until visit returns
// false.
template <typename Visit>
void For_Each_Line(const Parsed& p, Visit&& visit) {
  const std::string& bytes = *p.bytes;
  std::size_t pos = p.body;
  while (pos < bytes.size()) {
    Line line;
    line.begin = pos;
    const std::size_t lf = bytes.find('\n', pos);
    line.end = lf == std::string::npos ? bytes.size() : lf + 1;
    line.content_end = lf == std::string::npos ? bytes.size() : lf;
    if (line.content_end > line.begin && bytes[line.content_end - 1] == '\r') --line.content_end;
    pos = line.end;

    const std::string_view text(bytes.data() + line.begin, line.content_end - line.begin);
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty()) {
      line.kind = Line_Kind::Blank;
    } else if (trimmed.front() == ';') {
      line.kind = Line_Kind::Comment;
    } else if (trimmed.front() == '[') {
      line.kind = Line_Kind::Section;
      std::string_view inner = trimmed.substr(1);
      const std::size_t close = inner.rfind(']');
      if (close != std::string_view::npos) inner = inner.substr(0, close);
      line.name = Fold(p.Decode(Trim(inner)));
    } else {
      line.kind = Line_Kind::Key;
      const std::size_t eq = text.find('=');
      const std::size_t offset = line.begin;
      if (eq == std::string_view::npos) {
        line.name = Fold(p.Decode(trimmed));
        line.value_begin = line.value_end = line.content_end;
      } else {
        line.has_equals = true;
        line.name = Fold(p.Decode(Trim(text.substr(0, eq))));
        std::size_t vb = eq + 1;
        std::size_t ve = text.size();
        while (vb < ve && Is_Blank(text[vb])) ++vb;
        while (ve > vb && Is_Blank(text[ve - 1])) --ve;
        line.value_begin = offset + vb;
        line.value_end = offset + ve;
      }
    }
    if (!visit(std::as_const(line))) return;
  }
}

// What has to follow a line before another line may come after it: nothing
// when it ends in LF; the LF that completes a CR LF when it is the file's last
// line and stops at a lone CR, which reading already takes for its line end;
// a whole line end in the file's style when it has none.
std::string_view Line_End_Missing(const Parsed& p, const Line& l) {
  if (l.end == l.content_end) return p.eol;
  if ((*p.bytes)[l.end - 1] == '\r') return "\n";
  return {};
}

// Tracks which section the lines being visited belong to. Keys before any
// section belong to none.
class Section_Tracker {
 public:
  explicit Section_Tracker(std::string section) : section_(std::move(section)) {}
  // Call with every line in order; true while the line lies in a section of
  // the wanted name (the section line itself included).
  bool In_Section(const Line& l) {
    if (l.kind == Line_Kind::Section) inside_ = l.name == section_;
    return inside_;
  }

 private:
  std::string section_;
  bool inside_ = false;
};

// The value of a key line as it reads: one pair of enclosing quotes removed.
std::string Value_Of(const Parsed& p, const Line& l) {
  std::string_view raw(p.bytes->data() + l.value_begin, l.value_end - l.value_begin);
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  return p.Decode(raw);
}

// A value as written: enclosed in quotes when its blanks at either end, or
// quotes of its own at both ends, would otherwise be lost when reading.
std::string Quote_For_Writing(const std::string& value) {
  if (value.empty()) return value;
  const bool blank_end = Is_Blank(value.front()) || Is_Blank(value.back());
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (blank_end || quoted) return '"' + value + '"';
  return value;
}

// A file's encoding is told from its bytes at every read. A Windows-1252
// file whose only bytes that are no UTF-8 stood in the line just replaced
// would read as UTF-8 from now on, and every other value above 0x7F, as
// well as the value just written, would read as other text. Such a file
// gets a comment line at its top whose letters are no UTF-8 in Windows-1252,
// so that it keeps reading as what it is.
std::string Keep_Windows_1252(const Parsed& p, std::string out) {
  if (p.utf8 || !Is_Valid_Utf8(out)) return out;
  const bool above_ascii = std::any_of(
      out.begin(), out.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
  if (!above_ascii) return out;
  const std::string marker = *p.Encode("; Zeichensatz: Windows-1252 (äöüß)") + p.eol;
  out.insert(p.body, marker);
  return out;
}

// The whole file through the descriptor of its lock; false when it cannot
// be read or is too large to be a settings file.
bool Read_Locked(const File_Lock& lock, std::string& bytes) {
  bytes.clear();
  if (!lock.Readable() || static_cast<unsigned long long>(lock.Stat().st_size) > Profile_Max_Bytes)
    return false;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(lock.Fd(), buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
    if (bytes.size() > Profile_Max_Bytes) return false;
  }
}

// The file's bytes as a read finds them, under the shared lock as long as
// Default_Wait allows; false when there is no file to read. waited, where
// given, learns how long the read waited for the lock.
bool Read_Shared(const std::string& path, std::string& bytes,
                 std::chrono::milliseconds* waited = nullptr) {
  // Waits for a save that writes the file in place; one that keeps its lock
  // too long is not waited for any further.
  const File_Lock lock(path, File_Lock::Kind::Shared);
  if (waited != nullptr) *waited = lock.Waited();
  if (!lock.Exists() || (!lock.Ok() && lock.Error() != EWOULDBLOCK)) return false;
  return Read_Locked(lock, bytes);
}

// How often a write starts again because somebody else put another file
// under the name between the read and the save.
constexpr int Save_Attempts = 100;

}  // namespace

std::optional<std::string> Profile_Get_Text(const std::string& file_bytes,
                                            const std::string& section, const std::string& key) {
  const std::string k = Fold(Trim(key));
  if (k.empty()) return std::nullopt;
  const Parsed p = Parse(file_bytes);
  Section_Tracker in(Fold(Trim(section)));
  std::optional<std::string> value;
  For_Each_Line(p, [&](const Line& l) {
    if (in.In_Section(l) && l.kind == Line_Kind::Key && l.name == k) {
      value = Value_Of(p, l);
      return false;
    }
    return true;
  });
  return value;
}

std::optional<std::string> Profile_Set_Text(const std::string& file_bytes,
                                            const std::string& section, const std::string& key,
                                            const std::string& value_in) {
  const std::string value = value_in.substr(0, value_in.find('\0'));
  const std::string_view sec = Trim(section);
  const std::string_view k = Trim(key);
  if (k.empty() || k.front() == '[' || k.front() == ';' || k.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  if (Has_Line_Break(sec) || Has_Line_Break(k) || Has_Line_Break(value) ||
      sec.find('\0') != std::string_view::npos || k.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }

  const Parsed p = Parse(file_bytes);
  const std::string sec_folded = Fold(sec);
  const std::string key_folded = Fold(k);

  // One pass: the key's line (the first in a section of that name), the
  // line after which a new key goes (the last key line of the first such
  // section, or its section line), and the file's last line.
  Section_Tracker in(sec_folded);
  std::optional<Line> found;
  std::optional<Line> after;
  std::optional<Line> last;
  bool section_seen = false;
  bool in_first_section = false;
  For_Each_Line(p, [&](const Line& l) {
    const bool inside = in.In_Section(l);
    if (l.kind == Line_Kind::Section) {
      in_first_section = inside && !section_seen;
      if (in_first_section) {
        section_seen = true;
        after = l;
      }
    } else if (l.kind == Line_Kind::Key) {
      if (inside && !found && l.name == key_folded) found = l;
      if (in_first_section) after = l;
    }
    last = l;
    return true;
  });

  const auto enc_value = p.Encode(Quote_For_Writing(value));
  if (!enc_value) return std::nullopt;

  if (found) {
    const Line& l = *found;
    if (Value_Of(p, l) == value) return file_bytes;
    std::string line_text;
    if (l.has_equals) {
      // Keep the key as the file spells it, with its "=" and the blanks after it.
      std::size_t eq = file_bytes.find('=', l.begin);
      std::size_t keep = eq + 1;
      while (keep < l.content_end && Is_Blank(file_bytes[keep])) ++keep;
      line_text = file_bytes.substr(l.begin, keep - l.begin);
    } else {
      std::string_view text(file_bytes.data() + l.begin, l.content_end - l.begin);
      while (!text.empty() && Is_Blank(text.back())) text.remove_suffix(1);
      line_text = std::string(text) + "=";
    }
    line_text += *enc_value;
    return Keep_Windows_1252(
        p, file_bytes.substr(0, l.begin) + line_text + file_bytes.substr(l.content_end));
  }

  const auto enc_key = p.Encode(k);
  const auto enc_sec = p.Encode(sec);
  if (!enc_key || !enc_sec) return std::nullopt;
  const std::string new_line = *enc_key + "=" + *enc_value;

  // The first section of that name: the key goes after its last key line.
  if (after) {
    const Line& l = *after;
    std::string out = file_bytes.substr(0, l.end);
    out += Line_End_Missing(p, l);
    out += new_line + p.eol;
    out += file_bytes.substr(l.end);
    return Keep_Windows_1252(p, std::move(out));
  }

  std::string out = file_bytes;
  if (last) {
    out += Line_End_Missing(p, *last);
    if (last->kind != Line_Kind::Blank) out += p.eol;
  }
  out += "[" + *enc_sec + "]" + p.eol + new_line + p.eol;
  return Keep_Windows_1252(p, std::move(out));
}

std::optional<std::string> Profile_Read(const std::string& path, const std::string& section,
                                        const std::string& key) {
  std::string bytes;
  if (!Read_Shared(path, bytes)) return std::nullopt;
  return Profile_Get_Text(bytes, section, key);
}

bool Profile_Write(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value) {
  // A value the file already holds changes nothing, and needs no exclusive
  // lock: a process that keeps the lock for good then costs no failed save.
  // That read is part of the save's wait, not a wait of its own.
  Lock_Wait wait = File_Lock::Default_Wait(File_Lock::Kind::Exclusive);
  {
    std::string bytes;
    std::chrono::milliseconds waited{0};
    const bool read = Read_Shared(path, bytes, &waited);
    if (read && Profile_Set_Text(bytes, section, key, value) == bytes) return true;
    wait.limit -= std::min(waited, wait.limit);
  }
  // The file is read, changed and replaced under its lock, so that a save of
  // another window or instance in between loses nothing; a save of a program
  // that takes no lock (an editor) in between, by a rename or in place,
  // makes it start again from the read.
  for (int attempt = 0; attempt < Save_Attempts; ++attempt) {
    const File_Lock lock(path, File_Lock::Kind::Exclusive, wait);
    wait = File_Lock::Default_Wait(File_Lock::Kind::Exclusive);
    if (!lock.Ok()) return false;
    std::string bytes;
    if (lock.Exists() && !Read_Locked(lock, bytes)) return false;
    const auto updated = Profile_Set_Text(bytes, section, key, value);
    if (!updated) return false;
    if (lock.Exists() && *updated == bytes) return true;
    // Past this size no read would find any key in it again.
    if (updated->size() > Profile_Max_Bytes) return false;
    const int error = Replace_File_Contents(lock, *updated, &bytes);
    if (error == 0) return true;
    if (error != ESTALE) return false;
  }
  return false;
}
