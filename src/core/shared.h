// The variables that the main window owns for the program's whole run and
// that the settings, image and bootloader procedures fill and read in place.
// One object of Shared exists per program; it is passed by reference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/window.h"

class Window;
class SerialPort;
class Clock;

// Addresses 0 to 0x100000.
inline constexpr std::int32_t Image_Buffer_Last = 0x100000;
inline constexpr std::size_t Image_Buffer_Size = Image_Buffer_Last + 1;
// Indices 0 to 1024.
inline constexpr std::int32_t Loader_Buffer_Last = 1024;
inline constexpr std::size_t Loader_Buffer_Size = Loader_Buffer_Last + 1;

// Outcome of an operation, carried between procedures.
enum Op_Status_Code : std::uint8_t {
  Op_Running = 0,     // running or done
  Op_Broken = 1,      // broken off with the break button
  Op_Timeout = 2,     // time-out or bootloader failure
  Op_File_Error = 3,  // file missing or flash read error
  Op_Not_Loaded = 5,  // file not loaded
};

enum class Bootloader_Family { AVR, HC11 };

// The parameter set of the chosen device type. Before the first choice the
// numbers are 0, the texts empty and the flag false.
struct Device_Type_Settings {
  std::uint8_t Boot_Key = 0;
  std::string Flash_Baud_Settings;
  std::string Flash_Baud;
  std::string Boot_Baud_Settings;
  std::int32_t EE_Size = 0;
  std::int32_t Block_Size = 0;
  std::int32_t Mem_Size = 0;
  std::int32_t Boot_Size = 0;
  std::int16_t Boot_Cycles = 0;
  double Boot_Delay = 0.0;  // seconds
  bool Single_Line = false;
  std::int32_t Header_Address = 0;

  Bootloader_Family Family() const {
    return Boot_Key == 0 ? Bootloader_Family::AVR : Bootloader_Family::HC11;
  }
};

struct Shared {
  // Directory of the executable, without a trailing slash.
  std::string Program_Dir;
  std::string Ini_Path() const { return Program_Dir + "/boot.ini"; }

  std::vector<std::uint8_t> Image_Buffer = std::vector<std::uint8_t>(Image_Buffer_Size, 0xFF);
  std::int32_t Image_Last_Index = 0;
  std::vector<std::uint8_t> Compare_Buffer = std::vector<std::uint8_t>(Image_Buffer_Size, 0xFF);
  std::vector<std::uint8_t> Loader_Buffer = std::vector<std::uint8_t>(Loader_Buffer_Size, 0xFF);
  std::int32_t Loader_Last_Index = 0;
  int Image_Reload = 1;
  int Loader_Reload = 1;

  Device_Type_Settings Device;

  std::uint8_t Op_Status = Op_Running;
  // CR LF ">": acknowledges a block and announces a running bootloader.
  std::string Boot_Prompt;
  // Whole seconds of the (non-restarting) clock at the start of an operation.
  double Op_Start_Time = 0.0;
  // Modification time of the target file after its last load.
  std::string Target_File_Date;
  bool Header_Present = false;
  // Name of the loader file last resolved (the hidden loader-name store).
  std::string Loader_Name;
  // The file name of the main window's one file dialog: every file dialog
  // opens with the name chosen last in any of them.
  std::string Dialog_File_Name;

  // Command-line switches.
  bool Auto_Program = false;
  bool End_After_Flash = false;

  // show_info as read at start-up: 1 until the start-up notice has opened.
  std::uint8_t Show_Info = 0;
  // customer from boot.ini, the start of the window title.
  std::string Customer_Name;
  // True while the board reset holds the adapter's lines: the window is not
  // locked then, so the push-button start looks at this instead.
  bool Reset_Running = false;
  // While a long file read holds the window's inputs (core/input_hold.h):
  // how many holds are taken, and the controls held with the state each
  // gets when the read ends.
  int Input_Hold_Depth = 0;
  std::vector<std::pair<Ctl, bool>> Held_Controls;
};

// The image buffer no longer holds the target file as it was last loaded
// (other data went into it, the file box names another file, or the file
// may have changed): whatever needs the target file reads it again first.
inline void Image_Must_Be_Reloaded(Shared& s) { s.Image_Reload = 1; }

// The image buffer set to 0xFF, the erased state, before other data than
// the target file goes into it.
inline void Clear_Image_Buffer(Shared& s) {
  std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
  Image_Must_Be_Reloaded(s);
}

// What every procedure of the program works with.
struct Context {
  Shared& s;
  Window& w;
  SerialPort& port;
  Clock& clock;
};
