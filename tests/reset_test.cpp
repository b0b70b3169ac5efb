// The board reset of both families: what goes to the board, the order of
// the adapter's lines, the 1 s hold, and that nothing else starts while the
// 68HC11 reset holds the line.
#include <gtest/gtest.h>

#include "bootloader/operations/write_job.h"
#include "write_job_fixture.h"

using namespace wj;

namespace {

class Reset : public Write_Job_Test {};

TEST_F(Reset, AnAvrBoardGetsRAndTheWindowStaysUnlocked) {
  auto o = Avr_Board();
  o.start = sim::Start_State::Bootloader;
  Attach_Board(o);
  Choose_Type(Avr_Type);
  s.Op_Status = Op_Timeout;
  bool locked = false;
  w.on_events = [&] { locked = locked || w.Visible(Ctl::BUT_Break); };

  MNU_Reset_Click(c);

  EXPECT_EQ(port.sent, "r");
  EXPECT_EQ(Status(), "Bootloader verlassen!");
  EXPECT_EQ(w.status_history.front(), " Schnittstelle wird geöffnet...");
  EXPECT_TRUE(Line_Events().empty());
  EXPECT_EQ(s.Op_Status, Op_Timeout);  // not touched
  EXPECT_FALSE(locked);
  EXPECT_TRUE(port.Port_Is_Open());

  clock.Advance(0.5);
  port.Bytes_Waiting();
  EXPECT_EQ(board->Current_State(), sim::State::Firmware);
}

TEST_F(Reset, AnAvrBoardThatRunsItsFirmwareStillGetsRAndTheSameText) {
  Attach_Board();
  Choose_Type(Avr_Type);
  MNU_Reset_Click(c);

  EXPECT_EQ(port.sent, "r");
  EXPECT_EQ(Status(), "Bootloader verlassen!");
}

TEST_F(Reset, A68HC11BoardIsRestartedThroughTheLinesWithAOneSecondHold) {
  Choose_Type(Hc11_Type);
  MNU_Reset_Click(c);

  EXPECT_EQ(Line_Events(), (std::vector<std::string>{"mode-", "reset-", "reset+", "reset-"}));
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(Status(), "Steuerung resettet!");
  EXPECT_FALSE(s.Reset_Running);

  // A whole-second start: the line is held between 0.5 and 1.5 s.
  double pressed = 0, released = 0;
  for (const auto& e : port.events) {
    if (e.kind == Port_Event::Kind::Reset && e.on) pressed = e.time;
    if (e.kind == Port_Event::Kind::Reset && !e.on) released = e.time;
  }
  EXPECT_GE(released - pressed, 0.5);
  EXPECT_LE(released - pressed, 1.5);
}

TEST_F(Reset, NothingElseStartsWhileThe68HC11ResetHoldsTheLine) {
  Choose_Type(Hc11_Type);
  bool tried = false;
  bool locked = false;
  std::size_t events_before = 0;
  w.on_events = [&] {
    if (!port.reset || tried) return;
    tried = true;
    EXPECT_TRUE(s.Reset_Running);
    // The window is not locked: the write button, the compare and the
    // reset itself can be clicked, and each must leave the port alone.
    locked = w.Visible(Ctl::BUT_Break) || !w.Enabled(Ctl::BUT_Flash);
    events_before = port.events.size();
    BUT_Flash_Click(c);
    MNU_Flash_Compare_Click(c);
    MNU_Reset_Click(c);
    EXPECT_EQ(port.events.size(), events_before);
    EXPECT_FALSE(w.Visible(Ctl::BUT_Break));
  };

  MNU_Reset_Click(c);

  EXPECT_TRUE(tried);
  EXPECT_FALSE(locked);
  EXPECT_EQ(Line_Events(), (std::vector<std::string>{"mode-", "reset-", "reset+", "reset-"}));
  EXPECT_EQ(Status(), "Steuerung resettet!");
  EXPECT_FALSE(s.Reset_Running);

  // Once the reset is over the write job runs again.
  w.on_events = nullptr;
  const std::size_t after = port.events.size();
  BUT_Flash_Click(c);
  EXPECT_GT(port.events.size(), after);
}

TEST_F(Reset, NoOperationRunsNestedWhileTheResetOpensThePort) {
  for (int type : {Avr_Type, Hc11_Type}) {
    SCOPED_TRACE(type);
    auto o = Avr_Board();
    o.start = sim::Start_State::Bootloader;
    Attach_Board(o);
    Choose_Type(type);
    port.Clear_Sent();
    port.events.clear();
    bool tried = false;
    w.on_events = [&] {
      // The first pass runs before the port is opened anew.
      if (tried) return;
      tried = true;
      EXPECT_TRUE(s.Reset_Running);
      BUT_Flash_Click(c);
      MNU_Flash_Compare_Click(c);
    };

    MNU_Reset_Click(c);
    w.on_events = nullptr;

    EXPECT_TRUE(tried);
    EXPECT_FALSE(s.Reset_Running);
    EXPECT_EQ(port.sent, type == Avr_Type ? "r" : "");
    EXPECT_EQ(Status(), type == Avr_Type ? "Bootloader verlassen!" : "Steuerung resettet!");
  }
}

TEST_F(Reset, WithNoPortOnlyTheMessageIsShownAndNoLineMoves) {
  for (int type : {Avr_Type, Hc11_Type}) {
    SCOPED_TRACE(type);
    Choose_Type(type);
    Set_Ini("COM", "comport", "aus");
    port.events.clear();
    MNU_Reset_Click(c);

    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, "Bitte eine gültige Schnittstelle auswählen");
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(Line_Events().empty());
    EXPECT_TRUE(port.sent.empty());
  }
}

}  // namespace
