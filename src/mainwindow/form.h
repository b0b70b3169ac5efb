// Start-up and shutdown of the main window, and its two small menu items
// "Flashbaustein beschreiben" and "Versions-History".
#pragma once

#include <functional>
#include <string>

#include "core/shared.h"

// What the main window's logic asks of the program around it beyond the
// Window interface. A hook that is not set is skipped.
struct Form_Hooks {
  std::function<void(int twips)> set_height;  // the window's outer height
  std::function<void()> start_timer;          // Timer1, 250 ms
  std::function<void()> centre_window;        // centre on the screen
  // The write job (BUT_Flash_Click), which the command line's -PROG, the
  // Tools item "Flashbaustein beschreiben" and the adapter's push-button
  // start as the write button does.
  std::function<void()> write_job;
};

// The window's outer height that start-up sets.
inline constexpr int Form_Height_Twips = 5095;

// Runs once before the window is first shown. command_line is the argument
// text of the run (Command_Line_Text). Returns false when boot.ini is
// missing: the user has been told and End_Program has been called, and the
// caller must not show the window or enter the event loop.
bool Form_Load(Context& c, const Form_Hooks& hooks, const std::string& command_line);

// Each activation of the window: runs the write job once when the command
// line asked for it.
void Form_Activate(Context& c, const Form_Hooks& hooks);

// Each repaint: the first one opens the start-up notice when show_info was
// 1. show_notice opens it (not modal); until that window exists it may be
// empty.
void Form_Paint(Context& c, const std::function<void()>& show_notice);

// Closing the window, also in the middle of an operation: the port is
// closed and the program ends at once.
void Form_Unload(Context& c);

// "Beenden".
void BUT_End_Click(Context& c);

// Tools item "Flashbaustein beschreiben": the write job, as the write button.
void MNU_Flash_Write_Click(Context& c, const Form_Hooks& hooks);

// Help item "Versions-History": history.txt of the program directory in the
// desktop's viewer.
void MNU_Help_His_Click(Context& c);
