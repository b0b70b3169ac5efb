/*
 * Only the outermost hold records each listed control's enabled state in the shared list and
 * switches it off; nested holds only raise the depth. While a control is listed, enable requests
 * change its recorded state, which the outermost hold writes back at its end.
 */
#include "core/input_hold.h"

#include <algorithm>

namespace {

std::pair<Ctl, bool>* Held(Shared& s, Ctl ctl) {
  const auto it = std::find_if(s.Held_Controls.begin(), s.Held_Controls.end(),
                               [ctl](const auto& held) { return held.first == ctl; });
  return it == s.Held_Controls.end() ? nullptr : &*it;
}

}  // namespace

void Set_Control_Enabled(Context& c, Ctl ctl, bool on) {
  // The list is empty while no read holds the window.
  if (auto* held = Held(c.s, ctl)) {
    // Keeps the control off and records the request for the hold's end.
    held->second = on;
    return;
  }
  c.w.Set_Enabled(ctl, on);
}

bool Inputs_Held(const Shared& s) { return s.Input_Hold_Depth > 0; }

bool Window_Busy(Context& c) {
  return c.w.Visible(Ctl::BUT_Break) || c.s.Reset_Running || Inputs_Held(c.s);
}

Input_Hold::Input_Hold(Context& c, std::initializer_list<Ctl> controls) : c_(c) {
  // A depth of 0 before the increment marks the outermost hold.
  outer_ = c_.s.Input_Hold_Depth++ == 0;
  if (!outer_) return;
  c_.s.Held_Controls.clear();
  for (Ctl ctl : controls) {
    c_.s.Held_Controls.emplace_back(ctl, c_.w.Enabled(ctl));
    c_.w.Set_Enabled(ctl, false);
  }
}

Input_Hold::~Input_Hold() {
  --c_.s.Input_Hold_Depth;
  if (!outer_) return;
  for (const auto& [ctl, enabled] : c_.s.Held_Controls) c_.w.Set_Enabled(ctl, enabled);
  c_.s.Held_Controls.clear();
}
