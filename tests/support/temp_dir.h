// A fresh folder below the system's temporary folder, removed with all it
// holds when the object goes, also where a test took the owner's rights away.
#pragma once

#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A folder in memory for Temp_Dir where the system has one (/dev/shm), for
// tests of what saves at the same moment do to each other: there a save
// costs no flush and a write waits for none, so that another program's large
// write to the disk can neither stretch a test's hundreds of saves into
// minutes nor hold up one process's write while another saves. Empty where
// there is none: the system's temporary folder.
inline std::string Memory_Folder() {
  struct statfs fs {};
  constexpr long Tmpfs = 0x01021994;
  return ::statfs("/dev/shm", &fs) == 0 && fs.f_type == Tmpfs && ::access("/dev/shm", W_OK) == 0
             ? "/dev/shm"
             : "";
}

class Temp_Dir {
 public:
  // The folder's name is the prefix followed by six random characters; the
  // prefix carries its own separator ("ost-image-").
  explicit Temp_Dir(const std::string& prefix) : path(Make(prefix, {})) {}
  // Below base instead, where it is given.
  Temp_Dir(const std::string& prefix, const std::string& base) : path(Make(prefix, base)) {}
  ~Temp_Dir() { Remove(); }
  Temp_Dir(const Temp_Dir&) = delete;
  Temp_Dir& operator=(const Temp_Dir&) = delete;

  // A name inside the folder.
  std::string File(const std::string& name) const { return path + "/" + name; }

  const std::string path;

 private:
  static std::string Make(const std::string& prefix, const std::string& base) {
    const std::filesystem::path below =
        base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
    std::string name = (below / (prefix + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + name);
    return name;
  }

  // remove_all cannot enter a folder its owner may not read or search, nor
  // delete from one it may not write: give every folder those rights back
  // first. Links are not followed, so nothing outside is touched.
  void Remove() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path, ec);
  }
};
