// The test world of the image tests: a boot.ini with the keys the readers
// and the loader loading look up, and a flash of 128 KiB.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/shared.h"
#include "test_world.h"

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

class Image_Test : public ::testing::Test, public Test_World {
 protected:
  Image_Test() : Test_World("ost-image-") {}
  void SetUp() override {
    s.Device.Mem_Size = 0x20000;
    Write_Boot_Ini(Test_Ini);
  }

  // A file of tests/data/image.
  static std::string Fixture(const std::string& name) {
    return Read_File(Source_Path("tests/data/image/" + name));
  }
  // An AVR type whose files carry their header at 0x100, and image.hex
  // holding "(c)XY|Ostr|" then "||" at 0x10C there: the panel shows "(c)XY",
  // a break, "Ostr".
  void Put_Header_Image() {
    s.Device.Boot_Key = 0;
    s.Device.Header_Address = 0x100;
    Write_File(Path("image.hex"), ":0E010000FFFF28632958597C4F7374727C7C72\r\n:00000001FF\r\n");
  }
  // Fills the image with a byte that differs from its neighbours.
  void Fill_Pattern() {
    for (std::size_t i = 0; i < s.Image_Buffer.size(); ++i) {
      s.Image_Buffer[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    }
  }
};
