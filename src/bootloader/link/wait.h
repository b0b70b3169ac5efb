// The one way every board operation waits for the board.
//
// A wait is a loop on the window's thread. Each pass, in the order the
// operation gives: collect what has arrived (Collect), let window messages be
// processed once (Pass_Events), test the deadline, test Op_Status, test the
// wait's own end. When a pass has found nothing to do, Idle() sleeps on the
// port for a few milliseconds and wakes at once when a byte arrives, so a
// waiting program uses almost no CPU and notices an answer when it comes.
//
// Deadlines: a wait for a reply times out when the clock is strictly past
// start + duration; a pure delay ends when the clock has reached it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/shared.h"

enum class Wait_Start_Kind { Exact, Whole_Seconds };

// Longest idle of one pass. Short enough that the window stays responsive
// (the 250 ms timer, repainting, the break button) without spinning.
inline constexpr int Wait_Idle_Ms = 5;

// The start of a wait: the clock as read, or rounded to the whole second.
double Wait_Start(Clock& clock, Wait_Start_Kind kind);

// Reply waits: true when the clock is strictly past the deadline.
bool Past_Deadline(Clock& clock, double deadline);
// Pure delays: true when the clock has reached the deadline.
bool Reached(Clock& clock, double deadline);

// Appends everything waiting to reply when at least one byte waits; returns
// whether anything was appended.
bool Collect(Context& c, std::string& reply);

// Drops everything waiting, so that nothing received before a command can
// count as its answer.
void Discard_Waiting(Context& c);

// Lets pending window messages be processed once.
void Pass_Events(Context& c);

// Sleeps on the port until a byte arrives, at most Wait_Idle_Ms, but never
// past the given deadline (so virtual clocks land on it exactly). Returns
// at once when bytes are already waiting.
void Idle(Context& c, double until);

// A pause until the deadline (greater-or-equal rule) that only a break ends
// early: each pass tests the deadline, lets window messages be processed
// once, then tests for Op_Status 1. True when the break ended it.
bool Pause_Unless_Broken(Context& c, double deadline);

// A pure delay of the given length (greater-or-equal rule), letting window
// messages be processed on every pass; does not test Op_Status.
void Delay(Context& c, double seconds, Wait_Start_Kind kind);

// Whether the prompt has occurred in everything added so far. Only the last
// few bytes are kept, so a board that floods the line costs no memory and
// each byte is looked at a bounded number of times. The first `skip` bytes
// added are not searched (the echo of a one-wire link).
class Prompt_Watch {
 public:
  explicit Prompt_Watch(std::string prompt, std::size_t skip = 0);
  void Add(std::string_view bytes);
  bool Seen() const { return seen_; }

 private:
  std::string prompt_;
  std::size_t skip_;
  std::string tail_;
  bool seen_;
};

// Collects what is waiting into the watch (the reply of a wait); returns
// whether anything arrived.
bool Collect_Into(Context& c, Prompt_Watch& watch);

// The reply wait for the prompt, pass by pass: collect into the reply, run
// each_pass (a progress display), let window messages be processed once,
// then the deadline (past it: Op_Status 2), Op_Status not 0, the prompt.
// Returns when one of them ends the wait; the prompt was seen in time when
// Op_Status is still 0 afterwards.
void Wait_For_Prompt(Context& c, Prompt_Watch& reply, double deadline,
                     const std::function<void()>& each_pass = {});

// Idles a read wait that counts bytes without reading them: with nothing
// waiting it sleeps on the port (waking at the first byte); with part of the
// answer waiting it sleeps about as long as the missing bytes need on the
// line, never more than one idle step and never far past the deadline.
void Idle_For_Count(Context& c, double deadline, std::size_t missing, int baud);

// The wait for the prompt that acknowledges a written block. The break is
// tested before the deadline and the deadline before the prompt, so a prompt
// collected in the pass that passes the deadline still counts as a
// time-out. The first echo bytes are the link's own echo.
void Wait_For_Acknowledge(Context& c, double deadline, std::size_t echo);

// The reply wait of a block read, pass by pass: let window messages be
// processed once, then Op_Status not 0, the deadline (past it: Op_Status 2),
// and whether need bytes are waiting. Nothing is read here.
void Wait_For_Count(Context& c, double deadline, std::size_t need, int baud);
