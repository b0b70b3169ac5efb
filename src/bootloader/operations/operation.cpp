/*
 * Start_Operation locks the window and sets Op_Status to running; Close_Down_Operation restarts
 * the board, then enables the menus before it unlocks the window.
 */
#include "bootloader/operations/operation.h"

#include "bootloader/operations/locking.h"
#include "core/clock.h"
#include "core/serial_port.h"
#include "core/window.h"

void Start_Operation(Context& c) {
  Disable_Menus(c);
  Lock_Controls(c);
  c.s.Op_Start_Time = Whole_Seconds(c.clock.Seconds());
  c.s.Op_Status = Op_Running;
}

void Restart_Board(Context& c) {
  c.port.Mode_Line(false);
  c.port.Reset_Line(true);
  c.port.Reset_Line(false);
}

void Close_Down_Operation(Context& c) {
  Restart_Board(c);
  Enable_Menus(c);
  Unlock_Controls(c);
  c.w.Set_Progress(0);
  c.w.Set_Text(Ctl::LAB_Bootloader, "");
}
