// The test world with a boot.ini of three types, a window and a port that
// behave a little more like the real ones, and a counting stand-in for the
// write job.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/shared.h"
#include "fake_port.h"
#include "fake_window.h"
#include "mainwindow/form.h"
#include "test_world.h"

// The write job as the tests see it: how often it ran, and what it does
// while it runs (a job locks the window and lets window messages through).
struct Write_Job_Fake {
  int runs = 0;
  std::function<void()> body;
};

// The window as the real one behaves beyond Fake_Window: changing the file
// box's text raises its change event, also when the program changes it; a
// message box lets window messages (the timer) through while it is open.
class Form_Window : public Fake_Window {
 public:
  std::function<void()> on_file_change;
  std::function<void()> while_box_open;

  void Set_Text(Ctl c, const std::string& text) override {
    Fake_Window::Set_Text(c, text);
    if (c == Ctl::TXT_Flashfile && on_file_change) on_file_change();
  }
  Msg_Result Message_Box(const std::string& text, Msg_Buttons buttons, Msg_Icon icon,
                         const std::string& t) override {
    const Msg_Result r = Fake_Window::Message_Box(text, buttons, icon, t);
    if (while_box_open) while_box_open();
    return r;
  }
};

// A port that counts how often the push-button input is read.
class Counting_Port : public Fake_Port {
 public:
  using Fake_Port::Fake_Port;
  int switch_reads = 0;
  bool Switch_Input() override {
    ++switch_reads;
    return Fake_Port::Switch_Input();
  }
};

// Two AVR types and one 68HC11 type, every key start-up reads, all options
// off, the Tools code set.
extern const char* const kBootIni;

class Form_Test : public ::testing::Test, public Test_World_Of<Form_Window, Counting_Port> {
 protected:
  Form_Test();

  // kBootIni with key=value lines replaced or added in their section.
  void Write_Boot_Ini_With(
      const std::vector<std::tuple<std::string, std::string, std::string>>& keys);
  // Only the boxes shown since the last call.
  std::vector<Shown_Box> Take_Boxes();

  std::size_t boxes_seen = 0;
  // The hooks of the program around the window; the write job is the fake.
  Write_Job_Fake write_job;
  Form_Hooks hooks;
};
