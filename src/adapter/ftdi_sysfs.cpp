// FTDI adapters as the Linux kernel shows them in sysfs: every USB device is
// a folder below bus/usb/devices (named after its bus and port chain, such
// as "1-1.4"), its interfaces are sub-folders named "<device>:<config>.<n>",
// and a serial interface bound to ftdi_sio holds a folder named after its
// terminal (ttyUSB0).
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include "adapter/ftdi.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

// No attribute the layer reads is anywhere near this long; anything longer
// is not what it claims to be.
constexpr std::size_t Attribute_Max = 1024;
// modules.dep of a distribution kernel is about 1 MB.
constexpr std::size_t Module_List_Max = 16u * 1024u * 1024u;
// More interfaces than letters do not exist on any FTDI chip.
constexpr std::size_t Max_Interfaces = 26;

std::string Read_Bounded(const fs::path& path, std::size_t max) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data(max, '\0');
  in.read(data.data(), static_cast<std::streamsize>(max));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

// A sysfs attribute: its text without the line end the kernel appends.
std::string Attribute(const fs::path& path) {
  std::string text = Read_Bounded(path, Attribute_Max);
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string Trimmed(std::string text) {
  const auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && blank(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

std::vector<std::string> Entry_Names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), Natural_Less);
  return names;
}

bool Is_Dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// "ttyUSB0": the kernel's terminal names are letters, digits and "_".
bool Is_Tty_Name(const std::string& name) {
  if (name.size() <= 3 || name.size() > 32 || name.compare(0, 3, "tty") != 0) return false;
  return std::all_of(name.begin() + 3, name.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_';
  });
}

// The terminal of an interface: a folder named after it, directly inside
// the interface (usb-serial drivers) or inside its "tty" folder (class
// drivers).
std::string Tty_Of(const fs::path& interface_dir) {
  for (const fs::path& dir : {interface_dir, interface_dir / "tty"}) {
    for (const std::string& name : Entry_Names(dir)) {
      if (Is_Tty_Name(name) && Is_Dir(dir / name)) return "/dev/" + name;
    }
  }
  return {};
}

struct Found_Device {
  fs::path device_dir;
  std::string interface_name;  // empty: the device shows no interface
  std::string description;
};

class Sysfs_Ftdi : public Ftdi_Library {
 public:
  Sysfs_Ftdi(std::string sysfs_root, std::string modules_root, std::string kernel_release)
      : root_(std::move(sysfs_root)),
        modules_root_(std::move(modules_root)),
        release_(std::move(kernel_release)) {
    if (release_.empty()) {
      utsname u{};
      if (uname(&u) == 0) release_ = u.release;
    }
  }

  bool Driver_Installed() override {
    for (const char* p :
         {"module/ftdi_sio", "bus/usb-serial/drivers/ftdi_sio", "bus/usb/drivers/ftdi_sio"}) {
      if (Is_Dir(root_ / p)) return true;
    }
    // Built but not loaded: it loads when the first adapter is plugged in.
    if (release_.empty() || release_.find('/') != std::string::npos) return false;
    const fs::path dir = modules_root_ / release_;
    return Lists_Module(dir / "modules.dep") || Lists_Module(dir / "modules.builtin");
  }

  std::int32_t Device_Count(std::uint32_t& count) override {
    count = static_cast<std::uint32_t>(Devices().size());
    return FT_OK;
  }

  std::int32_t Device_Description(std::uint32_t index, std::string& description) override {
    const std::vector<Found_Device> devices = Devices();
    if (index >= devices.size()) return FT_DEVICE_NOT_FOUND;
    description = devices[index].description;
    return FT_OK;
  }

  std::int32_t Open_By_Description(const std::string& description, std::uint32_t& handle) override {
    for (const Found_Device& d : Devices()) {
      if (d.description != description) continue;
      if (++next_handle_ == 0) ++next_handle_;
      open_[next_handle_] = d;
      handle = next_handle_;
      return FT_OK;
    }
    return FT_DEVICE_NOT_FOUND;
  }

  std::int32_t Com_Port(std::uint32_t handle, std::string& port) override {
    const auto it = open_.find(handle);
    if (it == open_.end()) return FT_INVALID_HANDLE;
    // Asked afresh: the terminal comes and goes with the driver binding.
    if (!Is_Dir(it->second.device_dir)) return FT_DEVICE_NOT_FOUND;
    port = it->second.interface_name.empty()
               ? std::string()
               : Tty_Of(it->second.device_dir / it->second.interface_name);
    return FT_OK;
  }

  std::int32_t Close(std::uint32_t handle) override {
    return open_.erase(handle) != 0 ? FT_OK : FT_INVALID_HANDLE;
  }

  std::int32_t Driver_Version(std::uint32_t handle, std::uint32_t& version) override {
    if (open_.find(handle) == open_.end()) return FT_INVALID_HANDLE;
    // Drivers inside the kernel carry the kernel's version; only a driver
    // built apart from it states one of its own.
    const std::string own = Trimmed(Attribute(root_ / "module/ftdi_sio/version"));
    version = Ftdi_Version_From_Text(own.empty() ? release_ : own);
    return FT_OK;
  }

  std::int32_t Library_Version(std::uint32_t& version) override {
    version = Ftdi_Layer_Version;
    return FT_OK;
  }

 private:
  // modules.dep lines begin "kernel/drivers/usb/serial/ftdi_sio.ko.xz:",
  // modules.builtin lines are the path alone.
  static bool Lists_Module(const fs::path& list) {
    const std::string text = Read_Bounded(list, Module_List_Max);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      line = line.substr(0, line.find(':'));
      const std::size_t slash = line.rfind('/');
      const std::string file = slash == std::string::npos ? line : line.substr(slash + 1);
      if (file.compare(0, 11, "ftdi_sio.ko") == 0) return true;
      start = end + 1;
    }
    return false;
  }

  std::vector<Found_Device> Devices() const {
    std::vector<Found_Device> found;
    const fs::path bus = root_ / "bus/usb/devices";
    for (const std::string& name : Entry_Names(bus)) {
      if (name.find(':') != std::string::npos) continue;  // an interface
      const fs::path dir = bus / name;
      if (Trimmed(Attribute(dir / "idVendor")) != "0403") continue;
      std::string product = Attribute(dir / "product");
      // The kernel hands the product string on as UTF-8; anything else is
      // taken byte by byte.
      if (!Is_Valid_Utf8(product)) product = Cp1252_To_Utf8(product);

      std::vector<std::pair<unsigned long, std::string>> interfaces;
      for (const std::string& entry : Entry_Names(dir)) {
        if (entry.size() <= name.size() + 1 || entry.compare(0, name.size() + 1, name + ":") != 0)
          continue;
        if (!Is_Dir(dir / entry)) continue;
        const std::string number = Trimmed(Attribute(dir / entry / "bInterfaceNumber"));
        unsigned long n = interfaces.size();
        if (!number.empty() && number.size() <= 2 &&
            std::all_of(number.begin(), number.end(), [](char ch) {
              return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
            })) {
          n = std::stoul(number, nullptr, 16);
        }
        interfaces.emplace_back(n, entry);
      }
      std::stable_sort(interfaces.begin(), interfaces.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      if (interfaces.size() > Max_Interfaces) interfaces.resize(Max_Interfaces);

      if (interfaces.empty()) {
        found.push_back({dir, {}, product});
      } else if (interfaces.size() == 1) {
        found.push_back({dir, interfaces[0].second, product});
      } else {
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
          found.push_back({dir, interfaces[i].second,
                           product + " " + static_cast<char>('A' + static_cast<int>(i))});
        }
      }
    }
    return found;
  }

  fs::path root_;
  fs::path modules_root_;
  std::string release_;
  std::map<std::uint32_t, Found_Device> open_;
  std::uint32_t next_handle_ = 0;
};

}  // namespace

std::unique_ptr<Ftdi_Library> Make_Sysfs_Ftdi(const std::string& sysfs_root,
                                              const std::string& modules_root,
                                              const std::string& kernel_release) {
  return std::make_unique<Sysfs_Ftdi>(sysfs_root, modules_root, kernel_release);
}
