/*
 * Implements the part of a simulated board's bootloader that every family shares. It covers supply
 * and reset transitions, and it assembles a command letter with its fixed number of argument bytes
 * before passing it to the family's Execute. It applies the block limits that hang the board or
 * make it vanish, and it places answers on the board's timeline through b_.At. free_at_ marks the
 * end of the current busy period, so later answers and idle prompts wait for it. idle_token_
 * retires stale idle timers: each arming increments it, and a scheduled repeat acts only while its
 * token is still current.
 */
#include "sim/bootloader_logic.h"

#include <algorithm>
#include <utility>

namespace sim {

void Bootloader_Logic::Power_On(double t) {
  // Only a board without supply reacts; powering on a running board does nothing.
  if (b_.Current_State() != State::Off) return;
  // reset_held_ may have been noted by Follow_Reset_Line while the board was off, so a reset held
  // during power-on keeps the board in reset until the line is released.
  if (reset_held_) {
    b_.Set_State(State::Reset, t);
    return;
  }
  Power_Up(t);
}

void Bootloader_Logic::Begin(Start_State start, double t) {
  switch (start) {
    case Start_State::Firmware: b_.Set_State(State::Firmware, t); break;
    case Start_State::Bootloader: Begin_In_Bootloader(t); break;
    case Start_State::Off:
      b_.Set_State(State::Off, t);
      // A negative power_on_after leaves the board off. For example, 0.5 at t = 2.0 schedules
      // Power_On at 2.5.
      if (b_.Options().power_on_after >= 0.0) {
        b_.At(t + b_.Options().power_on_after, [this](double at) { Power_On(at); });
      }
      break;
  }
}

void Bootloader_Logic::Follow_Reset_Line(bool reset, double t) {
  const State s = b_.Current_State();
  if (s == State::Off || s == State::Gone) {
    reset_held_ = reset;
    return;
  }
  // Only edges act, so repeating the same level neither re-enters nor re-leaves reset. Enter_Reset
  // runs before the state change.
  if (reset && !reset_held_) {
    reset_held_ = true;
    Enter_Reset();
    b_.Set_State(State::Reset, t);
  } else if (!reset && reset_held_) {
    reset_held_ = false;
    Leave_Reset(t);
  }
}

void Bootloader_Logic::Take_Command_Byte(std::uint8_t byte, double t) {
  if (command_ == 0) {
    const std::optional<std::size_t> count = Argument_Count(byte);
    if (!count) {
      Not_A_Command(byte, t);
      return;
    }
    command_ = byte;
    need_ = *count;
    args_.clear();
  } else {
    args_.push_back(static_cast<char>(byte));
  }
  // A command with zero arguments completes on its letter byte. For a letter needing 2 arguments,
  // the third byte overall triggers Execute.
  if (args_.size() < need_) return;
  const char letter = static_cast<char>(command_);
  // Moving the arguments out and clearing the collector before Execute leaves it empty for the
  // next command.
  const std::string args = std::move(args_);
  Forget_Command();
  Execute(letter, args, t);
}

void Bootloader_Logic::Forget_Command() {
  command_ = 0;
  args_.clear();
}

bool Bootloader_Logic::Count_Block(double t) {
  const Board_Options& o = b_.Options();
  // The stop limit is checked before the vanish limit. With stop_after_blocks 2, the first two
  // block commands are counted and the third hangs the board.
  if (o.stop_after_blocks >= 0 && blocks_ >= o.stop_after_blocks) {
    b_.Set_State(State::Hung, t);
    return false;
  }
  if (o.vanish_after_blocks >= 0 && blocks_ >= o.vanish_after_blocks) {
    b_.Set_State(State::Gone, t);
    return false;
  }
  ++blocks_;
  return true;
}

double Bootloader_Logic::Answer_Start(char letter, double t) const {
  // Example: t = 1.0, free_at_ = 1.5 and a delay of 0.2 for the letter give 1.7.
  return std::max(t, free_at_) + b_.Delay_For(std::string(1, letter));
}

void Bootloader_Logic::Send_Banner(double at) {
  const Board_Options& o = b_.Options();
  b_.Answer(std::string(o.banner_pad_before, '.') + o.banner +
                std::string(o.banner_pad_after, '.') + o.prompt,
            at);
  Arm_Idle(at);
}

void Bootloader_Logic::Program_Then_Prompt(double start, double duration,
                                           std::function<void()> work) {
  const double done = start + duration;
  // Moving free_at_ to the end of programming makes the next command's answer queue behind it.
  b_.Busy(start, done);
  b_.Mutable_Stats().program += duration;
  free_at_ = done;
  // The memory change in work happens only when programming finishes, just before the prompt.
  b_.At(done, [this, work = std::move(work)](double at) {
    work();
    b_.Answer(b_.Options().prompt, at);
    Arm_Idle(at);
  });
}

void Bootloader_Logic::Answer_At(double start, std::function<void(double)> answer) {
  free_at_ = start;
  b_.At(start, std::move(answer));
}

void Bootloader_Logic::Display(double start, const std::string& text) {
  Answer_At(start, [this, text](double at) {
    b_.Set_Display(text);
    b_.Answer(b_.Options().prompt, at);
    Arm_Idle(at);
  });
}

void Bootloader_Logic::Arm_Idle(double t) {
  // The new token makes any earlier repetition chain stop at its next firing.
  const std::uint64_t token = ++idle_token_;
  if (b_.Options().idle_prompt > 0.0) Repeat_Prompt(t + b_.Options().idle_prompt, token);
}

void Bootloader_Logic::Repeat_Prompt(double t, std::uint64_t token) {
  b_.At(t, [this, token](double at) {
    // The chain ends when it has been re-armed or when the board has left the command state.
    if (token != idle_token_ || b_.Current_State() != State::Command) return;
    // Skips the prompt while a command is partly received or the bootloader is busy, but keeps the
    // chain running.
    if (command_ == 0 && at >= free_at_) b_.Answer(b_.Options().prompt, at);
    Repeat_Prompt(at + b_.Options().idle_prompt, token);
  });
}

}  // namespace sim
