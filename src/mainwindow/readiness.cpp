#include "mainwindow/readiness.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "core/input_hold.h"
#include "core/serial_port.h"
#include "core/window.h"
#include "files/files.h"
#include "settings/settings_store.h"

namespace {

// True while a tick reads switchstart. A missing key is reported in a
// message box, and the window keeps its timer running while the box is
// open; the ticks inside it skip the push-button part so that the boxes
// do not pile up one inside the other every 250 ms.
bool reading_switchstart = false;

struct Reading_Guard {
  Reading_Guard() { reading_switchstart = true; }
  ~Reading_Guard() { reading_switchstart = false; }
  Reading_Guard(const Reading_Guard&) = delete;
  Reading_Guard& operator=(const Reading_Guard&) = delete;
};

Rgb Light(bool green) { return green ? Light_Green : Light_Red; }

}  // namespace

File_Lookup Look_Up_File(const std::string& name) {
  if (name.empty()) return File_Lookup::Absent;
  if (name.find('\0') != std::string::npos) return File_Lookup::Failed;
#ifdef PATH_MAX
  if (name.size() >= PATH_MAX) return File_Lookup::Failed;
#endif
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? File_Lookup::Absent : File_Lookup::Failed;
  }
  // The same test the loading makes, so that the light never shows green
  // for a name the write job would refuse (a /proc file, say).
  return Regular_File_Exists(name) ? File_Lookup::Present : File_Lookup::Absent;
}

void Timer1_Timer(Context& c, const Form_Hooks& hooks) {
  Window& w = c.w;

  // 1. Port chosen: red only on the entry "aus" (no selection counts as chosen).
  const bool port = w.List_Index(Ctl::CMB_COMPORT) != 0;
  w.Set_Fore_Color(Ctl::LAB_Nr1, Light(port));

  // 2. Device type chosen.
  const bool type = w.List_Index(Ctl::CMB_Flashtyp) != -1;
  w.Set_Fore_Color(Ctl::LAB_Nr2, Light(type));

  // 3. Target file present. A name that cannot be looked up is emptied (the
  // window's change event marks the image for reloading); the colour is then
  // taken again from what the box holds now.
  File_Lookup file = Look_Up_File(w.Text(Ctl::TXT_Flashfile));
  if (file == File_Lookup::Failed) {
    w.Set_Text(Ctl::TXT_Flashfile, "");
    file = Look_Up_File(w.Text(Ctl::TXT_Flashfile));
  }
  const bool present = file == File_Lookup::Present;
  w.Set_Fore_Color(Ctl::LAB_Nr3, Light(present));

  // 4. Operation running: the break button is shown exactly while one does.
  const bool busy = w.Visible(Ctl::BUT_Break);
  w.Set_Fore_Color(Ctl::LAB_Nr4, Light(busy));

  // 5. The frame blinks while the window is ready for a write.
  if (port && type && present && !busy) {
    w.Set_Visible(Ctl::SHP_Flashbutton, !w.Visible(Ctl::SHP_Flashbutton));
  } else {
    w.Set_Visible(Ctl::SHP_Flashbutton, false);
  }

  // 6. Push-button start. The input is sampled once per tick: no debounce,
  // and a button still held when a job ends starts the next one.
  if (reading_switchstart) return;
  bool switch_on = false;
  {
    Reading_Guard guard;
    // Missing, empty or not a number: off, so that nothing starts a write
    // unattended unless boot.ini clearly asks for it.
    const auto n = To_Number(Ini_Read(c, "COM", "switchstart"));
    switch_on = n && *n != 0;
  }
  if (!switch_on) return;
  // Besides an operation, the board reset and a long file read, which lock
  // no window, keep a job from starting.
  if (Window_Busy(c)) return;
  if (c.port.Switch_Input() && hooks.write_job) hooks.write_job();
}
