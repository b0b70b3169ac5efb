// An FTDI library for tests: a list of attached devices, statuses the test
// sets per operation, and a log of every call in order.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapter/ftdi.h"
#include "adapter/usb_search.h"

class Fake_Ftdi : public Ftdi_Library {
 public:
  struct Device {
    std::string description;
    std::string port;  // empty: no serial port
  };

  bool installed = true;
  std::vector<Device> devices;
  // A status other than FT_OK makes that operation fail: "count", "desc",
  // "open", "port", "close", "driver", "library".
  std::map<std::string, std::int32_t> fail;
  std::uint32_t driver_version = 0x020812;
  std::uint32_t library_version = 0x030115;

  // "count", "desc 1", "open FT232R", "driver 101", "library", "port 101",
  // "close 101".
  std::vector<std::string> calls;
  std::vector<std::uint32_t> open_handles;

  // Handles are 101, 102, ... by device position, so a test can tell them
  // from the 0 that a module holds before its first open.
  static std::uint32_t Handle_Of(std::size_t index) {
    return static_cast<std::uint32_t>(101 + index);
  }

  bool Driver_Installed() override {
    calls.push_back("installed");
    return installed;
  }
  std::int32_t Device_Count(std::uint32_t& count) override {
    calls.push_back("count");
    if (const auto s = Failing("count")) return s;
    count = static_cast<std::uint32_t>(devices.size());
    return FT_OK;
  }
  std::int32_t Device_Description(std::uint32_t index, std::string& description) override {
    calls.push_back("desc " + std::to_string(index));
    if (const auto s = Failing("desc")) return s;
    if (index >= devices.size()) return FT_DEVICE_NOT_FOUND;
    description = devices[index].description;
    return FT_OK;
  }
  std::int32_t Open_By_Description(const std::string& description, std::uint32_t& handle) override {
    calls.push_back("open " + description);
    if (const auto s = Failing("open")) return s;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].description == description) {
        handle = Handle_Of(i);
        open_handles.push_back(handle);
        return FT_OK;
      }
    }
    return FT_DEVICE_NOT_FOUND;
  }
  std::int32_t Com_Port(std::uint32_t handle, std::string& port) override {
    const std::int32_t s = On_Handle("port", handle);
    if (s == FT_OK) port = devices[handle - 101].port;
    return s;
  }
  std::int32_t Close(std::uint32_t handle) override {
    calls.push_back("close " + std::to_string(handle));
    if (const auto s = Failing("close")) return s;
    for (auto it = open_handles.begin(); it != open_handles.end(); ++it) {
      if (*it == handle) {
        open_handles.erase(it);
        return FT_OK;
      }
    }
    return FT_INVALID_HANDLE;
  }
  std::int32_t Driver_Version(std::uint32_t handle, std::uint32_t& version) override {
    const std::int32_t s = On_Handle("driver", handle);
    if (s == FT_OK) version = driver_version;
    return s;
  }
  std::int32_t Library_Version(std::uint32_t& version) override {
    calls.push_back("library");
    if (const auto s = Failing("library")) return s;
    version = library_version;
    return FT_OK;
  }

 private:
  std::int32_t Failing(const std::string& op) const {
    const auto it = fail.find(op);
    return it == fail.end() ? FT_OK : it->second;
  }
  // A call that needs an open handle, logged as "op handle": the status the
  // test set comes first, then the handle's.
  std::int32_t On_Handle(const std::string& op, std::uint32_t handle) {
    calls.push_back(op + " " + std::to_string(handle));
    if (const auto s = Failing(op)) return s;
    return Is_Open(handle) ? FT_OK : FT_INVALID_HANDLE;
  }
  bool Is_Open(std::uint32_t handle) const {
    for (const auto h : open_handles) {
      if (h == handle) return handle >= 101 && handle - 101 < devices.size();
    }
    return false;
  }
};

// The choice dialog for tests: records what it was shown and answers with
// "Ok" on a chosen text, or with the close box.
class Fake_Adapter_Dialog : public Adapter_Choice_Dialog {
 public:
  // The text the user leaves in the box before "Ok"; nothing: the close box.
  std::optional<std::string> answer;
  // Runs while the dialog is open, before the answer.
  std::function<void()> while_open;

  std::vector<std::vector<std::string>> shown;

  void Show_Modal(const std::vector<std::string>& entries,
                  const std::function<void(const std::string& text)>& ok) override {
    shown.push_back(entries);
    if (while_open) while_open();
    if (answer) ok(*answer);
  }
};
