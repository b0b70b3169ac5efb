// A program directory of its own for each image test, with a boot.ini, and
// the shared state, window, port and clock around it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/shared.h"
#include "fake_port.h"
#include "fake_window.h"
#include "temp_dir.h"
#include "virtual_clock.h"

inline const char* const Test_Ini =
    "[MISC]\r\n"
    "disable_device_select=0\r\n"
    "[FLASH]\r\n"
    "checksum 1=1\r\n"
    "loader 1=loader\\hc11 flash.bin\r\n"
    "loader 2=\r\n"
    "[PATH]\r\n"
    "zielfile=\r\n"
    "device_id=loader/id.hex\r\n"
    "eeprom_clear=ee.bin\r\n";

class Image_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Program_Dir = dir;
    s.Device.Mem_Size = 0x20000;
    Write(dir + "/boot.ini", Test_Ini);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static std::string Fixture(const std::string& name) {
    return Read(std::string(OST_SOURCE_DIR) + "/tests/data/image/" + name);
  }
  // An AVR type whose files carry their header at 0x100, and image.hex
  // holding "(c)XY|Ostr|" then "||" at 0x10C there: the panel shows "(c)XY",
  // a break, "Ostr".
  void Put_Header_Image() {
    s.Device.Boot_Key = 0;
    s.Device.Header_Address = 0x100;
    Write(Path("image.hex"), ":0E010000FFFF28632958597C4F7374727C7C72\r\n:00000001FF\r\n");
  }
  // Fills the image with a byte that differs from its neighbours.
  void Fill_Pattern() {
    for (std::size_t i = 0; i < s.Image_Buffer.size(); ++i) {
      s.Image_Buffer[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    }
  }

  Temp_Dir program_dir{"ost-image-"};
  std::string dir = program_dir.path;
  Shared s;
  Fake_Window w;
  Virtual_Clock clock;
  Fake_Port port{clock};
  Context c{s, w, port, clock};
};
