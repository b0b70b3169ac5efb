// Access to FTDI USB-serial adapters: which ones are attached, their
// descriptions, the serial port each one provides, and the versions of the
// driver and of this layer.
//
// The board's traffic never goes through here; it always goes through the
// adapter's serial port and the serial-port control. The operations and
// their status codes follow FTDI's D2XX conventions, so that the
// permitted-adapter descriptions of boot.ini made for D2XX keep working:
//   - one device per adapter; a chip with several serial interfaces (FT2232,
//     FT4232) counts as one device per interface, its description being the
//     USB product string followed by a blank and "A", "B", ...;
//   - devices are numbered from 0 in a fixed order;
//   - a device is "opened" by its description (the first device with that
//     description), which gives a handle; handles start at 1, 0 is never
//     valid;
//   - the "COM port" of an open device is, on Linux, the device path of its
//     terminal (/dev/ttyUSB0), or the empty text when the device has none
//     (no driver bound to it).
// Opening a device here does not touch the device itself, so it neither
// disturbs nor is disturbed by its serial port being open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Status codes as D2XX numbers them.
enum Ftdi_Status_Code : std::int32_t {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_NOT_SUPPORTED = 17,
  FT_OTHER_ERROR = 18,
};

// " - Device Not Found" for FT_DEVICE_NOT_FOUND and so on; the empty text
// for FT_OK and for any number outside the table.
std::string Ftdi_Status_Text(std::int32_t status);

// A version as D2XX reports it: byte 2 the major number, byte 1 the minor
// number, byte 0 the build number; byte 3 unused.
std::uint32_t Ftdi_Version(unsigned major, unsigned minor, unsigned build);
// The first three dot-separated numbers at the start of a text
// ("6.1.0-18-amd64" -> 6.1.0); a missing part counts as 0, a part above 255
// as 255.
std::uint32_t Ftdi_Version_From_Text(const std::string& text);

// This layer's own version, reported as the library version.
inline constexpr std::uint32_t Ftdi_Layer_Version = 0x010000;  // 1.00.00

class Ftdi_Library {
 public:
  virtual ~Ftdi_Library() = default;

  // True when the system can serve FTDI adapters at all (the driver is
  // installed). Nothing else is asked of a library that says false.
  virtual bool Driver_Installed() = 0;

  // Every operation returns its status; the out-values are written on
  // FT_OK only, and are left as they were otherwise.
  virtual std::int32_t Device_Count(std::uint32_t& count) = 0;
  virtual std::int32_t Device_Description(std::uint32_t index, std::string& description) = 0;
  virtual std::int32_t Open_By_Description(const std::string& description,
                                           std::uint32_t& handle) = 0;
  // FT_OK with the empty text when the device has no serial port.
  virtual std::int32_t Com_Port(std::uint32_t handle, std::string& port) = 0;
  virtual std::int32_t Close(std::uint32_t handle) = 0;
  virtual std::int32_t Driver_Version(std::uint32_t handle, std::uint32_t& version) = 0;
  virtual std::int32_t Library_Version(std::uint32_t& version) = 0;
};

// The Linux implementation, on sysfs. sysfs_root is normally "/sys";
// modules_root ("/lib/modules") tells whether the ftdi_sio driver is
// installed while it is not loaded; kernel_release is the running kernel's
// release (uname) unless given.
std::unique_ptr<Ftdi_Library> Make_Sysfs_Ftdi(const std::string& sysfs_root = "/sys",
                                              const std::string& modules_root = "/lib/modules",
                                              const std::string& kernel_release = {});
