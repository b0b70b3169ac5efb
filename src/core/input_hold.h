// A long file read outside an operation lets the window process its
// messages, so that it repaints and can be ended; meanwhile nothing may
// start that fills the buffer being read into, or a second read into it.
// The read holds the controls that would, switched off, and while it does,
// nothing else switches them back on: whatever asks to, asks for the state
// the control gets when the read lets go.
#pragma once

#include <initializer_list>

#include "core/shared.h"
#include "core/window.h"

// Switches a control on or off; a control held by a read keeps off, and
// gets this state when the read ends.
void Set_Control_Enabled(Context& c, Ctl ctl, bool on);

// True while a read holds the window's inputs.
bool Inputs_Held(const Shared& s);

// True while a board operation runs (its break button shows), the board
// reset holds the adapter's lines, or a read holds the inputs: nothing may
// then start a job or take the port.
bool Window_Busy(Context& c);

// Holds the controls while it lives; each then gets back the state it had,
// or the one asked for meanwhile. A hold taken while another one holds
// leaves the first one in charge.
class Input_Hold {
 public:
  Input_Hold(Context& c, std::initializer_list<Ctl> controls);
  ~Input_Hold();
  Input_Hold(const Input_Hold&) = delete;
  Input_Hold& operator=(const Input_Hold&) = delete;

 private:
  Context& c_;
  bool outer_ = false;
};
