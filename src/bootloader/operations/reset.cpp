// Board reset: a board left in its bootloader goes back to its firmware.
#include "bootloader/link/port_selection.h"
#include "bootloader/link/wait.h"
#include "bootloader/operations/write_job.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "core/wire.h"

namespace {

// Marks the reset as running for as long as the object lives, so that no
// operation (the write job, the compare, the push-button start, a second
// reset) opens the port under it while the window stays unlocked.
class Reset_Hold {
 public:
  explicit Reset_Hold(Shared& s) : s_(s) { s_.Reset_Running = true; }
  ~Reset_Hold() { s_.Reset_Running = false; }
  Reset_Hold(const Reset_Hold&) = delete;
  Reset_Hold& operator=(const Reset_Hold&) = delete;

 private:
  Shared& s_;
};

}  // namespace

void MNU_Reset_Click(Context& c) {
  if (c.s.Reset_Running) return;
  // Held from the port's opening on: window messages run while the port
  // opens, and an operation started there would run nested inside the
  // reset and have its port reopened and its board reset under it.
  Reset_Hold hold(c.s);
  if (Open_COM_Port(c) == 0) return;

  if (c.s.Device.Family() == Bootloader_Family::HC11) {
    c.port.Mode_Line(false);
    c.port.Reset_Line(false);
    c.port.Reset_Line(true);
    Delay(c, 1.0, Wait_Start_Kind::Whole_Seconds);
    c.port.Reset_Line(false);
    c.w.Set_Text(Ctl::LAB_Status, "Steuerung resettet!");
  } else {
    c.port.Write_Raw(std::string(1, Command_Run_Firmware));
    c.w.Set_Text(Ctl::LAB_Status, "Bootloader verlassen!");
  }
}
