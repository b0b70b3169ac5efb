// The simulated 68HC11 board.
//
// Reset with the mode line on, the board starts its bootstrap ROM, which
// sends one byte (the break the real ROM sends, as 0x00), takes the boot key
// and then the loader program, echoing every loader byte. The download ends
// at the longest length the ROM takes or after four idle character times.
// The loader is not executed: the board recognises which of the three
// loaders it got by a tag in its bytes and then behaves as that loader:
//
//   flash loader:  "f" hi lo + 128 bytes -> programs the flash, prompt
//                  "d" hi lo             -> "d" hi lo, 128 bytes, prompt (134)
//                  "c"                   -> erases the flash, prompt
//   EEPROM loader: "f" hi lo + 128 bytes -> programs 0xFE00-0xFFFF, prompt
//                  "d" hi lo             -> 128 bytes, 3 zero bytes, prompt (134)
//   identification loader: "i"           -> 0x00, manufacturer, device, mask
//   every loader:  "l" + 32 characters   -> the display, prompt
//
// Reset with the mode line off, the board starts its own firmware, which
// ignores the line.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "sim/board.h"

namespace sim {

namespace {

constexpr std::int64_t Block = 128;
// The EEPROM loader's data area.
constexpr std::int64_t Eeprom_Base = 0xFE00;
// The ROM's start byte: the break it sends when it starts.
const std::string Rom_Start(1, '\0');

bool Speed_Matches(double sent, double expected) {
  if (expected <= 0.0) return true;
  return std::fabs(sent - expected) <= expected * 0.03;
}

class Hc11_Logic : public Board_Logic {
 public:
  explicit Hc11_Logic(Board& board) : b_(board) {}

  void Begin(Start_State start, double t) override {
    switch (start) {
      case Start_State::Firmware:
        b_.Set_State(State::Firmware, t);
        break;
      case Start_State::Bootloader:
        mode_ = true;
        Start_Rom(t);
        break;
      case Start_State::Off:
        b_.Set_State(State::Off, t);
        if (b_.Options().power_on_after >= 0.0) {
          b_.At(t + b_.Options().power_on_after, [this](double at) { Power_On(at); });
        }
        break;
    }
  }

  void Power_On(double t) override {
    if (b_.Current_State() != State::Off) return;
    if (reset_held_) {
      b_.Set_State(State::Reset, t);
      return;
    }
    Restart(t);
  }

  void On_Lines(bool mode, bool reset, double t) override {
    mode_ = mode;
    const State s = b_.Current_State();
    if (s == State::Off || s == State::Gone) {
      reset_held_ = reset;
      return;
    }
    if (reset && !reset_held_) {
      reset_held_ = true;
      Forget();
      b_.Set_State(State::Reset, t);
    } else if (!reset && reset_held_) {
      reset_held_ = false;
      Restart(t);
    }
  }

  void On_Byte(std::uint8_t byte, double t) override {
    const Board_Options& o = b_.Options();
    switch (b_.Current_State()) {
      case State::Boot_Window:
        if (!Speed_Matches(b_.Byte_Baud(), o.boot_baud)) {
          ++b_.Mutable_Stats().garbled;
          return;
        }
        Rom_Byte(byte, t);
        break;
      case State::Command:
        if (!Speed_Matches(b_.Byte_Baud(), o.flash_baud)) {
          ++b_.Mutable_Stats().garbled;
          return;
        }
        Parse(byte, t);
        Arm_Idle(t);
        break;
      default:
        break;  // no supply, in reset, restarting, the firmware, hung, gone
    }
  }

 private:
  enum class Rom_Phase { Key, Loader, Dead };

  void Forget() {
    b_.Restart_Epoch();
    command_ = 0;
    args_.clear();
    loader_.clear();
    b_.Set_Loader(Hc11_Loader::None, b_.Downloaded());
  }

  // Leaving reset: the mode line chooses the bootstrap ROM or the firmware.
  void Restart(double t) {
    Forget();
    b_.Set_State(State::Starting, t);
    const bool bootstrap = mode_;
    b_.At(t + b_.Options().restart_time, [this, bootstrap](double at) {
      if (bootstrap) {
        Start_Rom(at);
      } else {
        b_.Set_State(State::Firmware, at);
      }
    });
  }

  void Start_Rom(double t) {
    Forget();
    phase_ = Rom_Phase::Key;
    free_at_ = t;
    b_.Set_State(State::Boot_Window, t);
    b_.Send(Rom_Start, t);
    if (b_.Options().rom_ping > 0.0) Ping(t + b_.Options().rom_ping);
  }

  void Ping(double t) {
    b_.At(t, [this](double at) {
      if (b_.Current_State() != State::Boot_Window || phase_ != Rom_Phase::Key) return;
      b_.Send(Rom_Start, at);
      Ping(at + b_.Options().rom_ping);
    });
  }

  void Rom_Byte(std::uint8_t byte, double t) {
    const Board_Options& o = b_.Options();
    switch (phase_) {
      case Rom_Phase::Key:
        // Any other first byte leaves the ROM waiting for the next reset.
        phase_ = byte == o.boot_key ? Rom_Phase::Loader : Rom_Phase::Dead;
        break;
      case Rom_Phase::Loader: {
        loader_.push_back(static_cast<char>(byte));
        b_.Send(std::string(1, static_cast<char>(byte)), t);
        if (static_cast<std::int64_t>(loader_.size()) >= o.loader_max) {
          Start_Loader(t);
          break;
        }
        // Four character times of silence end a shorter download.
        const std::uint64_t token = ++download_token_;
        const double gap = 4.0 * std::max(b_.Byte_Time(), 1e-6);
        b_.At(t + gap, [this, token](double at) {
          if (token != download_token_ || phase_ != Rom_Phase::Loader) return;
          if (b_.Current_State() != State::Boot_Window) return;
          Start_Loader(at);
        });
        break;
      }
      case Rom_Phase::Dead:
        break;
    }
  }

  void Start_Loader(double t) {
    phase_ = Rom_Phase::Dead;
    Hc11_Loader kind = Hc11_Loader::Flash;
    if (loader_.find("LOADER=EEPROM") != std::string::npos) {
      kind = Hc11_Loader::Eeprom;
    } else if (loader_.find("LOADER=ID") != std::string::npos) {
      kind = Hc11_Loader::Id;
    }
    b_.Set_Loader(kind, loader_);
    loader_.clear();
    b_.Set_State(State::Command, t);
    const double at = t + b_.Options().loader_start + b_.Delay_For("boot");
    free_at_ = at;
    b_.At(at, [this](double when) {
      const Board_Options& opt = b_.Options();
      b_.Answer(std::string(opt.banner_pad_before, '.') + opt.banner +
                    std::string(opt.banner_pad_after, '.') + opt.prompt,
                when);
      Arm_Idle(when);
    });
    Arm_Idle(t);
  }

  // An idle loader repeats its prompt (idle_prompt) or, on a line without
  // a reset, hands the board back to the ROM (session_idle).
  void Arm_Idle(double t) {
    const Board_Options& o = b_.Options();
    const std::uint64_t token = ++idle_token_;
    if (o.idle_prompt > 0.0) Repeat_Prompt(t + o.idle_prompt, token);
    if (o.session_idle > 0.0) {
      const double at = std::max(t, free_at_) + o.session_idle;
      b_.At(at, [this, token](double when) {
        if (token != idle_token_ || b_.Current_State() != State::Command) return;
        Start_Rom(when);
      });
    }
  }

  void Repeat_Prompt(double t, std::uint64_t token) {
    b_.At(t, [this, token](double at) {
      if (token != idle_token_ || b_.Current_State() != State::Command) return;
      if (command_ == 0 && at >= free_at_) b_.Answer(b_.Options().prompt, at);
      Repeat_Prompt(at + b_.Options().idle_prompt, token);
    });
  }

  void Parse(std::uint8_t byte, double t) {
    if (command_ == 0) {
      switch (byte) {
        case 'f':
          need_ = 2 + Block;
          break;
        case 'd':
          need_ = 2;
          break;
        case 'l':
          need_ = 32;
          break;
        case 'c':
        case 'i':
          need_ = 0;
          break;
        default:
          return;  // not a command of the loader
      }
      command_ = byte;
      args_.clear();
      if (need_ == 0) Execute(t);
      return;
    }
    args_.push_back(static_cast<char>(byte));
    if (args_.size() >= need_) Execute(t);
  }

  void Execute(double t) {
    const char letter = static_cast<char>(command_);
    const std::string args = std::move(args_);
    command_ = 0;
    args_.clear();
    const Board_Options& o = b_.Options();
    const Hc11_Loader kind = b_.Loader();

    std::uint32_t address = 0;
    if (letter == 'f' || letter == 'd') {
      address = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(args[0])) << 8) |
                static_cast<std::uint8_t>(args[1]);
      if (o.stop_after_blocks >= 0 && blocks_ >= o.stop_after_blocks) {
        b_.Set_State(State::Hung, t);
        return;
      }
      if (o.vanish_after_blocks >= 0 && blocks_ >= o.vanish_after_blocks) {
        b_.Set_State(State::Gone, t);
        return;
      }
      ++blocks_;
    }
    b_.Record(letter, address, t);

    const double start = std::max(t, free_at_) + b_.Delay_For(std::string(1, letter));
    switch (letter) {
      case 'f': {
        if (kind == Hc11_Loader::Id) break;
        const double done = start + o.program_time;
        b_.Busy(start, done);
        b_.Mutable_Stats().program += o.program_time;
        free_at_ = done;
        b_.At(done, [this, kind, address, data = args.substr(2)](double at) {
          if (kind == Hc11_Loader::Eeprom) {
            b_.Write_Memory(Memory::Eeprom, static_cast<std::int64_t>(address) - Eeprom_Base, data);
          } else {
            b_.Write_Memory(Memory::Flash, address, data);
          }
          ++b_.Mutable_Stats().blocks_written;
          b_.Answer(b_.Options().prompt, at);
          Arm_Idle(at);
        });
        break;
      }
      case 'd': {
        if (kind == Hc11_Loader::Id) break;
        free_at_ = start;
        b_.At(start, [this, kind, address, head = args](double at) {
          ++b_.Mutable_Stats().blocks_read;
          if (kind == Hc11_Loader::Eeprom) {
            b_.Answer(b_.Read_Memory(Memory::Eeprom, static_cast<std::int64_t>(address) - Eeprom_Base, Block) +
                          std::string(3, '\0') + b_.Options().prompt,
                      at);
          } else {
            b_.Answer("d" + head + b_.Read_Memory(Memory::Flash, address, Block) + b_.Options().prompt, at);
          }
          Arm_Idle(at);
        });
        break;
      }
      case 'c': {
        if (kind != Hc11_Loader::Flash) break;
        const double done = start + o.erase_time;
        b_.Busy(start, done);
        b_.Mutable_Stats().program += o.erase_time;
        free_at_ = done;
        b_.At(done, [this](double at) {
          b_.Erase_Flash();
          b_.Answer(b_.Options().prompt, at);
          Arm_Idle(at);
        });
        break;
      }
      case 'i': {
        if (kind != Hc11_Loader::Id) break;
        free_at_ = start;
        b_.At(start, [this](double at) {
          const Board_Options& opt = b_.Options();
          const std::string id{'\0', static_cast<char>(opt.manufacturer_id),
                               static_cast<char>(opt.device_id), static_cast<char>(opt.protection_mask)};
          b_.Send(id, at);
          Arm_Idle(at);
        });
        break;
      }
      case 'l':
        free_at_ = start;
        b_.At(start, [this, args](double at) {
          b_.Set_Display(args);
          b_.Answer(b_.Options().prompt, at);
          Arm_Idle(at);
        });
        break;
      default:
        break;
    }
  }

  Board& b_;
  bool mode_ = false;
  bool reset_held_ = false;
  Rom_Phase phase_ = Rom_Phase::Dead;
  std::string loader_;  // the download so far
  std::uint64_t download_token_ = 0;
  std::uint8_t command_ = 0;
  std::size_t need_ = 0;
  std::string args_;
  double free_at_ = 0.0;
  long blocks_ = 0;
  std::uint64_t idle_token_ = 0;
};

}  // namespace

std::unique_ptr<Board_Logic> Make_Hc11_Logic(Board& board) { return std::make_unique<Hc11_Logic>(board); }

}  // namespace sim
