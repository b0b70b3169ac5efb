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
#include <optional>
#include <string>

#include "core/wire.h"
#include "sim/board.h"
#include "sim/bootloader_logic.h"

namespace sim {

namespace {

constexpr std::int64_t Block = Hc11_Block_Size;
// The EEPROM loader's data area.
constexpr std::int64_t Eeprom_Base = Hc11_EEprom_Start;
// The ROM's start byte: the break it sends when it starts.
const std::string Rom_Start(1, '\0');

bool Speed_Matches(double sent, double expected) {
  if (expected <= 0.0) return true;
  return std::fabs(sent - expected) <= expected * 0.03;
}

class Hc11_Logic : public Bootloader_Logic {
 public:
  explicit Hc11_Logic(Board& board) : Bootloader_Logic(board) {}

  void On_Lines(bool mode, bool reset, double t) override {
    mode_ = mode;
    Follow_Reset_Line(reset, t);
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
        Take_Command_Byte(byte, t);
        Arm_Idle(t);
        break;
      default: break;  // no supply, in reset, restarting, the firmware, hung, gone
    }
  }

 private:
  enum class Rom_Phase { Key, Loader, Dead };

  // The bootstrap ROM waiting for the boot key.
  void Begin_In_Bootloader(double t) override {
    mode_ = true;
    Start_Rom(t);
  }
  void Power_Up(double t) override { Restart(t); }
  void Leave_Reset(double t) override { Restart(t); }
  void Enter_Reset() override { Forget(); }

  void Forget() {
    b_.Restart_Epoch();
    Forget_Command();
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
      case Rom_Phase::Dead: break;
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
    b_.At(at, [this](double when) { Send_Banner(when); });
    Arm_Idle(t);
  }

  // On a line without a reset, an idle loader also hands the board back to
  // the ROM (session_idle).
  void Arm_Idle(double t) override {
    Bootloader_Logic::Arm_Idle(t);
    const Board_Options& o = b_.Options();
    if (o.session_idle > 0.0) {
      const std::uint64_t token = idle_token_;
      const double at = std::max(t, free_at_) + o.session_idle;
      b_.At(at, [this, token](double when) {
        if (token != idle_token_ || b_.Current_State() != State::Command) return;
        Start_Rom(when);
      });
    }
  }

  std::optional<std::size_t> Argument_Count(std::uint8_t letter) const override {
    switch (letter) {
      case Command_Write_Flash: return Hc11_Address_Bytes + Block;
      case Command_Read_Flash: return Hc11_Address_Bytes;
      case Command_Display: return Display_Width;
      case Command_Erase_Flash:
      case Command_Identify: return 0;
      default: return std::nullopt;  // not a command of the loader
    }
  }

  void Execute(char letter, const std::string& args, double t) override {
    const Board_Options& o = b_.Options();
    const Hc11_Loader kind = b_.Loader();

    std::uint32_t address = 0;
    if (letter == Command_Write_Flash || letter == Command_Read_Flash) {
      address = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(args[0])) << 8) |
                static_cast<std::uint8_t>(args[1]);
      if (!Count_Block(t)) return;
    }
    b_.Record(letter, address, t);

    const double start = Answer_Start(letter, t);
    switch (letter) {
      case Command_Write_Flash:
        if (kind == Hc11_Loader::Id) break;
        Program_Then_Prompt(start, o.program_time, [this, kind, address, data = args.substr(2)] {
          if (kind == Hc11_Loader::Eeprom) {
            b_.Write_Memory(Memory::Eeprom, static_cast<std::int64_t>(address) - Eeprom_Base, data);
          } else {
            b_.Write_Memory(Memory::Flash, address, data);
          }
          ++b_.Mutable_Stats().blocks_written;
        });
        break;
      case Command_Read_Flash:
        if (kind == Hc11_Loader::Id) break;
        Answer_At(start, [this, kind, address, head = args](double at) {
          ++b_.Mutable_Stats().blocks_read;
          const Board_Options& o = b_.Options();
          if (kind == Hc11_Loader::Eeprom) {
            b_.Answer(b_.Read_Memory(Memory::Eeprom,
                                     static_cast<std::int64_t>(address) - Eeprom_Base, Block) +
                          o.read_end.value_or(std::string(3, '\0') + o.prompt),
                      at);
          } else {
            b_.Answer(Command_Read_Flash + head + b_.Read_Memory(Memory::Flash, address, Block) +
                          o.read_end.value_or(o.prompt),
                      at);
          }
          Arm_Idle(at);
        });
        break;
      case Command_Erase_Flash:
        if (kind != Hc11_Loader::Flash) break;
        Program_Then_Prompt(start, o.erase_time, [this] { b_.Erase_Flash(); });
        break;
      case Command_Identify:
        if (kind != Hc11_Loader::Id) break;
        Answer_At(start, [this](double at) {
          const Board_Options& opt = b_.Options();
          const std::string id{'\0', static_cast<char>(opt.manufacturer_id),
                               static_cast<char>(opt.device_id),
                               static_cast<char>(opt.protection_mask)};
          b_.Send(id, at);
          Arm_Idle(at);
        });
        break;
      case Command_Display: Display(start, args); break;
      default: break;
    }
  }

  bool mode_ = false;
  Rom_Phase phase_ = Rom_Phase::Dead;
  std::string loader_;  // the download so far
  std::uint64_t download_token_ = 0;
};

}  // namespace

std::unique_ptr<Board_Logic> Make_Hc11_Logic(Board& board) {
  return std::make_unique<Hc11_Logic>(board);
}

}  // namespace sim
