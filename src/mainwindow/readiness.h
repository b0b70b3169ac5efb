// The 250 ms timer of the main window: the four readiness lights, the
// blinking frame around the write button and the adapter's push-button start.
#pragma once

#include <string>

#include "core/shared.h"
#include "core/window.h"
#include "mainwindow/form.h"

// Colours of the step numbers.
inline constexpr Rgb Light_Red{255, 0, 0};
inline constexpr Rgb Light_Green{0, 192, 0};

// Whether the target file box names a file.
enum class File_Lookup {
  Present,  // a regular file (after following links)
  Absent,   // empty name, no such file, or not a regular file (a folder)
  Failed,   // the name cannot be looked up: it holds a NUL character, is
            // longer than the system allows, or the lookup failed for a
            // reason other than "no such file" (no permission on a folder on
            // the way, an unreachable network mount, a loop of links)
};
File_Lookup Look_Up_File(const std::string& name);

// The timer's tick. Also runs nested inside every wait that lets window
// messages through, so it never starts a job while one runs: the break
// button is visible then, or the board reset holds the lines. The
// push-button starts the write job of the hooks.
void Timer1_Timer(Context& c, const Form_Hooks& hooks);
