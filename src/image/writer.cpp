// Save_Data_File and Byte_To_Hex.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/clock.h"
#include "core/window.h"
#include "image/image_files.h"

namespace {

// The window gets a round of its messages about 25 times a second during a
// long save; the clock is looked at every few KiB, not per byte.
constexpr double Event_Interval = 0.04;
constexpr std::int64_t Event_Check_Bytes = 4096;
// Output is handed to the system in pieces of this size.
constexpr std::size_t Flush_Size = 1 << 20;

constexpr char Hex_Digits[] = "0123456789ABCDEF";

std::string Hex_Text(std::int64_t value) {
  // A negative value as its 32-bit two's complement, like every other
  // address display of the program.
  char text[24];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
  return text;
}

void Put_Byte(std::string& out, unsigned value) {
  out.push_back(Hex_Digits[(value >> 4) & 0xF]);
  out.push_back(Hex_Digits[value & 0xF]);
}

// Why a file could not be written, for the user.
std::string Reason_Text(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "Ordner nicht vorhanden";
    case EACCES:
    case EPERM:
      return "keine Berechtigung";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "Datentr\xC3\xA4ger voll";
    case EFBIG:
      return "Datei zu gro\xC3\x9F f\xC3\xBCr den Datentr\xC3\xA4ger";
    case EROFS:
      return "Datentr\xC3\xA4ger ist schreibgesch\xC3\xBCtzt";
    case EISDIR:
      return "ein Ordner tr\xC3\xA4gt diesen Namen";
    case ENAMETOOLONG:
      return "Name zu lang";
    default:
      return "Systemfehler " + std::to_string(error) + ": " + std::strerror(error);
  }
}

// A file that replaces its target only when it has been written completely:
// it is written beside the target under a temporary name, flushed to the
// disk and then renamed over the target. Until Commit succeeds the target is
// untouched; a file that is not committed is removed.
class Replacement_File {
 public:
  explicit Replacement_File(const std::string& path) : target_(path) {
    // Replace the file a symbolic link points to, not the link.
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    }
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      error_ = EISDIR;
      return;
    }
    // Renaming over a file needs only the folder's permission; a file the
    // user has made read-only stays as it is, as it would for a write in
    // place.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      error_ = errno;
      return;
    }
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      temp_ = dir + (slash == std::string::npos ? "/" : "") + ".ost-save-" +
              std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".tmp";
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST && errno != EINTR) break;
    }
    if (fd_ < 0) {
      error_ = errno;
      temp_.clear();
      return;
    }
    if (exists) {
      // The new file keeps the permissions and, where allowed, the owner of
      // the one it replaces.
      ::fchmod(fd_, st.st_mode & 07777);
      if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Not allowed for other users' files: the file then belongs to us.
      }
    }
  }

  ~Replacement_File() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  }

  Replacement_File(const Replacement_File&) = delete;
  Replacement_File& operator=(const Replacement_File&) = delete;

  bool Ok() const { return error_ == 0; }
  int Error() const { return error_; }

  bool Write(const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    while (error_ == 0 && count > 0) {
      const ssize_t n = ::write(fd_, p, count);
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      if (n == 0) {
        error_ = EIO;
        break;
      }
      p += n;
      count -= static_cast<std::size_t>(n);
    }
    return error_ == 0;
  }

  bool Commit() {
    if (error_ != 0) return false;
    if (::fsync(fd_) != 0) {
      error_ = errno;
      return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      error_ = errno;
      return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    committed_ = true;
    // Make the rename itself durable; a failure here loses nothing.
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return true;
  }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

// Lets the window process its messages now and then during a save.
class Pacer {
 public:
  Pacer(Context& c, std::int64_t length) : c_(c), length_(length), last_(c.clock.Seconds()) {}
  void Tick(std::int64_t done) {
    const double now = c_.clock.Seconds();
    if (now - last_ < Event_Interval) return;
    last_ = now;
    c_.w.Set_Progress(static_cast<int>(done * 100 / length_));
    c_.w.Process_Events();
  }

 private:
  Context& c_;
  std::int64_t length_;
  double last_;
};

enum class Format { Binary, Intel_Hex, Unknown };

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

bool Write_Binary(Context& c, Replacement_File& file, std::int64_t start, std::int64_t length) {
  Pacer pacer(c, length);
  const std::uint8_t* image = c.s.Image_Buffer.data();
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t n = std::min<std::int64_t>(Event_Check_Bytes * 16, length - done);
    if (!file.Write(image + start + done, static_cast<std::size_t>(n))) return false;
    done += n;
    pacer.Tick(done);
  }
  return true;
}

bool Write_Intel_Hex(Context& c, Replacement_File& file, std::int64_t start, std::int64_t length) {
  Pacer pacer(c, length);
  const std::vector<std::uint8_t>& image = c.s.Image_Buffer;
  const std::int64_t last = start + length - 1;
  std::string out;
  out.reserve(Flush_Size + 64);
  std::int64_t highest_upper = 0;
  for (std::int64_t a = start; a <= last; a += 16) {
    if ((a - start) % Event_Check_Bytes == 0) pacer.Tick(a - start);
    const std::int64_t upper = a >> 16;
    if (upper > highest_upper) {
      const unsigned high = static_cast<unsigned>(upper >> 8) & 0xFF;
      const unsigned low = static_cast<unsigned>(upper) & 0xFF;
      out += ":02000004";
      Put_Byte(out, high);
      Put_Byte(out, low);
      Put_Byte(out, (256 - ((6 + high + low) % 256)) & 0xFF);
      out += "\r\n";
      highest_upper = upper;
    }
    const unsigned high = static_cast<unsigned>(a >> 8) & 0xFF;
    const unsigned low = static_cast<unsigned>(a) & 0xFF;
    // Every record carries 16 bytes, also past the end of the range, except
    // one that would reach beyond the image: it ends with the image.
    const unsigned count = static_cast<unsigned>(std::min<std::int64_t>(16, Image_Buffer_Last - a + 1));
    out.push_back(':');
    Put_Byte(out, count);
    Put_Byte(out, high);
    Put_Byte(out, low);
    out += "00";
    unsigned sum = 0;
    for (unsigned k = 0; k < count; ++k) {
      const unsigned byte = image[static_cast<std::size_t>(a + k)];
      Put_Byte(out, byte);
      sum -= byte;
    }
    sum -= count + high + low;
    Put_Byte(out, sum & 0xFF);
    out += "\r\n";
    if (out.size() >= Flush_Size) {
      if (!file.Write(out.data(), out.size())) return false;
      out.clear();
    }
  }
  out += ":00000001FF";
  return file.Write(out.data(), out.size());
}

void Finish(Context& c, const std::string& status) {
  c.w.Set_Text(Ctl::LAB_Status, status);
  c.w.Set_Progress(0);
  c.w.Set_Visible(Ctl::ProgressBar1, false);
}

}  // namespace

std::string Byte_To_Hex(std::int16_t value) {
  const unsigned v = static_cast<unsigned>(static_cast<std::uint16_t>(value)) & 0xFF;
  std::string text;
  Put_Byte(text, v);
  return text;
}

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
  const std::int64_t count = length > 0 ? length : 0;
  const std::int64_t last = first + count - 1;
  if (first < 0 || (count > 0 && last > Image_Buffer_Last)) {
    c.w.Message_Box("Der Bereich 0x" + Hex_Text(first) + " bis 0x" + Hex_Text(last) +
                        " liegt au\xC3\x9F" "erhalb des Speicherabbilds (0x0 bis 0x" +
                        Hex_Text(Image_Buffer_Last) + "). Die Datei '" + path +
                        "' wurde nicht gespeichert.",
                    Msg_Buttons::Ok, Msg_Icon::Critical, "Fehler");
    Finish(c, "Datei nicht gespeichert!");
    return 0;
  }

  Replacement_File file(path);
  bool written = file.Ok();
  if (written) {
    written = format == Format::Binary ? Write_Binary(c, file, first, count)
                                       : Write_Intel_Hex(c, file, first, count);
  }
  if (written) written = file.Commit();
  if (!written) {
    c.w.Message_Box("Die Datei '" + path + "' konnte nicht gespeichert werden (" +
                        Reason_Text(file.Error()) +
                        "). Eine vorhandene Datei dieses Namens bleibt unver\xC3\xA4ndert.",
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
