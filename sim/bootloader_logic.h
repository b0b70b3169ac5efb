// What the boards of both families have in common: the supply and the reset
// line, one-letter commands followed by a fixed number of argument bytes,
// the block counter that makes a board hang or vanish, and a bootloader that
// is busy until a given time and repeats its prompt when idle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/board.h"

namespace sim {

class Bootloader_Logic : public Board_Logic {
 public:
  explicit Bootloader_Logic(Board& board) : b_(board) {}

  void Begin(Start_State start, double t) final;
  // With the reset line held the supply brings the board into reset;
  // otherwise it starts as the family starts from power-up.
  void Power_On(double t) final;

 protected:
  // The simulation begins with the bootloader waiting for commands.
  virtual void Begin_In_Bootloader(double t) = 0;
  // The family's start from power-up, and from a released reset.
  virtual void Power_Up(double t) = 0;
  virtual void Leave_Reset(double t) = 0;
  // The reset line was raised: whatever the board was doing is forgotten.
  virtual void Enter_Reset() = 0;
  // How many argument bytes follow a command letter; nothing for a byte
  // that is no command.
  virtual std::optional<std::size_t> Argument_Count(std::uint8_t letter) const = 0;
  virtual void Not_A_Command(std::uint8_t /*byte*/, double /*t*/) {}
  virtual void Execute(char letter, const std::string& args, double t) = 0;

  // Follows the reset line's edges; a board without supply or gone only
  // notes its level.
  void Follow_Reset_Line(bool reset, double t);

  // Collects a command and its arguments, then carries it out.
  void Take_Command_Byte(std::uint8_t byte, double t);
  void Forget_Command();

  // Counts a block command; false when the board hangs or vanishes instead.
  bool Count_Block(double t);

  // When the answer to a command received at t begins.
  double Answer_Start(char letter, double t) const;
  // The banner, its filler and the prompt.
  void Send_Banner(double at);
  // Programming or erasing from start for duration; work runs when done,
  // then the prompt follows.
  void Program_Then_Prompt(double start, double duration, std::function<void()> work);
  // An answer at start that keeps the bootloader busy until then.
  void Answer_At(double start, std::function<void(double)> answer);
  // Shows the display text, then the prompt.
  void Display(double start, const std::string& text);

  // An idle bootloader repeats its prompt (idle_prompt); a later command or
  // a new arming ends the repetition.
  virtual void Arm_Idle(double t);

  Board& b_;
  bool reset_held_ = false;
  double free_at_ = 0.0;  // the bootloader is busy until then
  std::uint64_t idle_token_ = 0;

 private:
  void Repeat_Prompt(double t, std::uint64_t token);

  std::uint8_t command_ = 0;
  std::size_t need_ = 0;
  std::string args_;
  long blocks_ = 0;
};

}  // namespace sim
