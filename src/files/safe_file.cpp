#include "files/safe_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "files/disk_room.h"
#include "files/file_access.h"
#include "files/files.h"

namespace {

bool No_Write_Bit(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A write beyond the file-size limit ends the process with SIGXFSZ unless
// the signal is ignored; ignored, the write fails with EFBIG like any other
// refused write. While a replacement is open the signal is ignored (unless
// the program has a handler of its own for it).
std::mutex signal_mutex;
int signal_holders = 0;
bool signal_was_default = false;

void Hold_File_Size_Signal() {
  const std::lock_guard<std::mutex> lock(signal_mutex);
  if (signal_holders++ > 0) return;
  struct sigaction current {};
  signal_was_default = false;
  if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  signal_was_default = ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

void Release_File_Size_Signal() {
  const std::lock_guard<std::mutex> lock(signal_mutex);
  if (--signal_holders > 0 || !signal_was_default) return;
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigemptyset(&deflt.sa_mask);
  ::sigaction(SIGXFSZ, &deflt, nullptr);
  signal_was_default = false;
}

// Where no new file can be made beside the target, though the target
// itself may be written; EEXIST where every temporary name tried was taken
// (by somebody else, in a shared folder).
bool Creation_Refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EEXIST;
}

// Where the system refuses to rename over the target, though it may be
// written: a sticky folder, a file mounted on its own, another file system;
// or no temporary name could be had for the rename.
bool Rename_Refused(int error) {
  return error == EACCES || error == EPERM || error == EBUSY || error == EXDEV || error == EEXIST;
}

// 0 or the error; written counts the bytes that went in.
int Write_All(int fd, std::string_view bytes, off_t at, std::size_t* written = nullptr) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
    if (written != nullptr) *written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Cuts a file back to the size it had; a failure here is not the save's
// error, which is already known.
void Cut_Back(int fd, off_t size) { [[maybe_unused]] const int ignored = ::ftruncate(fd, size); }

// Makes a rename durable; a failure here loses nothing. The folder's own
// descriptor is only a place (O_PATH), which cannot be flushed.
void Sync_Folder(int dir) {
  const Unique_Fd folder(Open_Retrying(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) ::fsync(folder.Get());
}

// --- Extended attributes -------------------------------------------------

constexpr const char* Acl_Attribute = "system.posix_acl_access";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Reads what list or get (flistxattr or fgetxattr) give; a size that changed
// in between is read again.
template <typename Read>
bool Read_Sized(Read read, std::string& out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t n = read(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Every extended attribute of a file, sorted by name; false when one cannot
// be read (user.* needs read permission). A file system without attributes
// has none.
bool Fd_Attributes(int fd, Attributes& out) {
  out.clear();
  std::string names;
  if (!Read_Sized(
          [&](void* p, std::size_t n) { return ::flistxattr(fd, static_cast<char*>(p), n); },
          names)) {
    return errno == ENOTSUP;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    if (name.empty()) continue;
    std::string value;
    if (!Read_Sized([&](void* p, std::size_t n) { return ::fgetxattr(fd, name.c_str(), p, n); },
                    value)) {
      if (errno == ENODATA) continue;  // removed in between
      return false;
    }
    out.emplace_back(name, std::move(value));
  }
  std::sort(out.begin(), out.end());
  return true;
}

const std::string* Find_Attribute(const Attributes& attributes, std::string_view name) {
  for (const auto& [n, v] : attributes) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Gives the file exactly these attributes: those it got that the old file
// lacks (an ACL inherited from the folder's default ACL) go, the others are
// set unless they already hold the value (a security label).
bool Set_Attributes(int fd, const Attributes& wanted) {
  Attributes has;
  if (!Fd_Attributes(fd, has)) return false;
  for (const auto& [name, value] : has) {
    if (Find_Attribute(wanted, name) == nullptr && ::fremovexattr(fd, name.c_str()) != 0) {
      return false;
    }
  }
  for (const auto& [name, value] : wanted) {
    const std::string* now = Find_Attribute(has, name);
    if (now != nullptr && *now == value) continue;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return Fd_Attributes(fd, has) && has == wanted;
}

// Replace_File_Contents on a file prepared either way.
int Replace_Whole(Safe_File& file, const std::string& bytes) {
  if (file.Ok() && file.Write(bytes.data(), bytes.size())) file.Commit();
  return file.Error();
}

}  // namespace

Safe_File::Safe_File(const std::string& path, Temp temp) : path_(path), temp_kind_(temp) {
  File_Place place;
  // What is examined is what the name was followed to: a link put in its
  // place since is met by the lock, under the rule for links.
  if (const int e = Locate(path, place); e != 0) {
    Fail(e);
    return;
  }
  Fail(Examine(place, place.exists, place.st));
  if (!Ok()) return;
  Hold_File_Size_Signal();
  holds_signal_ = true;
}

Safe_File::Safe_File(const File_Lock& lock, Temp temp) : temp_kind_(temp), lock_(&lock) {
  if (!lock.Ok()) {
    Fail(lock.Error());
    return;
  }
  Fail(Examine(lock.Place(), lock.Exists(), lock.Stat()));
  if (!Ok()) return;
  Hold_File_Size_Signal();
  holds_signal_ = true;
}

// What Commit() would refuse, so that a caller can say so before it writes
// anything: 0 or the error.
int Safe_File::Examine(const File_Place& place, bool exists, const struct stat& st) const {
  const int dir = place.dir.Get();
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // The kernel's "files" report as regular ones, and writing one changes
    // the running system.
    if (!S_ISREG(st.st_mode) || On_Kernel_File_System(place, st)) return Safe_File_Not_Regular;
    // Renaming over a file needs only the folder's permission, and root may
    // write any file: a file without a write bit is kept by its owner on
    // purpose.
    if (No_Write_Bit(st)) return EACCES;
    if (::faccessat(dir, place.base.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  }
  struct stat dir_st {};
  if (::fstat(dir, &dir_st) != 0) return errno;
  if (!S_ISDIR(dir_st.st_mode)) return ENOTDIR;
  // An existing file is written in place where no new one can be made.
  if (!exists) {
    if (On_Kernel_File_System(dir)) return Safe_File_Not_Regular;
    if (No_Write_Bit(dir_st)) return EACCES;
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  }
  return 0;
}

Safe_File::~Safe_File() {
  if (holds_signal_) Release_File_Size_Signal();
}

bool Safe_File::Write(const void* data, std::size_t count) {
  if (!Ok()) return false;
  try {
    contents_.append(static_cast<const char*>(data), count);
  } catch (const std::bad_alloc&) {
    Fail(ENOMEM);
  } catch (const std::length_error&) {
    Fail(ENOMEM);
  }
  return Ok();
}

bool Safe_File::Commit() {
  if (committed_) return true;
  if (!Ok()) return false;
  std::optional<File_Lock> own;
  const File_Lock* lock = lock_;
  if (lock == nullptr) lock = &own.emplace(path_, File_Lock::Kind::Exclusive);
  if (!lock->Ok()) return Fail(lock->Error());
  if (own) {
    // The name may lead elsewhere by now: what is refused is looked at
    // again where it leads.
    if (const int e = Examine(lock->Place(), lock->Exists(), lock->Stat()); e != 0) return Fail(e);
  }
  // Nothing replaces a file that somebody else made or saved meanwhile.
  committed_ = lock->Exists() ? Replace(*lock) : Create(*lock);
  return committed_;
}

bool Safe_File::Replace(const File_Lock& lock) {
  const struct stat& old = lock.Stat();
  const File_Place& place = lock.Place();
  // Looked at again: the file may have changed since it was examined.
  if (No_Write_Bit(old)) return Fail(EACCES);
  if (!lock.Writable()) return Fail(lock.Write_Error() != 0 ? lock.Write_Error() : EACCES);
  struct stat dir_st {};
  if (::fstat(place.dir.Get(), &dir_st) != 0) return Fail(errno);
  // A file with other names keeps them only when written in place.
  if (old.st_nlink == 1 && !No_Write_Bit(dir_st)) {
    Temp_File temp;
    const int opened = temp.Open(place.dir.Get(), place.base, old.st_mode & 0777, temp_kind_);
    if (opened != 0 && !Creation_Refused(opened)) return Fail(opened);
    if (opened == 0 && Carry_Over(temp.Fd(), lock.Fd(), old)) {
      if (!Write_To(temp)) return false;
      const int placed = temp.Put_In_Place_Of(place.base, old,
                                              [&] { return Old_Contents_As_Expected(lock.Fd()); });
      if (placed == 0) {
        Sync_Folder(place.dir.Get());
        return true;
      }
      if (!Rename_Refused(placed)) return Fail(placed);
    }
  }
  return Write_In_Place(lock);
}

bool Safe_File::Create(const File_Lock& lock) {
  const File_Place& place = lock.Place();
  Temp_File temp;
  if (const int e = temp.Open(place.dir.Get(), place.base, 0666, temp_kind_); e != 0) {
    return Fail(e);
  }
  if (!Write_To(temp)) return false;
  if (const int e = temp.Put_In_Place(place.base); e != 0) {
    // Somebody else made the file meanwhile.
    return Fail(e == EEXIST ? ESTALE : e);
  }
  Sync_Folder(place.dir.Get());
  return true;
}

// Writes the contents into the new file and flushes them; fsync reports the
// write errors.
bool Safe_File::Write_To(Temp_File& temp) {
  if (const int e = Write_All(temp.Fd(), contents_, 0); e != 0) return Fail(e);
  if (::fsync(temp.Fd()) != 0) return Fail(errno);
  return true;
}

// Makes the new file the old one's equal for everyone who uses it, before
// the contents go in (so that the system's rules for a written file apply
// as to a write in place); false where this user cannot, and the file is
// then to be written in place.
bool Safe_File::Carry_Over(int fd, int old_fd, const struct stat& old) {
  Attributes attributes;
  if (!Fd_Attributes(old_fd, attributes)) return false;
  struct stat now {};
  if (::fstat(fd, &now) != 0) return false;
  // Root may keep the owner; anyone else may give the file a group of their
  // own, and owns it.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    return false;
  }
  // After the owner, which may clear set-id bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return false;
  if (!Set_Attributes(fd, attributes)) return false;
  // The system may have dropped a set-id bit it did not allow.
  if (::fstat(fd, &now) != 0 || now.st_gid != old.st_gid ||
      (now.st_mode & 07777) != (old.st_mode & 07777)) {
    return false;
  }
  const std::string* acl = Find_Attribute(attributes, Acl_Attribute);
  return now.st_uid == old.st_uid ||
         (now.st_uid == ::geteuid() &&
          Owner_Change_Keeps_Access(old, acl != nullptr ? std::string_view(*acl) : ""));
}

// Writes the new contents into the locked file itself, so that a full disk
// or the file-size limit fails before any byte of the old contents changes:
// the size is checked against the limit (pwrite checks it at every offset,
// fallocate only beyond the file's present size), the space is reserved
// (on a file system that copies on write, found free), and where the file
// system cannot reserve it, the part beyond the old end is written and
// flushed first and cut off again when that fails. Only then are the old
// contents overwritten.
bool Safe_File::Write_In_Place(const File_Lock& lock) {
  const int fd = lock.Fd();
  const off_t size = static_cast<off_t>(contents_.size());
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return Fail(EFBIG);
  }
  // What may take time (a flush of the disk) goes before the last look.
  if (const int e = Room_To_Overwrite(fd, size); e != 0) return Fail(e);
  // No save of this program changes the file while the lock is held; a
  // program that takes no lock may have: replaced it, and a write into the
  // file it replaced would be lost, or written it in place since it was
  // read, and its text would be overwritten. From this look on, only what
  // cannot go before it comes before the first byte is written.
  struct stat st {};
  if (Stat_At(lock.Place(), st) != 0 || !Unchanged(st, lock.Stat()) ||
      !Old_Contents_As_Expected(fd)) {
    return Fail(ESTALE);
  }
  const off_t old_size = st.st_size;
  bool reserved = false;
  if (size > 0) {
    int r;
    // The file keeps its size until the new contents reach past it, so
    // that a kill before then leaves it as it was.
    while ((r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR) {
    }
    reserved = r == 0;
    // A file system that cannot reserve space says so in one of these ways.
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      Fail(errno);
      // A reservation that failed half way may hold blocks past the end.
      Cut_Back(fd, old_size);
      return false;
    }
  }
  const std::string_view all(contents_);
  // The bytes that go where the old contents are.
  const std::size_t kept = static_cast<std::size_t>(std::min(size, old_size));
  // Where the space is reserved, the file is written from its start: a
  // kill leaves the old contents partly overwritten, never followed by
  // part of the new end as well.
  if (size > old_size && !reserved) {
    int e = Write_All(fd, all.substr(kept), old_size);
    // The flush reports what a file system that allocates late (NFS) or a
    // failing device could not store.
    if (e == 0 && ::fdatasync(fd) != 0) e = errno;
    if (e != 0) {
      Cut_Back(fd, old_size);
      return Fail(e);
    }
  }
  std::size_t written = 0;
  const int e = Write_All(fd, reserved ? all : all.substr(0, kept), 0, &written);
  old_changed_ = written > 0;
  if (e != 0) {
    // Nothing of the old contents changed yet: the file is as it was.
    if (!old_changed_) Cut_Back(fd, old_size);
    return Fail(e);
  }
  // A file that grew has its size already; cutting it would only ask a
  // file system that copies on write for room it need not give.
  if (size < old_size && ::ftruncate(fd, size) != 0) return Fail(errno);
  old_changed_ = old_changed_ || size != old_size;
  if (::fsync(fd) != 0) return Fail(errno);
  return true;
}

int Replace_File_Contents(const std::string& path, const std::string& bytes, Safe_File::Temp temp) {
  Safe_File file(path, temp);
  return Replace_Whole(file, bytes);
}

int Replace_File_Contents(const File_Lock& lock, const std::string& bytes,
                          const std::string* read_before) {
  Safe_File file(lock);
  if (read_before != nullptr) file.Expect_Old_Contents(*read_before);
  return Replace_Whole(file, bytes);
}

// Whether the open old file holds what the caller read from it, if it said.
bool Safe_File::Old_Contents_As_Expected(int fd) const {
  if (!expected_old_) return true;
  const std::string_view expected = *expected_old_;
  char buffer[65536];
  for (std::size_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == expected.size();
    const auto got = static_cast<std::size_t>(n);
    if (got > expected.size() - at || expected.compare(at, got, buffer, got) != 0) return false;
    at += got;
  }
}

std::string Save_Error_Text(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "Ordner nicht vorhanden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "Datenträger voll";
    case EFBIG: return "Datei zu groß für den Datenträger";
    case EROFS: return "Datenträger ist schreibgeschützt";
    case EISDIR: return "ein Ordner trägt diesen Namen";
    case ENAMETOOLONG: return "Name zu lang";
    case EWOULDBLOCK: return "von einem anderen Vorgang gesperrt";
    case Safe_File_Not_Regular: return "keine gewöhnliche Datei";
    case ESTALE: return "die Datei wurde währenddessen von einem anderen Programm geändert";
    case EEXIST: return "kein freier Name für die neue Datei";
    case EIO: return "Ein-/Ausgabefehler des Datenträgers";
    default: return "Systemfehler " + std::to_string(error) + ": " + std::strerror(error);
  }
}
