/*
 * Builds the world the form tests run in: it writes a default boot.ini at construction, swaps the
 * write job for a hook that counts its runs and runs an optional body, and routes the fake
 * window's file box changes to the real change handler. Write_Boot_Ini_With always starts from the
 * default text, so keys set by an earlier call do not carry over. Take_Boxes hands out only the
 * message boxes shown since its last call.
 */
#include "form_fixture.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "mainwindow/file_choice.h"

// Every line ends in a bare "\n", which is what Write_Boot_Ini_With splits on when it rebuilds
// this text.
const char* const kBootIni =
    "[MISC]\n"
    "show_info=0\n"
    "tool_pw=" OST_TOOL_ACCESS_CODE
    "\n"
    "customer=Muster GmbH\n"
    "disable_device_select=0\n"
    "always_file_check=0\n"
    "save_ziel=0\n"
    "delete eeprom=0\n"
    "compare_after_write=0\n"
    "[COM]\n"
    "comport=/dev/ttyUSB0\n"
    "switchstart=0\n"
    "[FLASH]\n"
    "types=3\n"
    "type 1=ATmega128\n"
    "type 2=ATmega64\n"
    "type 3=MC68HC11 29F010\n"
    "last_type=1\n"
    "save_type=0\n"
    // Read when no type is chosen: the type's number is then 0.
    "boot_key 0=0\nflash_baud 0=115200,n,8,1\nboot_baud 0=115200,n,8,1\neesize 0=4096\n"
    "blocksize 0=256\nmemsize 0=131072\nbootsize 0=8192\nboot_cycles 0=20\nboot_delay 0=100\n"
    "single_line 0=0\nheader 0=192\nchecksum 0=0\nchip_erase 0=0\n"
    "boot_key 1=0\nflash_baud 1=115200,n,8,1\nboot_baud 1=115200,n,8,1\neesize 1=4096\n"
    "blocksize 1=256\nmemsize 1=131072\nbootsize 1=8192\nboot_cycles 1=20\nboot_delay 1=100\n"
    "single_line 1=0\nheader 1=192\nchecksum 1=1\nchip_erase 1=0\n"
    "boot_key 2=0\nflash_baud 2=57600,n,8,1\nboot_baud 2=57600,n,8,1\neesize 2=2048\n"
    "blocksize 2=128\nmemsize 2=65536\nbootsize 2=4096\nboot_cycles 2=20\nboot_delay 2=100\n"
    "single_line 2=0\nheader 2=192\nchecksum 2=0\nchip_erase 2=0\n"
    "boot_key 3=255\nflash_baud 3=19200,n,8,1\nboot_baud 3=7812,n,8,1\neesize 3=512\n"
    "checksum 3=1\nchip_erase 3=1\nloader 3=loader/hc11_flash.bin\n"
    "[PATH]\n"
    "zielfile=/nirgends/ziel.hex\n"
    "[LCD]\n"
    "start=Software-Update...\n"
    "ende=Update beendet\n";

Form_Test::Form_Test() : Test_World_Of("ost-form-") {
  // Each call counts one run and then runs the test's body, if one was set; a test without a body
  // sees only the count.
  hooks.write_job = [this] {
    ++write_job.runs;
    if (write_job.body) write_job.body();
  };
  // Text set in the file box reaches the same handler that a change in the form would call.
  w.on_file_change = [this] { TXT_Flashfile_Change(c); };
  Write_Boot_Ini(kBootIni);
}

void Form_Test::Write_Boot_Ini_With(
    const std::vector<std::tuple<std::string, std::string, std::string>>& keys) {
  // Rebuild kBootIni section by section, replacing or appending the keys.
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;
  std::istringstream in(kBootIni);
  for (std::string line; std::getline(in, line);) {
    // A line opening with '[' starts a section whose name drops its first and last character, so
    // "[MISC]" gives "MISC".
    if (!line.empty() && line[0] == '[') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else {
      // This relies on the text starting with a section header, as kBootIni does; otherwise there
      // is no section to append to.
      sections.back().second.push_back(line);
    }
  }
  for (const auto& entry : keys) {
    // Named references, not a structured binding: the lambdas below capture
    // them, which clang 14 does not allow for bindings.
    const std::string& section = std::get<0>(entry);
    const std::string& key = std::get<1>(entry);
    const std::string& value = std::get<2>(entry);
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](const auto& s) { return s.first == section; });
    // An unknown section is appended at the end, so ("NEW", "k", "1") ends the file with "[NEW]"
    // and "k=1".
    if (it == sections.end()) it = sections.insert(sections.end(), {section, {}});
    auto& lines = it->second;
    // The match is on the prefix "key=", so "boot_key 1" finds "boot_key 1=0" and never "boot_key
    // 10=..."; only the first match is changed.
    auto l = std::find_if(lines.begin(), lines.end(),
                          [&](const std::string& x) { return x.rfind(key + "=", 0) == 0; });
    // The value "<missing>" removes the key; if the key is absent, nothing changes.
    if (value == "<missing>") {
      if (l != lines.end()) lines.erase(l);
    } else if (l != lines.end()) {
      *l = key + "=" + value;
    } else {
      lines.push_back(key + "=" + value);
    }
  }
  std::string text;
  for (const auto& [name, lines] : sections) {
    text += "[" + name + "]\n";
    for (const auto& l : lines) text += l + "\n";
  }
  Write_Boot_Ini(text);
}

std::vector<Shown_Box> Form_Test::Take_Boxes() {
  // boxes_seen counts the boxes already handed out, so with 3 shown and 1 seen, the last 2 are
  // returned.
  std::vector<Shown_Box> out(w.boxes.begin() + static_cast<long>(boxes_seen), w.boxes.end());
  boxes_seen = w.boxes.size();
  return out;
}
