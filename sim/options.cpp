/*
 * Turns boardsim's command line into board and server options, and supplies the usage text and the
 * escape decoder for text values. Parse_Options walks the arguments once and accepts both "--name
 * value" and "--name=value". It converts numbers with strict helpers and returns at the first
 * error, which it leaves in Parsed_Options::error together with everything parsed so far. Each
 * option name seen is recorded, so the 68HC11 defaults replace only what the command line left
 * unset, wherever --family appears. A final check bounds the memory sizes.
 */
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "core/hex_text.h"

namespace sim {

namespace {

// The whole string must be one finite number. "1.5s", "inf" and "nan" are rejected, and out is
// unchanged on failure.
bool To_Double(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Clearing errno first means an ERANGE seen afterwards comes from this conversion only.
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool To_Long(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 also reads a leading 0 as octal, so "010" gives 8. Negative numbers pass here; callers
  // enforce their own minimum.
  const long long v = std::strtoll(s.c_str(), &end, 0);  // 0x... accepted
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

}  // namespace

// Decodes backslash escapes. A backslash at the very end is kept as it is, and an unknown escape
// yields the character after the backslash, so two backslashes become one.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char n = text[++i];
    switch (n) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        // Both hex digits must exist and be valid. With "\x4" only "\x" is emitted, and the "4" is
        // then copied as plain text because i is not advanced.
        const int hi = i + 1 < text.size() ? Hex_Digit_Value(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? Hex_Digit_Value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          out += "\\x";
          break;
        }
        // Example: "\x1f" gives 1 * 16 + 15 = 31.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: out.push_back(n); break;
    }
  }
  return out;
}

std::string Usage() {
  return R"(boardsim: a simulated AVR or 68HC11 board behind a pseudo-terminal.

Prints the pseudo-terminal's path on one line, then serves the board until
it is killed (SIGTERM, SIGINT), until --max-runtime has passed, or until the
board vanishes. The host may close and reopen the port at any time.
SIGUSR1 prints a line of statistics on standard output.

Family:
  --family avr|hc11       the board's bootloader family (default avr)
Memory and geometry:
  --flash FILE            keep the flash in FILE (raw, created or extended with 0xFF)
  --eeprom FILE           keep the EEPROM in FILE
  --flash-size N          flash bytes (default 131072; 0x... accepted)
  --eeprom-size N         EEPROM bytes (default 4096)
  --block-size N          bytes per block command (default 128)
Line and timing (seconds):
  --baud N|auto           emulated line speed, 10 bits per byte; 0 = none;
                          auto (default) = the speed the host sets
  --chunk-ms MS           longest time bytes for the host are held back to go
                          out together, as a USB adapter does (default 1)
  --program-time S        per programmed block (default 0)
  --erase-time S          chip erase "c" (default 2)
  --restart-time S        reset to bootloader start (default 0.05)
  --boot-window S         how long a starting bootloader waits for "boot" (default 1)
Start:
  --start firmware|bootloader|off   (default firmware)
  --power-on-after S      with --start off: switch the supply on after S
  --banner TEXT           identification (default "BL_SIM-AVR V1.0")
68HC11 (--family hc11; its defaults: --flash-size 65536 --eeprom-size 512
         --banner "BL_SIM-HC11 V1.0" --start bootloader --rom-ping 0.1
         --session-idle 3):
  --boot-key N            the first byte the bootstrap ROM takes (default 255)
  --loader-max N          longest download the ROM takes (default 1024); a
                          shorter one ends after four idle character times
  --boot-baud N           speed of the ROM; bytes sent at another speed are lost
  --flash-baud N          speed of the loader, likewise (default: no check)
  --loader-start S        from the end of the download to the banner (default 0.3)
  --id MAN,DEV,MASK       the identification loader's answer (default 1,0x20,0)
  --rom-ping S            the waiting ROM repeats its start byte every S
  --session-idle S        a loader without commands for S returns to the ROM
  A pseudo-terminal has no modem lines, so the adapter's reset never reaches
  the board: --rom-ping and --session-idle stand in for it. The loader is not
  executed; the tag "LOADER=EEPROM" or "LOADER=ID" in its bytes chooses the
  EEPROM or identification loader, anything else is the flash loader.
Misbehaviour:
  --silent                never answer
  --delay CMD=S           delay the answer to CMD (f E d e c l r i boot, or all); repeatable
  --split-prompt S        send CR LF, then ">" S later
  --extra-before TEXT     bytes before every answer (\r \n \xHH allowed)
  --extra-after TEXT      bytes after every answer
  --banner-pad-before N   N filler bytes before "BL_"
  --banner-pad-after N    N filler bytes after the banner, before the prompt
  --echo                  one-wire link: every byte sent comes back
  --stop-after-blocks N   answer N block commands, then nothing more
  --vanish-after-blocks N answer N block commands, then vanish like a pulled adapter
  --idle-prompt S         an idle bootloader repeats its prompt every S
Other:
  --max-runtime S         end after S seconds
  --quiet                 no log on standard error
  --help
)";
}

Parsed_Options Parse_Options(const std::vector<std::string>& args) {
  Parsed_Options p;
  Board_Options& b = p.board;
  std::vector<std::string> given;
  Server_Options& s = p.server;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    const auto eq = name.find('=');
    // Only arguments starting with "--" are split at '='. "--banner=" gives an empty value that
    // still counts as given, while "-h=1" stays an unknown name.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto flag = [&](const char* n) { return name == n; };
    // Takes the next argument whatever it looks like, so "--banner --quiet" sets the banner to
    // "--quiet". A missing value at the end of the list is an error.
    auto take = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) {
        p.error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    // The minimum is inclusive: number(x, 0) accepts 0 and rejects -0.1.
    auto number = [&](double& out, double min) -> bool {
      if (!take()) return false;
      if (!To_Double(value, out) || out < min) {
        p.error = "bad value for " + name + ": " + value;
        return false;
      }
      return true;
    };
    // Generic so one parser fills fields of any integer type; the checked long long is cast to the
    // field's own type.
    auto count = [&](auto& out, long long min) -> bool {
      long long v = 0;
      if (!take()) return false;
      if (!To_Long(value, v) || v < min) {
        p.error = "bad value for " + name + ": " + value;
        return false;
      }
      out = static_cast<std::remove_reference_t<decltype(out)>>(v);
      return true;
    };

    bool ok = true;
    // Recorded before the option is handled, so the HC11 defaults below treat any option mentioned
    // as set.
    given.push_back(name);
    if (flag("--help") || flag("-h")) {
      p.help = true;
    } else if (flag("--family")) {
      ok = take();
      // The empty branch leaves the error that take already wrote.
      if (!ok) {
      } else if (value == "avr") {
        b.family = Family::AVR;
      } else if (value == "hc11") {
        b.family = Family::HC11;
      } else {
        p.error = "bad value for --family: " + value;
        ok = false;
      }
    } else if (flag("--boot-key")) {
      long long key = 0;
      ok = count(key, 0);
      // The key must lie within 0 to 255, checked after count has rejected negative values.
      if (ok && key > 255) {
        p.error = "bad value for --boot-key: " + value;
        ok = false;
      }
      b.boot_key = static_cast<std::uint8_t>(key);
    } else if (flag("--loader-max")) {
      ok = count(b.loader_max, 1);
    } else if (flag("--boot-baud")) {
      ok = number(b.boot_baud, 0);
    } else if (flag("--flash-baud")) {
      ok = number(b.flash_baud, 0);
    } else if (flag("--loader-start")) {
      ok = number(b.loader_start, 0);
    } else if (flag("--id")) {
      ok = take();
      long long v[3] = {0, 0, 0};
      std::size_t from = 0;
      // Each of the three parts must be a number from 0 to 255. The first two must end in a comma
      // and the last must not. "1,0x20,0" passes; "1,2" fails at its second part and "1,2,3,4" at
      // its third.
      for (int k = 0; ok && k < 3; ++k) {
        const std::size_t comma = value.find(',', from);
        const std::string part =
            value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!To_Long(part, v[k]) || v[k] < 0 || v[k] > 255 ||
            (k < 2) == (comma == std::string::npos)) {
          p.error = "bad value for --id (MAN,DEV,MASK): " + value;
          ok = false;
        }
        // After the last part, from moves to the end of the value so no further part can be read.
        from = comma == std::string::npos ? value.size() : comma + 1;
      }
      b.manufacturer_id = static_cast<std::uint8_t>(v[0]);
      b.device_id = static_cast<std::uint8_t>(v[1]);
      b.protection_mask = static_cast<std::uint8_t>(v[2]);
    } else if (flag("--rom-ping")) {
      ok = number(b.rom_ping, 0);
    } else if (flag("--session-idle")) {
      ok = number(b.session_idle, 0);
    } else if (flag("--flash")) {
      ok = take();
      s.flash_file = value;
    } else if (flag("--eeprom")) {
      ok = take();
      s.eeprom_file = value;
    } else if (flag("--flash-size")) {
      ok = count(b.flash_size, 0);
    } else if (flag("--eeprom-size")) {
      ok = count(b.eeprom_size, 0);
    } else if (flag("--block-size")) {
      ok = count(b.block_size, 1);
    } else if (flag("--baud")) {
      ok = take();
      // "auto" is stored as a negative speed, which means following the speed the host sets.
      if (ok && value == "auto") {
        s.baud = -1.0;
      } else if (ok && (!To_Double(value, s.baud) || s.baud < 0)) {
        p.error = "bad value for --baud: " + value;
        ok = false;
      }
    } else if (flag("--chunk-ms")) {
      ok = number(s.chunk, 0);
      // Milliseconds become seconds, so "--chunk-ms 2" gives 0.002.
      s.chunk /= 1000.0;
    } else if (flag("--program-time")) {
      ok = number(b.program_time, 0);
    } else if (flag("--erase-time")) {
      ok = number(b.erase_time, 0);
    } else if (flag("--restart-time")) {
      ok = number(b.restart_time, 0);
    } else if (flag("--boot-window")) {
      ok = number(b.boot_window, 0);
    } else if (flag("--start")) {
      ok = take();
      if (!ok) {
      } else if (value == "firmware") {
        b.start = Start_State::Firmware;
      } else if (value == "bootloader") {
        b.start = Start_State::Bootloader;
      } else if (value == "off") {
        b.start = Start_State::Off;
      } else {
        p.error = "bad value for --start: " + value;
        ok = false;
      }
    } else if (flag("--power-on-after")) {
      ok = number(b.power_on_after, 0);
    } else if (flag("--banner")) {
      ok = take();
      b.banner = Unescape(value);
    } else if (flag("--silent")) {
      b.silent = true;
    } else if (flag("--delay")) {
      ok = take();
      const auto at = value.find('=');
      double d = 0;
      // Without '=' the command name is empty, which matches no known name and fails before the
      // value is read.
      const std::string cmd = at == std::string::npos ? "" : value.substr(0, at);
      static const char* const Known_Commands[] = {"f", "E", "d", "e",    "c",
                                                   "l", "r", "i", "boot", "all"};
      bool valid = false;
      for (const char* k : Known_Commands) valid = valid || cmd == k;
      if (ok && (!valid || !To_Double(value.substr(at + 1), d) || d < 0)) {
        p.error = "bad value for --delay (CMD=SECONDS): " + value;
        ok = false;
      } else if (ok && cmd == "all") {
        b.answer_delay = d;
      } else if (ok) {
        b.command_delay[cmd] = d;
      }
    } else if (flag("--split-prompt")) {
      ok = number(b.split_prompt, 0);
    } else if (flag("--extra-before")) {
      ok = take();
      b.extra_before = Unescape(value);
    } else if (flag("--extra-after")) {
      ok = take();
      b.extra_after = Unescape(value);
    } else if (flag("--banner-pad-before")) {
      ok = count(b.banner_pad_before, 0);
    } else if (flag("--banner-pad-after")) {
      ok = count(b.banner_pad_after, 0);
    } else if (flag("--echo")) {
      b.echo = true;
    } else if (flag("--stop-after-blocks")) {
      ok = count(b.stop_after_blocks, 0);
    } else if (flag("--vanish-after-blocks")) {
      ok = count(b.vanish_after_blocks, 0);
    } else if (flag("--idle-prompt")) {
      ok = number(b.idle_prompt, 0);
    } else if (flag("--max-runtime")) {
      ok = number(s.max_runtime, 0);
    } else if (flag("--quiet")) {
      s.quiet = true;
    } else {
      p.error = "unknown option: " + args[i];
      ok = false;
    }
    // Returns at the first error; the arguments that follow are not examined.
    if (!ok) return p;
  }
  // Runs after the loop, so "--flash-size 4096 --family hc11" keeps 4096.
  if (b.family == Family::HC11) {
    // A 68HC11 board as the sample boot.ini describes it, on a line without
    // modem lines unless told otherwise.
    auto unset = [&](const char* n) {
      return std::find(given.begin(), given.end(), n) == given.end();
    };
    if (unset("--flash-size")) b.flash_size = 0x10000;
    if (unset("--eeprom-size")) b.eeprom_size = 512;
    if (unset("--banner")) b.banner = "BL_SIM-HC11 V1.0";
    if (unset("--start")) b.start = Start_State::Bootloader;
    if (unset("--rom-ping")) b.rom_ping = 0.1;
    if (unset("--session-idle")) b.session_idle = 3.0;
  }
  // 0x10000000 bytes is 256 MiB. The error is set, but the other options parsed so far are still
  // returned.
  if (b.flash_size > 0x10000000 || b.eeprom_size > 0x10000000) {
    p.error = "memory sizes above 256 MiB are not simulated";
  }
  return p;
}

}  // namespace sim
