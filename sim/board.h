// A simulated board: the board's side of the serial link, as a pure model.
//
// The model knows nothing of ports or clocks. It is told what the host sends
// and when (Host_Bytes, Set_Lines, Set_Baud), is moved forward in time
// (Advance), and hands out what has reached the host by a given time
// (Take_Output). Two adapters drive it: one connects it to the tests' fake
// port on the virtual clock (tests/support/sim_peer.h), one serves a
// pseudo-terminal in real time (the boardsim program).
//
// The line: every byte costs one frame (10 bits unless told otherwise) at
// the current baud rate, in both directions; bytes in one direction queue
// behind each other. Baud 0 means no wire time at all.
//
// The board is built for both bootloader families. The AVR side is a running
// firmware that restarts into its resident bootloader on the reset command,
// a bootloader that wakes on "boot" and then serves the block commands. The
// 68HC11 side (sim/hc11_board.cpp) is a board reset into its bootstrap ROM
// through the adapter lines, which takes the boot key and a loader program;
// the loader then serves block commands with 16-bit addresses.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/wire.h"

namespace sim {

enum class Family { AVR, HC11 };

// Where the board is when the simulation begins.
enum class Start_State { Firmware, Bootloader, Off };

struct Board_Options {
  Family family = Family::AVR;

  // Geometry, in bytes.
  std::int64_t flash_size = 128 * 1024;
  std::int64_t eeprom_size = 4096;
  std::int64_t block_size = 128;

  // Timing, in seconds.
  double program_time = 0.0;   // per programmed block ("f", "E")
  double erase_time = 2.0;     // the chip erase "c"
  double restart_time = 0.05;  // from a reset to the bootloader's start
  double boot_window = 1.0;    // how long a starting bootloader waits for "boot"

  Start_State start = Start_State::Firmware;
  // Start_State::Off: seconds after the simulation began until the supply is
  // switched on (negative: never).
  double power_on_after = -1.0;

  // The bootloader's identification; the prompt CR LF ">" follows it.
  std::string banner = "BL_SIM-AVR V1.0";
  std::string prompt = std::string(Bootloader_Prompt);

  // --- misbehaviour ---------------------------------------------------------
  bool silent = false;        // never sends a byte
  double answer_delay = 0.0;  // added before every answer
  // Added before the answer to one command: "f", "E", "d", "e", "c", "l",
  // "r" or "boot" (the banner).
  std::map<std::string, double> command_delay;
  double split_prompt = -1.0;         // >= 0: CR LF first, ">" this much later
  std::string extra_before;           // bytes sent before every answer
  std::string extra_after;            // bytes sent after every answer
  std::size_t banner_pad_before = 0;  // filler bytes before "BL_"
  std::size_t banner_pad_after = 0;   // filler bytes between banner and prompt
  bool echo = false;                  // one-wire link: every byte sent comes back
  long stop_after_blocks = -1;        // >= 0: block commands answered, then silence
  long vanish_after_blocks = -1;      // >= 0: block commands answered, then gone
  double idle_prompt = 0.0;           // > 0: an idle bootloader repeats its prompt
  // Where set: what follows the data of a read answer instead of the
  // prompt (a 68HC11 EEPROM loader: instead of its three zero bytes and the
  // prompt), for a bootloader that ends its answers otherwise.
  std::optional<std::string> read_end;

  // --- 68HC11 ---------------------------------------------------------------
  // Start_State::Firmware is the board's own program in normal mode,
  // Start_State::Bootloader the bootstrap ROM waiting for the boot key.
  std::uint8_t boot_key = 0xFF;  // the first byte the bootstrap ROM takes
  // The longest download the ROM takes; a shorter one ends after four idle
  // character times.
  std::int64_t loader_max = 1024;
  // > 0: the speed the ROM and the loader listen at; bytes the host sends
  // at another speed arrive garbled and are lost.
  double boot_baud = 0.0;
  double flash_baud = 0.0;
  double loader_start = 0.3;            // from the end of the download to the banner
  std::uint8_t manufacturer_id = 0x01;  // the answer to "i" (identification loader)
  std::uint8_t device_id = 0x20;
  std::uint8_t protection_mask = 0x00;
  // Stand-ins for the reset a pseudo-terminal cannot carry (it has no
  // modem lines): > 0: the waiting ROM repeats its start byte this often,
  // and a loader that gets no command for session_idle seconds hands the
  // board back to the ROM.
  double rom_ping = 0.0;
  double session_idle = 0.0;
};

enum class Memory { Flash, Eeprom };

enum class State {
  Off,          // no supply
  Reset,        // held in reset by the adapter's reset line
  Starting,     // restarting; input is lost
  Boot_Window,  // bootloader started, waiting for "boot"
  Command,      // bootloader serving commands
  Firmware,     // the application runs
  Hung,         // stopped answering
  Gone,         // the adapter was pulled
};

const char* State_Name(State s);

struct Board_Stats {
  std::uint64_t rx_bytes = 0;  // host to board
  std::uint64_t tx_bytes = 0;  // board to host
  double rx_wire = 0.0;        // seconds of line time, host to board
  double tx_wire = 0.0;        // board to host
  double program = 0.0;        // seconds spent programming and erasing
  // Seconds during which the line or the board was busy: the least time an
  // ideal host would need for what happened.
  double busy = 0.0;
  std::uint64_t blocks_written = 0;
  std::uint64_t blocks_read = 0;
  std::uint64_t out_of_range = 0;  // block bytes beyond the memory
  std::uint64_t garbled = 0;       // bytes lost to a speed mismatch
};

// A command the bootloader carried out (for tests and the log).
struct Command_Record {
  char letter = 0;
  std::uint32_t address = 0;
  double time = 0.0;
};

struct Timed_Byte {
  double time;
  std::uint8_t byte;
};

class Board;

// One family's behaviour on top of the board's line and memories.
class Board_Logic {
 public:
  virtual ~Board_Logic() = default;
  // The simulation begins: the board is in the given state.
  virtual void Begin(Start_State start, double t) = 0;
  virtual void Power_On(double t) = 0;
  virtual void On_Byte(std::uint8_t b, double t) = 0;
  virtual void On_Lines(bool mode, bool reset, double t) = 0;
};

// The 68HC11 board: bootstrap ROM, downloaded loader with 16-bit addresses
// and blocks of 128 bytes.
std::unique_ptr<Board_Logic> Make_Hc11_Logic(Board& board);

// The loader program a 68HC11 board runs, told by a tag in the downloaded
// bytes ("LOADER=EEPROM", "LOADER=ID"; anything else is the flash loader).
enum class Hc11_Loader { None, Flash, Eeprom, Id };

class Board {
 public:
  explicit Board(Board_Options options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // --- the host's side ------------------------------------------------------
  // Line speed in bits per second; 0 or less: no wire time. frame_bits is
  // what one byte costs: start, data, parity and stop bits.
  void Set_Baud(double baud, double t, double frame_bits = 10.0);
  void Host_Bytes(const std::uint8_t* data, std::size_t count, double t);
  void Set_Lines(bool mode, bool reset, double t);
  // Carries out everything that happens up to and including time t.
  void Advance(double t);
  // Appends the bytes that have reached the host by time t.
  void Take_Output(double t, std::string& out);
  // Earliest time at which anything happens (a byte reaches the board or
  // the host, a timer runs out); infinity when nothing is pending.
  double Next_Event() const;
  // Earliest time at which the board itself does something (a byte reaches
  // it, a timer runs out); infinity when nothing is pending.
  double Next_Timer() const;
  // Bytes on their way to the host, earliest first.
  const std::deque<Timed_Byte>& Pending_Output() const { return output_; }
  double Byte_Time() const { return byte_time_; }
  // The speed the host's line runs at; during On_Byte, Byte_Baud() is the
  // speed at which that byte was sent.
  double Host_Baud() const { return host_baud_; }
  double Byte_Baud() const { return byte_baud_; }

  // --- what the board holds -------------------------------------------------
  const Board_Options& Options() const { return options_; }
  std::vector<std::uint8_t>& Flash() { return flash_; }
  std::vector<std::uint8_t>& Eeprom() { return eeprom_; }
  // The 32 bytes on the display (Windows-1252 as the host sent them).
  const std::string& Display() const { return display_; }
  State Current_State() const { return state_; }
  bool Vanished() const { return state_ == State::Gone; }
  const Board_Stats& Stats() const { return stats_; }
  const std::vector<Command_Record>& Commands() const { return commands_; }
  // The 68HC11 loader running (None: the ROM, the firmware, no supply) and
  // the bytes of the last download.
  Hc11_Loader Loader() const { return loader_; }
  const std::string& Downloaded() const { return downloaded_; }
  void Set_Loader(Hc11_Loader kind, std::string bytes) {
    loader_ = kind;
    downloaded_ = std::move(bytes);
  }

  // Called when programmed data has landed in a memory (before the prompt
  // that acknowledges it goes out).
  std::function<void(Memory, std::int64_t address, std::int64_t count)> on_memory;
  std::function<void(const std::string& display)> on_display;
  std::function<void(State)> on_state;

  // --- for the families' logic ------------------------------------------------
  // Queues bytes for the host, leaving the board at time t.
  void Send(const std::string& bytes, double t);
  // Sends an answer with the configured extras, delays already applied.
  void Answer(const std::string& bytes, double t);
  // Runs fn at time t unless the board restarts or loses power before.
  void At(double t, std::function<void(double)> fn);
  void Set_State(State s, double t);
  // Marks the time span as busy (programming, line time).
  void Busy(double from, double to);
  double Delay_For(const std::string& command) const;
  void Write_Memory(Memory m, std::int64_t address, const std::string& data);
  std::string Read_Memory(Memory m, std::int64_t address, std::int64_t count) const;
  void Set_Display(const std::string& text);
  void Record(char letter, std::uint32_t address, double t);
  void Erase_Flash();
  Board_Stats& Mutable_Stats() { return stats_; }
  // Invalidates everything scheduled with At (a restart or power loss).
  void Restart_Epoch() { ++epoch_; }

 private:
  struct Event {
    double time;
    std::uint64_t seq;
    bool is_byte;
    std::uint8_t byte;
    double baud;
    std::uint64_t epoch;
    std::function<void(double)> fn;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.time != b.time ? a.time > b.time : a.seq > b.seq;
    }
  };
  void Push_Output(double arrival, std::uint8_t b);
  // One byte onto one direction of the line, which is free from free_at:
  // returns when it has reached the far end, and counts it in bytes and wire.
  double Carry_Byte(double t, double& free_at, std::uint64_t& bytes, double& wire);
  // The model's time begins with the first call from the host's side.
  void Ensure_Started(double t);

  Board_Options options_;
  std::unique_ptr<Board_Logic> logic_;
  State state_ = State::Off;
  double byte_time_ = 0.0;
  double host_baud_ = 0.0;
  double byte_baud_ = 0.0;
  Hc11_Loader loader_ = Hc11_Loader::None;
  std::string downloaded_;
  double rx_free_ = 0.0;  // when the host-to-board line is free again
  double tx_free_ = 0.0;
  double busy_until_ = -std::numeric_limits<double>::infinity();
  std::uint64_t seq_ = 0;
  std::uint64_t epoch_ = 0;
  std::vector<Event> events_;  // a heap, earliest first
  std::deque<Timed_Byte> output_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> eeprom_;
  std::string display_;
  Board_Stats stats_;
  std::vector<Command_Record> commands_;
  double now_ = 0.0;
  bool started_ = false;
};

}  // namespace sim
