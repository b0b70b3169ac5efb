/*
 * Tests the serial-link handlers of the main window against a fake window `w`, a fake port `port`
 * with an event log, a virtual `clock`, shared state `s` and the context `c` that bundles them.
 * Selecting, opening, closing and rescanning ports are judged by the port's Open/Close events, the
 * combo box text and the comport value stored in boot.ini. The second half drives a local
 * reply-wait loop built from Wait_Start, Collect, Pass_Events, Past_Deadline and Idle on the
 * virtual clock. It pins down when waits and delays end, including across midnight and when Break
 * is pressed during the window's turn.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "adapter/port_list.h"
#include "bootloader/link/port_selection.h"
#include "bootloader/link/wait.h"
#include "by_id_port.h"
#include "core/wire.h"
#include "mainwindow/handlers.h"
#include "settings/settings_store.h"
#include "stored_value.h"
#include "test_world.h"

namespace {

// Each test starts from a boot.ini whose comport is /dev/ttyUSB0, with switchstart 0.
class Link : public ::testing::Test, public Test_World {
 protected:
  Link() : Test_World("ost-link-") {
    // Reply_Wait searches the collected reply text for this prompt.
    s.Boot_Prompt = Bootloader_Prompt;
    Write_Boot_Ini("[COM]\r\ncomport=/dev/ttyUSB0\r\nswitchstart=0\r\n");
    // Routes a click the fake window raises on the combo box to the production handler, so a list
    // selection made by a test runs CMB_COMPORT_Click.
    w.on_click[Ctl::CMB_COMPORT] = [this] { CMB_COMPORT_Click(c); };
  }

  // Reads back what the handlers persisted: the comport key of the boot.ini at s.Ini_Path().
  std::string Stored_Port() { return Stored_Value(s.Ini_Path(), "comport"); }
  // Reduces the event log to its kinds, so the order of Close and Open can be compared without
  // port names.
  std::vector<Port_Event::Kind> Port_Kinds() {
    std::vector<Port_Event::Kind> kinds;
    for (const auto& e : port.events) kinds.push_back(e.kind);
    return kinds;
  }
};

using K = Port_Event::Kind;

// Names the port does not know ("/dev/ttyGONE") and an empty box fall back to "aus", both in the
// box and in boot.ini. "aus" itself is stored without opening anything.
TEST_F(Link, SelectingAPortOpensItAndStoresTheBoxText) {
  struct Case {
    std::string box;
    bool open;
    std::string stored;
  } cases[] = {
      {"/dev/ttyS0", true, "/dev/ttyS0"},     {"aus", false, "aus"},
      {"/dev/ttyGONE", false, "aus"},         {"", false, "aus"},
      {"/dev/ttyUSB0", true, "/dev/ttyUSB0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.box);
    w.Set_Text(Ctl::CMB_COMPORT, k.box);
    // The window gets its turn before the port is touched.
    bool port_touched_before_events = false;
    // The hook runs while the window processes events. It records whether the port's log has
    // already grown by then, so Select_COM_Port must give the window its turn before it closes or
    // opens anything.
    const std::size_t events_before = port.events.size();
    w.on_events = [&] { port_touched_before_events = port.events.size() != events_before; };
    Select_COM_Port(c);
    w.on_events = nullptr;
    EXPECT_FALSE(port_touched_before_events);
    EXPECT_EQ(port.Port_Is_Open(), k.open);
    EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), k.open ? k.box : "aus");
    EXPECT_EQ(Stored_Port(), k.stored);
  }
  // Not even the failing cases show a message box.
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Link, ChoosingAusClosesTheOpenPort) {
  w.Set_Text(Ctl::CMB_COMPORT, "/dev/ttyS0");
  Select_COM_Port(c);
  port.events.clear();
  w.List_Add(Ctl::CMB_COMPORT, "aus");
  // Index 0 is "aus", just added; the click handler registered in the fixture reacts to this
  // selection.
  w.Set_List_Index(Ctl::CMB_COMPORT, 0);  // the user picks "aus"
  EXPECT_FALSE(port.Port_Is_Open());
  // Only a Close is logged; nothing is opened in its place.
  EXPECT_EQ(Port_Kinds(), std::vector<K>{K::Close});
  EXPECT_EQ(Stored_Port(), "aus");
}

// boot.ini is rewritten and the box holds typed text, yet Open_COM_Port reads comport afresh,
// shows it in the box and opens it after closing the open port.
TEST_F(Link, OpeningUsesTheStoredPortAfresh) {
  w.Set_Text(Ctl::CMB_COMPORT, "/dev/ttyS0");
  Select_COM_Port(c);
  Write_Boot_Ini("[COM]\r\ncomport=/dev/ttyUSB0\r\n");
  w.Set_Text(Ctl::CMB_COMPORT, "typed by the user");
  port.events.clear();

  // 1 means the port opened; the failing cases below return 0.
  EXPECT_EQ(Open_COM_Port(c), 1);
  EXPECT_EQ(w.status_history.front(), " Schnittstelle wird geöffnet...");
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyUSB0");
  EXPECT_EQ(Port_Kinds(), (std::vector<K>{K::Close, K::Open}));
  EXPECT_EQ(port.open_name, "/dev/ttyUSB0");
  EXPECT_TRUE(w.boxes.empty());

  // Opening again reopens even the same port.
  port.events.clear();
  EXPECT_EQ(Open_COM_Port(c), 1);
  EXPECT_EQ(Port_Kinds(), (std::vector<K>{K::Close, K::Open}));
}

// Stable names under /dev/serial/by-id/ run past a hundred characters; the
// stored name is opened whole, and so stays stored.
TEST_F(Link, OpeningUsesTheStoredPortWholeAtAnyLength) {
  // Lengths just below, at and well past 100 characters. Each name is added to port.ports so that
  // the fake port treats it as present.
  for (const std::size_t length : {99u, 100u, 117u}) {
    const std::string name = By_Id_Port_Name(length);
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), length);
    port.ports.push_back(name);
    Write_Boot_Ini("[COM]\r\ncomport=" + name + "\r\n");

    EXPECT_EQ(Open_COM_Port(c), 1);
    EXPECT_EQ(port.open_name, name);
    EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), name);
    EXPECT_EQ(Stored_Port(), name);
  }
  EXPECT_TRUE(w.boxes.empty());
}

// Every case fails the same way: the return value is 0, the status is cleared, and "aus" ends up
// in both the box and boot.ini with the port closed. An empty value or a missing key first adds
// its own reading-error box.
TEST_F(Link, APortThatDoesNotOpenEndsTheOperation) {
  struct Case {
    std::string ini;
    std::vector<std::string> boxes;
  } cases[] = {
      {"[COM]\r\ncomport=aus\r\n", {}},
      {"[COM]\r\ncomport=/dev/ttyGONE\r\n", {}},
      {"[COM]\r\ncomport=\r\n", {"Fehler beim Lesen der INI-Datei"}},
      {"[MISC]\r\n", {"Fehler beim Lesen der INI-Datei >comport<"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ini);
    Write_Boot_Ini(k.ini);
    w.boxes.clear();
    EXPECT_EQ(Open_COM_Port(c), 0);
    auto expected = k.boxes;
    // Every case ends with this information box, whatever came before it.
    expected.push_back("Bitte eine gültige Schnittstelle auswählen");
    EXPECT_EQ(w.Box_Texts(), expected);
    EXPECT_EQ(w.boxes.back().icon, Msg_Icon::Information);
    EXPECT_EQ(w.boxes.back().title, "Verbindung");
    EXPECT_EQ(w.Text(Ctl::LAB_Status), "");
    EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "aus");
    EXPECT_EQ(Stored_Port(), "aus");
    EXPECT_FALSE(port.Port_Is_Open());
  }
}

// Break only marks the status; the running wait notices it (see
// BreakIsSeenAfterTheWindowHadItsTurn).
TEST_F(Link, BreakButtonOnlySetsTheStatus) {
  s.Op_Status = Op_Running;
  BUT_Break_Click(c);
  EXPECT_EQ(s.Op_Status, Op_Broken);
  EXPECT_TRUE(port.events.empty());
  EXPECT_TRUE(w.boxes.empty());
}

// "aus" comes first, then the ports in the order the port reports them, unsorted; with no ports
// only "aus" remains.
TEST_F(Link, PortListHoldsAusAndThePortsInTheControlsOrder) {
  port.ports = {"/dev/ttyUSB1", "/dev/ttyS0"};
  Build_Port_List(c);
  EXPECT_EQ(w.List_Count(Ctl::CMB_COMPORT), 3);
  EXPECT_EQ(w.List_Item(Ctl::CMB_COMPORT, 0), "aus");
  EXPECT_EQ(w.List_Item(Ctl::CMB_COMPORT, 1), "/dev/ttyUSB1");
  EXPECT_EQ(w.List_Item(Ctl::CMB_COMPORT, 2), "/dev/ttyS0");
  port.ports.clear();
  Build_Port_List(c);
  EXPECT_EQ(w.List_Count(Ctl::CMB_COMPORT), 1);
}

// Each case starts with /dev/ttyS0 open, then changes the available ports and the box text before
// rescanning. The port is always closed first and is reopened only when the box names a port still
// listed.
TEST_F(Link, RescanKeepsTheBoxTextAndSelectsIt) {
  struct Case {
    std::string box;
    std::vector<std::string> ports;
    bool open;
  } cases[] = {
      {"/dev/ttyS0", {"/dev/ttyS0"}, true},     // still there: closed and opened again
      {"/dev/ttyUSB0", {"/dev/ttyS0"}, false},  // pulled out since
      {"aus", {"/dev/ttyS0"}, false},
      {"typed text", {"/dev/ttyS0"}, false},
      {"/dev/ttyS0", {}, false},
  };
  int beeps = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.box);
    port.ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
    w.Set_Text(Ctl::CMB_COMPORT, "/dev/ttyS0");
    Select_COM_Port(c);
    port.ports = k.ports;
    w.Set_Text(Ctl::CMB_COMPORT, k.box);
    port.events.clear();
    CMD_RESCAN_Click(c);
    // The count is cumulative: each rescan beeps exactly once.
    EXPECT_EQ(w.beeps, ++beeps);
    EXPECT_TRUE(w.Enabled(Ctl::CMD_RESCAN));
    // The rebuilt list holds "aus" plus one entry per port, e.g. 1 + 1 = 2 for {"/dev/ttyS0"}.
    EXPECT_EQ(w.List_Count(Ctl::CMB_COMPORT), 1 + static_cast<int>(k.ports.size()));
    EXPECT_EQ(port.Port_Is_Open(), k.open);
    EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), k.open ? k.box : "aus");
    EXPECT_EQ(Stored_Port(), k.open ? k.box : "aus");
    ASSERT_FALSE(port.events.empty());
    EXPECT_EQ(port.events.front().kind, K::Close);
    if (k.open) {
      EXPECT_EQ(Port_Kinds(), (std::vector<K>{K::Close, K::Open}));
    }
  }
  EXPECT_TRUE(w.boxes.empty());
}

// --- the waiting convention, on the virtual clock ----------------------------

// A reply wait as the block transfers run it: collect, let the window run,
// deadline (strictly past), status, prompt. Returns whether the prompt came.
bool Reply_Wait(Context& c, double duration, Wait_Start_Kind kind) {
  // With Exact, a start of 36000.25 and a duration of 0.1 give a deadline of 36000.35. With
  // Whole_Seconds the start is first rounded to a whole second.
  const double deadline = Wait_Start(c.clock, kind) + duration;
  std::string reply;
  while (true) {
    const bool got = Collect(c, reply);
    Pass_Events(c);
    // The deadline is checked before the status and the prompt. A prompt collected on a pass
    // already past the deadline therefore loses, and the timeout status is set here by the loop
    // itself.
    if (Past_Deadline(c.clock, deadline)) {
      c.s.Op_Status = Op_Timeout;
      return false;
    }
    // Seen in the same pass as the Pass_Events that may have set it, e.g. by the Break button.
    if (c.s.Op_Status != Op_Running) return false;
    // The whole accumulated reply is searched, so a prompt split over several reads is still
    // found.
    if (reply.find(c.s.Boot_Prompt) != std::string::npos) return true;
    // Idles only when nothing arrived, so data already waiting is drained without advancing the
    // clock.
    if (!got) Idle(c, deadline);
  }
}

// The starts cover fractions on both sides of a half second. E.g. 36000.8 rounds to 36001, so a
// 0.1 s wait runs about 0.3 s. 36000.2 rounds to 36000, so the deadline 36000.1 already lies
// behind and the wait ends at once.
TEST_F(Link, WholeSecondWaitsEndWithinHalfASecondOfTheirDuration) {
  ASSERT_TRUE(port.Open_Port("/dev/ttyS0"));
  for (double fraction : {0.0, 0.2, 0.49, 0.5, 0.51, 0.8}) {
    for (double start_second : {36000.0, 36001.0}) {
      for (double duration : {0.1, 1.0, 5.0, 10.0}) {
        const double begin = start_second + fraction;
        clock.Set(begin);
        s.Op_Status = Op_Running;
        const long passes_before = w.events_processed;
        EXPECT_FALSE(Reply_Wait(c, duration, Wait_Start_Kind::Whole_Seconds));
        EXPECT_EQ(s.Op_Status, Op_Timeout);
        const double elapsed = clock.Seconds() - begin;
        const double deadline = Whole_Seconds(begin) + duration;
        SCOPED_TRACE(std::to_string(begin) + " + " + std::to_string(duration));
        // Ends on the first pass strictly after the deadline (at once when
        // the rounded start put the deadline before the wait began) ...
        EXPECT_GT(clock.Seconds(), deadline);
        // It ends no later than 1 ms after the deadline, or at the start itself when the deadline
        // was already past; 1e-9 absorbs floating-point error.
        EXPECT_LE(clock.Seconds(), std::max(begin, deadline + 0.001) + 1e-9);
        // ... which lies within half a second of the duration.
        EXPECT_GE(elapsed, std::max(0.0, duration - 0.5) - 1e-9);
        // Rounding the start up by at most half a second can lengthen the wait by that much.
        EXPECT_LE(elapsed, duration + 0.5 + 0.001 + 1e-9);
        // And it idled rather than spun.
        EXPECT_LE(w.events_processed - passes_before,
                  static_cast<long>((duration + 0.5) / 0.005) + 10);
      }
    }
  }
}

TEST_F(Link, ReplyWaitsAreStrictlyGreaterDelaysGreaterOrEqual) {
  ASSERT_TRUE(port.Open_Port("/dev/ttyS0"));
  // A prompt arriving exactly at the deadline still counts ...
  clock.Set(36000.25);
  // The deadline is 36000.25 + 0.1 = 36000.35, exactly when this reply arrives, and a timeout
  // needs the clock strictly past it.
  port.Queue_Reply("BL_1.0\r\n>", 36000.35);
  s.Op_Status = Op_Running;
  EXPECT_TRUE(Reply_Wait(c, 0.1, Wait_Start_Kind::Exact));
  EXPECT_EQ(s.Op_Status, Op_Running);
  // ... one a millisecond later does not.
  clock.Set(36010.25);
  port.Queue_Reply("\r\n>", 36010.351);
  EXPECT_FALSE(Reply_Wait(c, 0.1, Wait_Start_Kind::Exact));
  EXPECT_EQ(s.Op_Status, Op_Timeout);
  // Takes what is still pending on the port, so that the late reply does not linger into the steps
  // below.
  port.Read_Text();

  // A delay ends the moment the clock reaches its end.
  clock.Set(36020.3);
  Delay(c, 0.25, Wait_Start_Kind::Exact);
  // A delay ends on reaching its end: 36020.3 + 0.25 = 36020.55 exactly, with no extra step.
  EXPECT_DOUBLE_EQ(clock.Seconds(), 36020.55);
  clock.Set(36030.7);
  // 36030.7 rounds up to 36031; adding 1 gives 36032.
  Delay(c, 1.0, Wait_Start_Kind::Whole_Seconds);  // from 36031
  EXPECT_DOUBLE_EQ(clock.Seconds(), 36032.0);
  clock.Set(36040.4);
  // 36040.4 rounds down to 36040, so the end already lies behind and the clock does not move.
  Delay(c, 0.0, Wait_Start_Kind::Whole_Seconds);  // ends at 36040, already past
  EXPECT_DOUBLE_EQ(clock.Seconds(), 36040.4);
  clock.Set(36050.9);
  Delay(c, 0.0, Wait_Start_Kind::Whole_Seconds);  // ends at 36051
  EXPECT_DOUBLE_EQ(clock.Seconds(), 36051.0);
}

// Times past 86400 keep counting upward instead of wrapping, so durations stay correct across
// midnight.
TEST_F(Link, WaitsAcrossMidnightEndAfterTheirDuration) {
  ASSERT_TRUE(port.Open_Port("/dev/ttyS0"));
  clock.Set(86399.8);
  s.Op_Status = Op_Running;
  EXPECT_FALSE(Reply_Wait(c, 1.0, Wait_Start_Kind::Exact));
  EXPECT_NEAR(clock.Seconds() - 86399.8, 1.0, 0.0011);

  // Rounded to 86400; adding 2.0 gives an end of 86402.
  clock.Set(86399.7);  // whole-second start 86400
  s.Op_Status = Op_Running;
  EXPECT_FALSE(Reply_Wait(c, 2.0, Wait_Start_Kind::Whole_Seconds));
  EXPECT_NEAR(clock.Seconds(), 86402.0, 0.0011);

  clock.Set(86399.9);
  Delay(c, 0.5, Wait_Start_Kind::Exact);
  EXPECT_DOUBLE_EQ(clock.Seconds(), 86400.4);

  // A prompt that arrives after midnight ends the wait.
  clock.Set(86399.95);
  port.Queue_Reply("\r", 86400.02);
  port.Queue_Reply("\n>", 86400.03);  // split over two reads
  s.Op_Status = Op_Running;
  // The wait ends when the second read completes the prompt, at 86400.03.
  EXPECT_TRUE(Reply_Wait(c, 1.0, Wait_Start_Kind::Exact));
  EXPECT_NEAR(clock.Seconds(), 86400.03, 1e-9);
}

TEST_F(Link, BreakIsSeenAfterTheWindowHadItsTurn) {
  ASSERT_TRUE(port.Open_Port("/dev/ttyS0"));
  clock.Set(36000.0);
  s.Op_Status = Op_Running;
  // Presses Break from within the window's turn once two seconds have passed.
  w.on_events = [this] {
    if (clock.Seconds() >= 36002.0) BUT_Break_Click(c);
  };
  EXPECT_FALSE(Reply_Wait(c, 10.0, Wait_Start_Kind::Exact));
  w.on_events = nullptr;
  // Broken rather than Timeout: the status check follows Pass_Events in the same pass, within
  // about one 5 ms idle step.
  EXPECT_EQ(s.Op_Status, Op_Broken);
  EXPECT_NEAR(clock.Seconds(), 36002.0, 0.006);
}

}  // namespace
