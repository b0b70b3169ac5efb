/*
 * Simulates a board at the far end of a serial line, in virtual seconds that the callers pass in.
 * Host bytes and timers share one heap of events, and the host's entries for bytes, lines, baud
 * and output first call Advance, which runs every event due by then and hands bytes to the family
 * logic (Avr_Logic here). The logic changes the board's state, sets timers with At and queues
 * answers. Each byte on either line takes byte_time_ after the one before it, and answers wait
 * sorted by arrival until Take_Output collects them. A restart raises the epoch so that older
 * timers never run, and Gone ends all activity.
 */
#include "sim/board.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "core/wire.h"
#include "sim/bootloader_logic.h"

namespace sim {

namespace {

// The firmware and the starting bootloader compare their last bytes with these.
const std::string Reset_Command(Avr_Reset_Command);
const std::string Wake_Word(Avr_Wake_Word);
// Caps the command log so that a long run cannot grow it without end; commands past the cap go
// unrecorded.
constexpr std::size_t Max_Records = 1'000'000;

// False when the tail is longer than s.
bool Ends_With(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps the last n bytes seen.
void Remember(std::string& recent, std::uint8_t b, std::size_t n) {
  recent.push_back(static_cast<char>(b));
  if (recent.size() > n) recent.erase(0, recent.size() - n);
}

// The AVR board: firmware, resident bootloader, block commands with 32-bit
// addresses and the device type's block size.
class Avr_Logic : public Bootloader_Logic {
 public:
  explicit Avr_Logic(Board& board) : Bootloader_Logic(board) {}

  void On_Lines(bool /*mode*/, bool reset, double t) override { Follow_Reset_Line(reset, t); }

  void On_Byte(std::uint8_t b, double t) override {
    switch (b_.Current_State()) {
      case State::Firmware:
        Remember(recent_, b, Reset_Command.size());
        // The reset command heard by the firmware restarts the board towards its boot window.
        if (recent_ == Reset_Command) Restart(t);
        break;
      case State::Boot_Window:
        Remember(recent_, b, Wake_Word.size());
        // The wake word within the boot window enters command state and sends the banner after the
        // boot delay.
        if (recent_ == Wake_Word) {
          recent_.clear();
          b_.Set_State(State::Command, t);
          Banner_After(t);
        }
        break;
      case State::Command:
        Take_Command_Byte(b, t);
        Arm_Idle(t);
        break;
      default: break;  // no supply, in reset, restarting, hung or gone: lost
    }
  }

 private:
  void Begin_In_Bootloader(double t) override {
    b_.Set_State(State::Command, t);
    Arm_Idle(t);
  }
  void Power_Up(double t) override { Start_Bootloader(t); }
  void Leave_Reset(double t) override { Restart(t); }
  // A new epoch, so that no timer set before the reset runs.
  void Enter_Reset() override {
    b_.Restart_Epoch();
    Clear_Parser();
  }

  void Clear_Parser() {
    Forget_Command();
    recent_.clear();
  }

  // Epoch first, so that a pending boot-window timeout or answer from before is dropped; the
  // bootloader starts restart_time later.
  void Restart(double t) {
    b_.Restart_Epoch();
    Clear_Parser();
    free_at_ = t;
    b_.Set_State(State::Starting, t);
    b_.At(t + b_.Options().restart_time, [this](double at) { Start_Bootloader(at); });
  }

  void Start_Bootloader(double t) {
    Clear_Parser();
    free_at_ = t;
    b_.Set_State(State::Boot_Window, t);
    b_.At(t + b_.Options().boot_window, [this](double at) {
      // The wake word may have moved the board to command state before the window closes; then
      // this timeout does nothing.
      if (b_.Current_State() != State::Boot_Window) return;
      recent_.clear();
      b_.Set_State(State::Firmware, at);
    });
  }

  // Waits for both t and the end of earlier work: a t of 1.0, a free_at_ of 1.2 and a boot delay
  // of 0.01 send the banner at 1.21.
  void Banner_After(double t) {
    b_.At(std::max(t, free_at_) + b_.Delay_For("boot"), [this](double at) { Send_Banner(at); });
  }

  // How many bytes follow the letter before the command is complete; letters outside the list get
  // no count.
  std::optional<std::size_t> Argument_Count(std::uint8_t letter) const override {
    const auto block = static_cast<std::size_t>(std::max<std::int64_t>(b_.Options().block_size, 0));
    switch (letter) {
      case Command_Write_Flash:
      case Command_Write_EEprom: return Avr_Address_Bytes + block;
      case Command_Read_Flash:
      case Command_Read_EEprom: return Avr_Address_Bytes;
      case Command_Display: return Display_Width;
      case Command_Erase_Flash:
      case Command_Run_Firmware: return 0;
      default: return std::nullopt;
    }
  }

  // Perhaps the wake-up word again, which a running bootloader answers with
  // its banner once more.
  void Not_A_Command(std::uint8_t b, double t) override {
    Remember(recent_, b, Wake_Word.size());
    if (recent_ == Wake_Word) {
      recent_.clear();
      Banner_After(t);
    }
  }

  // The address is read big-endian from the first argument bytes, so with four address bytes 00 01
  // 80 00 gives 0x18000; a block command that Count_Block refuses is neither recorded nor
  // answered.
  void Execute(char letter, const std::string& args, double t) override {
    const Board_Options& o = b_.Options();

    std::uint32_t address = 0;
    const bool block_command = letter == Command_Write_Flash || letter == Command_Write_EEprom ||
                               letter == Command_Read_Flash || letter == Command_Read_EEprom;
    if (block_command) {
      for (std::size_t i = 0; i < Avr_Address_Bytes; ++i) {
        address = (address << 8) | static_cast<std::uint8_t>(args[i]);
      }
      if (!Count_Block(t)) return;
    }
    b_.Record(letter, address, t);

    const double start = Answer_Start(letter, t);
    switch (letter) {
      case Command_Write_Flash:
      case Command_Write_EEprom: {
        const Memory m = letter == Command_Write_Flash ? Memory::Flash : Memory::Eeprom;
        Program_Then_Prompt(start, o.program_time,
                            [this, m, address, data = args.substr(Avr_Address_Bytes)] {
                              b_.Write_Memory(m, address, data);
                              ++b_.Mutable_Stats().blocks_written;
                            });
        break;
      }
      case Command_Read_Flash:
      case Command_Read_EEprom: {
        const Memory m = letter == Command_Read_Flash ? Memory::Flash : Memory::Eeprom;
        Answer_At(start, [this, m, address](double at) {
          ++b_.Mutable_Stats().blocks_read;
          const Board_Options& o = b_.Options();
          // A read answers the block's bytes, 0xFF outside memory, then read_end when set and the
          // prompt otherwise.
          b_.Answer(b_.Read_Memory(m, address, o.block_size) + o.read_end.value_or(o.prompt), at);
          Arm_Idle(at);
        });
        break;
      }
      case Command_Erase_Flash:
        Program_Then_Prompt(start, o.erase_time, [this] { b_.Erase_Flash(); });
        break;
      case Command_Display: Display(start, args); break;
      case Command_Run_Firmware:
        Answer_At(start, [this](double at) {
          // Cleared so that the firmware looks for the reset command in fresh bytes only.
          recent_.clear();
          b_.Set_State(State::Firmware, at);
        });
        break;
      default: break;
    }
  }

  std::string recent_;  // last bytes, for the reset command and the wake word
};

}  // namespace

const char* State_Name(State s) {
  switch (s) {
    case State::Off: return "off";
    case State::Reset: return "reset";
    case State::Starting: return "starting";
    case State::Boot_Window: return "boot-window";
    case State::Command: return "bootloader";
    case State::Firmware: return "firmware";
    case State::Hung: return "hung";
    case State::Gone: return "gone";
  }
  return "?";
}

// Throws on a negative size or a block under one byte; both memories start erased at 0xFF and the
// display holds 32 spaces.
Board::Board(Board_Options options) : options_(std::move(options)) {
  if (options_.flash_size < 0 || options_.eeprom_size < 0 || options_.block_size < 1) {
    throw std::invalid_argument(
        "memory sizes must not be negative and blocks hold at least one byte");
  }
  flash_.assign(static_cast<std::size_t>(options_.flash_size), 0xFF);
  eeprom_.assign(static_cast<std::size_t>(options_.eeprom_size), 0xFF);
  display_.assign(32, ' ');
  if (options_.family == Family::HC11) {
    logic_ = Make_Hc11_Logic(*this);
  } else {
    logic_ = std::make_unique<Avr_Logic>(*this);
  }
}

Board::~Board() = default;

// The first call fixes the board's time origin at t and starts the logic; later calls do nothing.
void Board::Ensure_Started(double t) {
  if (started_) return;
  started_ = true;
  now_ = t;
  rx_free_ = tx_free_ = t;
  logic_->Begin(options_.start, t);
}

void Board::Set_Baud(double baud, double t, double frame_bits) {
  Advance(t);
  const double old_time = byte_time_;
  // The byte time is the frame over the baud: 10 bits at 115200 baud take about 86.8 µs, and a
  // baud of 0 or less makes bytes take no time.
  byte_time_ = baud > 0 ? frame_bits / baud : 0.0;
  host_baud_ = baud > 0 ? baud : 0.0;
  // Bytes that have not begun to leave the host's adapter go out at the new
  // speed: the far end hears them so.
  for (Event& e : events_) {
    // A queued byte began leaving at its arrival less the old byte time; only bytes starting at t
    // or later take the new baud, and their arrival times stay as they are.
    if (e.is_byte && e.time - old_time >= t) e.baud = host_baud_;
  }
}

void Board::Host_Bytes(const std::uint8_t* data, std::size_t count, double t) {
  Advance(t);
  if (state_ == State::Gone) return;
  t = std::max(t, now_);
  for (std::size_t i = 0; i < count; ++i) {
    const double arrival = Carry_Byte(t, rx_free_, stats_.rx_bytes, stats_.rx_wire);
    Event e{arrival, seq_++, true, data[i], host_baud_, 0, {}};
    events_.push_back(std::move(e));
    std::push_heap(events_.begin(), events_.end(), Later{});
    // On a one-wire link the host hears its own byte as it goes out.
    if (options_.echo) Push_Output(arrival, data[i]);
  }
}

void Board::Set_Lines(bool mode, bool reset, double t) {
  Advance(t);
  if (state_ == State::Gone) return;
  logic_->On_Lines(mode, reset, std::max(t, now_));
}

// Runs due events in time order; an event that a callback schedules for t or earlier runs in this
// same call, because the loop checks the heap again. now_ never goes back.
void Board::Advance(double t) {
  Ensure_Started(t);
  while (!events_.empty() && events_.front().time <= t) {
    std::pop_heap(events_.begin(), events_.end(), Later{});
    Event e = std::move(events_.back());
    events_.pop_back();
    now_ = std::max(now_, e.time);
    if (e.is_byte) {
      byte_baud_ = e.baud;
      if (state_ != State::Gone) logic_->On_Byte(e.byte, now_);
    } else if (e.epoch == epoch_ && e.fn) {
      e.fn(now_);
    }
  }
  now_ = std::max(now_, t);
}

// Only bytes that have arrived by t, in arrival order.
void Board::Take_Output(double t, std::string& out) {
  Advance(t);
  while (!output_.empty() && output_.front().time <= t) {
    out.push_back(static_cast<char>(output_.front().byte));
    output_.pop_front();
  }
}

double Board::Next_Timer() const {
  return events_.empty() ? std::numeric_limits<double>::infinity() : events_.front().time;
}

double Board::Next_Event() const {
  double next = Next_Timer();
  if (!output_.empty()) next = std::min(next, output_.front().time);
  return next;
}

// Keeps output_ sorted by arrival; upper_bound puts a byte after those of the same time, so equal
// times keep their order when echoed bytes and answers interleave.
void Board::Push_Output(double arrival, std::uint8_t b) {
  if (state_ == State::Gone) return;
  if (output_.empty() || output_.back().time <= arrival) {
    output_.push_back({arrival, b});
    return;
  }
  auto it = std::upper_bound(output_.begin(), output_.end(), arrival,
                             [](double v, const Timed_Byte& x) { return v < x.time; });
  output_.insert(it, {arrival, b});
}

// Each byte waits for its line: with a byte time of 0.1 ms, a t of 1.0 and the line free at
// 1.00005, it starts at 1.00005 and arrives at 1.00015.
double Board::Carry_Byte(double t, double& free_at, std::uint64_t& bytes, double& wire) {
  const double start = std::max(t, free_at);
  const double arrival = start + byte_time_;
  free_at = arrival;
  ++bytes;
  wire += byte_time_;
  Busy(start, arrival);
  return arrival;
}

void Board::Send(const std::string& bytes, double t) {
  // A silent board sends nothing but still acts on commands.
  if (options_.silent || state_ == State::Gone) return;
  for (char ch : bytes) {
    Push_Output(Carry_Byte(t, tx_free_, stats_.tx_bytes, stats_.tx_wire),
                static_cast<std::uint8_t>(ch));
  }
}

void Board::Answer(const std::string& bytes, double t) {
  const std::string& prompt = options_.prompt;
  if (options_.split_prompt >= 0.0 && !prompt.empty() && Ends_With(bytes, prompt)) {
    // The prompt's last byte comes on its own, as a slow board sends it.
    Send(options_.extra_before + bytes.substr(0, bytes.size() - 1), t);
    // With the prompt "\r\n>", "data\r\n>" goes out as extra_before and "data\r\n" at t, then ">"
    // and extra_after at t + split_prompt; a negative split_prompt sends it whole.
    Send(bytes.substr(bytes.size() - 1) + options_.extra_after, t + options_.split_prompt);
    return;
  }
  Send(options_.extra_before + bytes + options_.extra_after, t);
}

// A time in the past runs at now_; the event carries the current epoch, so a later restart cancels
// it.
void Board::At(double t, std::function<void(double)> fn) {
  Event e{std::max(t, now_), seq_++, false, 0, 0.0, epoch_, std::move(fn)};
  events_.push_back(std::move(e));
  std::push_heap(events_.begin(), events_.end(), Later{});
}

// Gone is final, and entering it drops all queued output and timers; on_state is told even when
// the state stays the same.
void Board::Set_State(State s, double /*t*/) {
  if (state_ == State::Gone) return;
  state_ = s;
  if (s == State::Gone) {
    output_.clear();
    events_.clear();
  }
  if (on_state) on_state(s);
}

// Counts only time past busy_until_, so overlapping line times count once: busy until 2.0, a byte
// from 1.5 to 2.5 adds 0.5.
void Board::Busy(double from, double to) {
  if (to <= busy_until_) return;
  stats_.busy += to - std::max(from, busy_until_);
  busy_until_ = to;
}

double Board::Delay_For(const std::string& command) const {
  double d = options_.answer_delay;
  auto it = options_.command_delay.find(command);
  if (it != options_.command_delay.end()) d += it->second;
  return d;
}

void Board::Write_Memory(Memory m, std::int64_t address, const std::string& data) {
  auto& mem = m == Memory::Flash ? flash_ : eeprom_;
  const auto size = static_cast<std::int64_t>(mem.size());
  // The address comes off the line: a 68HC11 EEPROM loader maps it below its
  // area to a negative offset. Only bytes inside the memory are stored, and
  // they form one run.
  std::int64_t first = -1;
  std::int64_t written = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::int64_t a = address + static_cast<std::int64_t>(i);
    if (a >= 0 && a < size) {
      mem[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(data[i]);
      if (first < 0) first = a;
      ++written;
    } else {
      ++stats_.out_of_range;
    }
  }
  // For address -2 and four bytes, only addresses 0 and 1 are stored: on_memory gets first 0 and
  // count 2, and out_of_range grows by 2.
  if (written > 0 && on_memory) on_memory(m, first, written);
}

std::string Board::Read_Memory(Memory m, std::int64_t address, std::int64_t count) const {
  const auto& mem = m == Memory::Flash ? flash_ : eeprom_;
  const auto size = static_cast<std::int64_t>(mem.size());
  // Bytes outside the memory read 0xFF; a count of zero or less gives an empty string.
  std::string out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\xFF');
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t a = address + i;
    if (a >= 0 && a < size)
      out[static_cast<std::size_t>(i)] = static_cast<char>(mem[static_cast<std::size_t>(a)]);
  }
  return out;
}

void Board::Set_Display(const std::string& text) {
  display_ = text;
  if (on_display) on_display(display_);
}

void Board::Record(char letter, std::uint32_t address, double t) {
  if (commands_.size() < Max_Records) commands_.push_back({letter, address, t});
}

void Board::Erase_Flash() {
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  // Reported as one change over the whole flash, and not at all when the flash is empty.
  if (on_memory && !flash_.empty())
    on_memory(Memory::Flash, 0, static_cast<std::int64_t>(flash_.size()));
}

}  // namespace sim
