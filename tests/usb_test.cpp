/*
 * Checks the FTDI adapter search from its texts down to the sysfs layer: the status and version
 * texts, the USB button and help-menu handlers run against Fake_Ftdi and Fake_Adapter_Dialog, and
 * the library made by Make_Sysfs_Ftdi on a directory tree built in a temporary folder. The Usb
 * fixture builds a Test_World whose boot INI permits adapter descriptions and whose port is open
 * on /dev/ttyS0, then hands the library and dialog to a Usb_Adapter. Each test sets devices,
 * failures and answers before a click and then reads the recorded library calls, message boxes,
 * port state, combo box and stored INI value. The Sysfs fixture writes device and interface
 * folders the way the kernel lays them out, and its last test joins that library to the search.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "adapter/driver_info.h"
#include "adapter/ftdi.h"
#include "adapter/usb_search.h"
#include "bootloader/link/port_selection.h"
#include "core/wire.h"
#include "image/image_files.h"
#include "stored_value.h"
#include "temp_dir.h"
#include "test_world.h"
#include "usb_fake_ftdi.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Texts of the module and the version box

TEST(Ftdi_Texts, StatusTextsAndVersions) {
  // Statuses in the table give a text that starts with " - ", so a caller can append it to a
  // procedure name; the loop below shows that 0, negatives and anything past 18 give the empty
  // text.
  EXPECT_EQ(Ftdi_Status_Text(1), " - Invalid Handle");
  EXPECT_EQ(Ftdi_Status_Text(2), " - Device Not Found");
  EXPECT_EQ(Ftdi_Status_Text(8), " - Device not opened for Erase");
  EXPECT_EQ(Ftdi_Status_Text(17), " - not supported");
  EXPECT_EQ(Ftdi_Status_Text(18), " - other error");
  for (const std::int32_t outside : {0, 19, -1, 1000}) EXPECT_EQ(Ftdi_Status_Text(outside), "");

  // Each dotted field fills one byte, major in bits 16-23, minor in 8-15, build in 0-7, and text
  // after a dash is ignored: "6.18.44-fc-v1607" gives 6, 18 = 0x12, 44 = 0x2C, so 0x06122C. A
  // missing field is 0 ("5.15" gives 0x050F00), a fourth field is dropped, a field over 255 is
  // held at 0xFF, and text with no number gives 0.
  struct Case {
    std::string text;
    std::uint32_t version;
    // clang-format off
  } cases[] = {
      {"6.1.0-18-amd64", 0x060100}, {"5.15", 0x050F00}, {"6.18.44-fc-v1607", 0x06122C},
      {"300.2.1", 0xFF0201},        {"", 0},            {"abc", 0},
      {"1.2.3.4", 0x010203},        {"99999999999999999999.1", 0xFF0100},
  };
  // clang-format on
  for (const auto& k : cases) EXPECT_EQ(Ftdi_Version_From_Text(k.text), k.version) << k.text;
}

// Minor and build are printed with at least two digits, major as is: 0x030115 splits into 3, 0x01
// and 0x15 = 21, so "3.01.21"; the library version comes first, the driver version second, joined
// by CR LF.
TEST(Ftdi_Texts, VersionBoxWritesMinorAndBuildWithTwoDigits) {
  EXPECT_EQ(Ftdi_Info_Text(0x030115, 0x020812),
            "Libary-Version 'D2XX.DLL' - 3.01.21\r\nDriver-Version 'D2XX.DLL' - 2.08.18");
  EXPECT_EQ(Ftdi_Info_Text(0, 0),
            "Libary-Version 'D2XX.DLL' - 0.00.00\r\nDriver-Version 'D2XX.DLL' - 0.00.00");
  // Byte 3 is not shown; three-digit bytes keep all their digits.
  EXPECT_EQ(Ftdi_Info_Text(0xFF0A0B0C, 0x00FFFFFF),
            "Libary-Version 'D2XX.DLL' - 10.11.12\r\nDriver-Version 'D2XX.DLL' - 255.255.255");
}

// ---------------------------------------------------------------------------
// The search on a fake library

class Usb : public ::testing::Test, public Test_World {
 protected:
  // The combo box, the INI and the open port all start on /dev/ttyS0, so a take-over shows up as a
  // change in each of them.
  Usb() : Test_World("ost-usb-") {
    s.Boot_Prompt = Bootloader_Prompt;
    port.ports = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"};
    Permit({"FT232R USB UART", "USB <-> Serial"});
    w.Set_Text(Ctl::CMB_COMPORT, "/dev/ttyS0");
    port.Open_Port("/dev/ttyS0");
    // Clearing the recorded events after the open means a test sees only the port events its own
    // click causes.
    port.events.clear();
  }

  // Rewrites the whole boot INI with comport=/dev/ttyS0 and a USB section of one count and one
  // numbered key per entry: {"A", "B"} gives devices=2, device 0=A, device 1=B. Duplicates are
  // written as given, and an empty list writes devices=0.
  void Permit(const std::vector<std::string>& permitted) {
    std::string ini =
        "[COM]\r\ncomport=/dev/ttyS0\r\n[USB]\r\ndevices=" + std::to_string(permitted.size()) +
        "\r\n";
    for (std::size_t i = 0; i < permitted.size(); ++i) {
      ini += "device " + std::to_string(i) + "=" + permitted[i] + "\r\n";
    }
    Write_Boot_Ini(ini);
  }
  // Reads comport from the INI file on disk, so it shows what the search saved, not what the combo
  // box displays.
  std::string Stored_Port() { return Stored_Value(s.Ini_Path(), "comport"); }

  Fake_Ftdi ftdi;
  Fake_Adapter_Dialog dialog;
  // Declared after ftdi and dialog, so both are constructed before Usb_Adapter receives them.
  Usb_Adapter u{ftdi, dialog};
};

// The three closing messages of a search that takes no adapter: no driver, no adapter seen by the
// library, and adapters seen but none free and permitted.
const std::string kNoDriver =
    "Der USB-Adapter Treiber ist nicht installiert!\r\nSiehe unter Hilfe FTDI-USB-Treiber";
const std::string kNoAdapter = "keinen angeschlossenen USB-Adapter gefunden";
const std::string kNoMatch = "keinen freien/passenden USB-Adapter gefunden";

TEST_F(Usb, OnePermittedAdapterBecomesThePortWithoutDialog) {
  // The device that is not permitted comes first, so the take-over has to pick by description
  // rather than take index 0.
  ftdi.devices = {{"Some Other FTDI", "/dev/ttyUSB1"}, {"FT232R USB UART", "/dev/ttyUSB0"}};
  CMD_USB_Click(c, u);

  EXPECT_TRUE(dialog.shown.empty());
  EXPECT_TRUE(w.boxes.empty()) << w.Box_Texts().front();
  EXPECT_EQ(w.beeps, 0);
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyUSB0");
  EXPECT_TRUE(port.Port_Is_Open());
  EXPECT_EQ(port.open_name, "/dev/ttyUSB0");
  EXPECT_EQ(Stored_Port(), "/dev/ttyUSB0");
  EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));
  // The old port was closed before the search; the take-over keeps its order.
  ASSERT_FALSE(port.events.empty());
  EXPECT_EQ(port.events.front().kind, Port_Event::Kind::Close);
  // The last five library calls are the take-over: open by description, then driver version,
  // library version and port on the handle the open returned, then close of that same handle.
  const std::vector<std::string> tail(ftdi.calls.end() - 5, ftdi.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"open FT232R USB UART", "driver 102", "library",
                                            "port 102", "close 102"}));
  EXPECT_EQ(u.Ftdi_Driver_Version, 0x020812u);
  EXPECT_EQ(u.Ftdi_Library_Version, 0x030115u);
  EXPECT_EQ(u.Ftdi_Description, "FT232R USB UART");
  EXPECT_TRUE(ftdi.open_handles.empty());
}

TEST_F(Usb, SeveralMatchesOpenTheChoiceAndOkTakesTheChosenAdapter) {
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}, {"USB <-> Serial", "/dev/ttyUSB2"}};
  bool button_enabled_while_open = true;
  // Samples the button while the choice is on screen, proving the search keeps it disabled until
  // the dialog returns.
  dialog.while_open = [&] { button_enabled_while_open = w.Enabled(Ctl::CMD_USB); };
  dialog.answer = "USB <-> Serial";
  CMD_USB_Click(c, u);

  // One beep goes with the choice when several permitted adapters are found; the single match
  // above gave none.
  EXPECT_EQ(w.beeps, 1);
  ASSERT_EQ(dialog.shown.size(), 1u);
  EXPECT_EQ(dialog.shown[0], (std::vector<std::string>{"FT232R USB UART", "USB <-> Serial"}));
  EXPECT_FALSE(button_enabled_while_open);
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyUSB2");
  EXPECT_EQ(port.open_name, "/dev/ttyUSB2");
  EXPECT_EQ(Stored_Port(), "/dev/ttyUSB2");
  EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Usb, TheCloseBoxLeavesThePortClosedAndTheBoxAsItWas) {
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}, {"USB <-> Serial", "/dev/ttyUSB2"}};
  // dialog.answer stays unset here, so the dialog comes back without a choice.
  CMD_USB_Click(c, u);

  ASSERT_EQ(dialog.shown.size(), 1u);
  // The old port was closed before the dialog and is not reopened, while the combo box and the INI
  // keep /dev/ttyS0.
  EXPECT_FALSE(port.Port_Is_Open());
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyS0");
  EXPECT_EQ(Stored_Port(), "/dev/ttyS0");
  EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));
  // rfind with position 0 matches only at the start, so this fails for any call that begins with
  // "open": no adapter was opened.
  for (const auto& call : ftdi.calls) EXPECT_NE(call.rfind("open", 0), 0u) << call;
}

TEST_F(Usb, DuplicateMatchesAreListedOnceEachAndOpenTheFirstDevice) {
  // Both ways of getting two equal descriptions give two equal dialog entries, and opening by that
  // description reaches the first device, /dev/ttyUSB1.
  struct Case {
    const char* name;
    std::vector<std::string> permitted;
    std::vector<Fake_Ftdi::Device> devices;
  } cases[] = {
      {"two adapters, one description",
       {"FT232R USB UART"},
       {{"FT232R USB UART", "/dev/ttyUSB1"}, {"FT232R USB UART", "/dev/ttyUSB2"}}},
      {"one adapter, permitted twice",
       {"FT232R USB UART", "FT232R USB UART"},
       {{"FT232R USB UART", "/dev/ttyUSB1"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Permit(k.permitted);
    ftdi.devices = k.devices;
    // The dialog keeps every list it shows, so it is emptied before each case.
    dialog.shown.clear();
    dialog.answer = "FT232R USB UART";
    CMD_USB_Click(c, u);
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0], (std::vector<std::string>{"FT232R USB UART", "FT232R USB UART"}));
    EXPECT_EQ(port.open_name, "/dev/ttyUSB1");
  }
}

TEST_F(Usb, SearchesThatFindNothingSayWhyAndEnableTheButton) {
  // Each case names its boxes in order; a failing count adds its own error box before the
  // no-adapter message, so it ends the search like zero adapters.
  struct Case {
    const char* name;
    bool installed;
    std::vector<std::string> permitted;
    std::vector<Fake_Ftdi::Device> devices;
    std::int32_t count_fails;
    std::vector<std::string> boxes;
    // clang-format off
  } cases[] = {
      {"no driver", false, {"FT232R USB UART"}, {{"FT232R USB UART", "/dev/ttyUSB0"}}, FT_OK,
       {kNoDriver}},
      {"no adapter", true, {"FT232R USB UART"}, {}, FT_OK, {kNoAdapter}},
      {"count fails", true, {"FT232R USB UART"}, {{"FT232R USB UART", "/dev/ttyUSB0"}},
       FT_IO_ERROR, {"GetFTDeviceCount - General IO Error", kNoAdapter}},
      {"devices = 0", true, {}, {{"FT232R USB UART", "/dev/ttyUSB0"}}, FT_OK, {kNoMatch}},
      {"case differs", true, {"ft232r usb uart"}, {{"FT232R USB UART", "/dev/ttyUSB0"}}, FT_OK,
       {kNoMatch}},
      {"prefix only", true, {"FT232R"}, {{"FT232R USB UART", "/dev/ttyUSB0"}}, FT_OK, {kNoMatch}},
  };
  // clang-format on
  for (const auto& k : cases) {
    // Matching is exact and case-sensitive: a lower-case key or a mere prefix of the description
    // permits nothing, and devices=0 permits nothing either.
    SCOPED_TRACE(k.name);
    Permit(k.permitted);
    ftdi.installed = k.installed;
    ftdi.devices = k.devices;
    // Only the count call is made to fail, with the case's status; FT_OK lets it succeed.
    ftdi.fail = {{"count", k.count_fails}};
    ftdi.calls.clear();
    w.boxes.clear();
    // Reopens the port each round, so a closed port afterwards shows that this search closed it.
    port.Open_Port("/dev/ttyS0");
    CMD_USB_Click(c, u);
    EXPECT_EQ(w.Box_Texts(), k.boxes);
    // The closing reason is titled, with the information icon and an Ok button; the library's own
    // error boxes are untitled.
    if (!k.boxes.empty() && k.boxes.back() != "GetFTDeviceCount - General IO Error") {
      const Shown_Box& last = w.boxes.back();
      EXPECT_EQ(last.title, "Verbindungsfehler");
      EXPECT_EQ(last.icon, Msg_Icon::Information);
      EXPECT_EQ(last.buttons, Msg_Buttons::Ok);
    }
    // Without a driver the search stops after asking whether it is installed: no count and no open
    // follow.
    if (!k.installed) {
      EXPECT_EQ(ftdi.calls, std::vector<std::string>{"installed"});
    }
    EXPECT_TRUE(dialog.shown.empty());
    EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));
    EXPECT_FALSE(port.Port_Is_Open());
    EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyS0");
  }
}

TEST_F(Usb, BrokenUsbSectionsEndTheSearchInOrder) {
  // The first device has an empty description, so a missing or empty key that matched the empty
  // text would take /dev/ttyUSB1; no case does.
  ftdi.devices = {{"", "/dev/ttyUSB1"}, {"FT232R USB UART", "/dev/ttyUSB0"}};
  struct Case {
    const char* name;
    std::string usb_section;
    std::vector<std::string> boxes;
    std::string port;
    // clang-format off
  } cases[] = {
      {"devices missing", "", {"Fehler beim Lesen der INI-Datei >devices<", kNoMatch}, ""},
      {"devices not a number", "devices=zwei\r\n",
       {"Ungültiger Wert in der INI-Datei >devices<", kNoMatch}, ""},
      // A missing key permits nothing, not even an adapter without a
      // description; the keys around it still count.
      {"a key missing", "devices=2\r\ndevice 1=FT232R USB UART\r\n",
       {"Fehler beim Lesen der INI-Datei >device 0<", "Fehler beim Lesen der INI-Datei >device 0<"},
       "/dev/ttyUSB0"},
      {"an empty key", "devices=2\r\ndevice 0=\r\ndevice 1=FT232R USB UART\r\n",
       {"Fehler beim Lesen der INI-Datei", "Fehler beim Lesen der INI-Datei"}, "/dev/ttyUSB0"},
      {"devices 1.5 rounds to one key", "devices=1.5\r\ndevice 0=FT232R USB UART\r\n", {},
       "/dev/ttyUSB0"},
  };
  // clang-format on
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the USB section varies; the COM section is the fixture's.
    Write_Boot_Ini("[COM]\r\ncomport=/dev/ttyS0\r\n[USB]\r\n" + k.usb_section);
    w.boxes.clear();
    // Resets the combo box because a case that takes /dev/ttyUSB0 changes it for the next one.
    w.Set_Text(Ctl::CMB_COMPORT, "/dev/ttyS0");
    CMD_USB_Click(c, u);
    EXPECT_EQ(w.Box_Texts(), k.boxes);
    EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));
    // An empty expected port means no port is open at all, since the search closed the old one.
    EXPECT_EQ(port.Port_Is_Open(), !k.port.empty());
    if (!k.port.empty()) {
      EXPECT_EQ(port.open_name, k.port);
    }
  }
}

TEST_F(Usb, AHugeDeviceCountIsBounded) {
  // devices=1e9 reads as a count far above Usb_Max_Permitted, so the key loop stops at that bound
  // instead of reading every key.
  Write_Boot_Ini(
      "[COM]\r\ncomport=/dev/ttyS0\r\n[USB]\r\ndevices=1e9\r\ndevice 0=FT232R USB UART\r\n");
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}};
  CMD_USB_Click(c, u);
  // Every key beyond device 0 is missing and reported once.
  EXPECT_EQ(w.boxes.size(), static_cast<std::size_t>(Usb_Max_Permitted - 1));
  EXPECT_EQ(port.open_name, "/dev/ttyUSB0");

  // The library's count is bounded as well.
  w.boxes.clear();
  Permit({"FT232R USB UART"});
  // Usb_Max_Devices + 50 matching devices, yet the choice lists exactly Usb_Max_Devices entries.
  ftdi.devices.assign(Usb_Max_Devices + 50, {"FT232R USB UART", "/dev/ttyUSB0"});
  dialog.answer = "FT232R USB UART";
  CMD_USB_Click(c, u);
  ASSERT_EQ(dialog.shown.size(), 1u);
  EXPECT_EQ(dialog.shown[0].size(), Usb_Max_Devices);
}

TEST_F(Usb, AFailedOpenReportsEachStepAndChangesNoPort) {
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}};
  ftdi.fail = {{"open", FT_DEVICE_NOT_FOUND}};
  CMD_USB_Click(c, u);
  // The handle is still 0: the calls after the open act on it.
  EXPECT_EQ(w.Box_Texts(),
            (std::vector<std::string>{"Open_USB_Device_By_Description - Device Not Found",
                                      "GetComPort - Invalid Handle", "FT_Close - Invalid Handle"}));
  // Library errors use a box with no title and no icon, unlike the search's closing reasons.
  for (const auto& b : w.boxes) {
    EXPECT_EQ(b.title, "");
    EXPECT_EQ(b.icon, Msg_Icon::None);
    EXPECT_EQ(b.buttons, Msg_Buttons::Ok);
  }
  EXPECT_EQ(ftdi.calls.back(), "close 0");
  // Ftdi_Status holds the status of the last call, the close's invalid handle, not the open's
  // not-found.
  EXPECT_EQ(u.Ftdi_Status, FT_INVALID_HANDLE);
  EXPECT_EQ(u.Ftdi_Driver_Version, 0u);          // the driver read failed on handle 0
  EXPECT_EQ(u.Ftdi_Library_Version, 0x030115u);  // needs no device
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyS0");
  EXPECT_FALSE(port.Port_Is_Open());
  EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));

  // After "Ok" the port that the box shows is opened again all the same.
  w.boxes.clear();
  // Two matches bring up the dialog; choosing FT232R fails in the same three boxes, and the search
  // then reopens the port named in the combo box.
  ftdi.devices.push_back({"USB <-> Serial", "/dev/ttyUSB2"});
  dialog.answer = "FT232R USB UART";
  CMD_USB_Click(c, u);
  EXPECT_EQ(w.boxes.size(), 3u);
  EXPECT_EQ(port.open_name, "/dev/ttyS0");
  EXPECT_EQ(Stored_Port(), "/dev/ttyS0");
}

TEST_F(Usb, AnAdapterWithoutPortLeavesThePortBoxAlone) {
  // An empty port name from the library leaves the combo box unchanged and the port closed without
  // any message, though the versions are still read.
  ftdi.devices = {{"FT232R USB UART", ""}};
  CMD_USB_Click(c, u);
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyS0");
  EXPECT_FALSE(port.Port_Is_Open());
  EXPECT_EQ(u.Ftdi_Driver_Version, 0x020812u);
  EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));
}

TEST_F(Usb, ModuleProceduresReportAsTheModuleDoes) {
  ftdi.devices = {{"FT232R USB UART", ""}};
  // An index the library rejects: the empty text, silently, and the last
  // description kept.
  EXPECT_EQ(Get_USB_Device_Description(u, 0), "FT232R USB UART");
  EXPECT_EQ(Get_USB_Device_Description(u, 7), "");
  EXPECT_EQ(u.Ftdi_Description, "FT232R USB UART");
  EXPECT_EQ(u.Ftdi_Status, FT_DEVICE_NOT_FOUND);
  // No port assigned: no message.
  Open_USB_Device_By_Description(c, u, "FT232R USB UART");
  EXPECT_EQ(GetComPort(c, u), "");
  // Close returns the library's status, FT_OK here after the open above.
  EXPECT_EQ(Close_USB_Device(c, u), FT_OK);
  EXPECT_TRUE(w.boxes.empty());
  // A close that the library refuses returns its status.
  ftdi.fail = {{"close", FT_IO_ERROR}};
  EXPECT_EQ(Close_USB_Device(c, u), FT_IO_ERROR);
  EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{"FT_Close - General IO Error"});
  // A status outside the table: the box is shown, with no text at all.
  for (const std::int32_t outside : {19, 77, -1}) {
    w.boxes.clear();
    // Show_FT_Error joins the procedure name with Ftdi_Status_Text; for a status outside the table
    // the whole text, name included, is empty.
    Show_FT_Error(c, "GetComPort", outside);
    EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{""}) << outside;
  }
  // Through a procedure as well.
  w.boxes.clear();
  // 42 lies outside the table, so the close's box is empty while the status is still returned.
  ftdi.fail = {{"close", 42}};
  EXPECT_EQ(Close_USB_Device(c, u), 42);
  EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{""});
}

TEST_F(Usb, DuringAnOperationTheSearchKeepsOffThePortAndTheButton) {
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}};
  // Two states that hold the port: a visible break button, or a board reset in progress; in both
  // the USB button is already disabled.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "board reset" : "locked operation");
    w.Set_Visible(Ctl::BUT_Break, !reset);
    s.Reset_Running = reset;
    w.Set_Enabled(Ctl::CMD_USB, false);
    ftdi.calls.clear();
    w.boxes.clear();
    CMD_USB_Click(c, u);
    mnu_ftdi_info_Click(c, u);
    // Neither the search nor the information item may call the library, so the open port stays
    // with the operation.
    EXPECT_TRUE(ftdi.calls.empty());
    EXPECT_TRUE(port.Port_Is_Open());
    EXPECT_EQ(port.open_name, "/dev/ttyS0");
    EXPECT_FALSE(w.Enabled(Ctl::CMD_USB));
    // The version box still shows what was stored last.
    EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{Ftdi_Info_Text(0, 0)});
  }
}

// A long file read holds the window's inputs, the button among them: the
// driver information shows its box, but neither searches (which would close
// the port in the middle of the read) nor switches the button back on.
TEST_F(Usb, DuringALongReadTheDriverInformationKeepsOffThePortAndTheButton) {
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}};
  // A file of 0x100000 bytes with Mem_Size to match makes the read long enough to process window
  // events several times.
  Write_File(Path("long.bin"), std::string(0x100000, 'Z'));
  s.Device.Mem_Size = 0x100000;
  Ticking_Clock ticking(0.05);
  // cc shares s, w and port with the fixture but takes its time from ticking.
  Context cc{s, w, port, ticking};
  int rounds = 0;
  bool inside = false;
  w.on_events = [&] {
    if (inside) return;  // the clicks' own rounds of messages
    inside = true;
    ++rounds;
    // The information item runs first; each round adds one version box and nothing else, because
    // the search is refused during the read.
    mnu_ftdi_info_Click(cc, u);
    CMD_USB_Click(cc, u);
    EXPECT_FALSE(w.Enabled(Ctl::CMD_USB));
    inside = false;
  };
  ASSERT_TRUE(Read_Bin_File(cc, Path("long.bin"), "File"));
  w.on_events = nullptr;

  // At least three rounds show the clicks were tried repeatedly in the middle of the read.
  EXPECT_GE(rounds, 3);
  EXPECT_TRUE(ftdi.calls.empty());
  EXPECT_TRUE(port.Port_Is_Open());
  EXPECT_EQ(port.open_name, "/dev/ttyS0");
  EXPECT_EQ(w.Box_Texts(), std::vector<std::string>(rounds, Ftdi_Info_Text(0, 0)));
  // Once the read ends and releases its held inputs, the button is enabled again.
  EXPECT_TRUE(w.Enabled(Ctl::CMD_USB));
}

TEST_F(Usb, AnOperationBegunWhileTheDialogWasOpenKeepsItsPort) {
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}, {"USB <-> Serial", "/dev/ttyUSB2"}};
  dialog.answer = "USB <-> Serial";
  // The push-button start opens the stored port and locks the window.
  dialog.while_open = [&] {
    port.Open_Port("/dev/ttyS0");
    w.Set_Visible(Ctl::BUT_Break, true);
    w.Set_Enabled(Ctl::CMD_USB, false);
  };
  // After the dialog returns, the search finds the port reopened and the window locked, so it
  // leaves both as the operation set them instead of taking USB <-> Serial.
  CMD_USB_Click(c, u);
  EXPECT_EQ(port.open_name, "/dev/ttyS0");
  EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), "/dev/ttyS0");
  EXPECT_FALSE(w.Enabled(Ctl::CMD_USB));
}

// ---------------------------------------------------------------------------
// The help menu's driver items

TEST_F(Usb, DriverInformationRunsTheSearchThenShowsTheStoredVersions) {
  // No driver: first the search's message, then 0.00.00 twice, the same
  // both times.
  ftdi.installed = false;
  mnu_ftdi_info_Click(c, u);
  mnu_ftdi_info_Click(c, u);
  EXPECT_EQ(w.Box_Texts(), (std::vector<std::string>{kNoDriver, Ftdi_Info_Text(0, 0), kNoDriver,
                                                     Ftdi_Info_Text(0, 0)}));
  EXPECT_EQ(w.boxes[1].title, "FTDI-Information");
  EXPECT_EQ(w.boxes[1].icon, Msg_Icon::Information);

  // An adapter taken over refreshes them; they stay when it is gone again.
  w.boxes.clear();
  ftdi.installed = true;
  ftdi.devices = {{"FT232R USB UART", "/dev/ttyUSB0"}};
  // This click takes the adapter over and shows only the refreshed versions, with no message from
  // the search.
  mnu_ftdi_info_Click(c, u);
  EXPECT_EQ(port.open_name, "/dev/ttyUSB0");
  ftdi.devices.clear();
  mnu_ftdi_info_Click(c, u);
  const std::string versions =
      "Libary-Version 'D2XX.DLL' - 3.01.21\r\nDriver-Version 'D2XX.DLL' - 2.08.18";
  // With the adapter gone the search reports no adapter, and the box still shows the versions
  // stored by the take-over.
  EXPECT_EQ(w.Box_Texts(), (std::vector<std::string>{versions, kNoAdapter, versions}));
}

// Records each path it is asked to start and returns result; on_start runs first, so a test can
// look at the window at the moment of starting.
class Recording_Starter : public Program_Starter {
 public:
  bool result = true;
  std::vector<std::string> started;
  std::function<void()> on_start;
  bool Start(const std::string& path) override {
    if (on_start) on_start();
    started.push_back(path);
    return result;
  }
};

TEST_F(Usb, TheInstallerStartsOnlyWhenWantedAndPresent) {
  Recording_Starter starter;
  // Installer_Path builds the installer's path below Program_Dir.
  const std::string installer = s.Program_Dir + "/FTDI/ftdi_driver";
  EXPECT_EQ(Installer_Path(s), installer);
  const std::string question = "Wollen Sie wirklich den FTDI\r\nUSB-Treiber installieren?";

  // No: nothing more.
  Write_File(installer, "#!/bin/sh\n");
  // The installer exists before the question, so only the No answer can keep it from starting.
  w.box_answers = {Msg_Result::No};
  mnu_install_usb_driver_Click(c, starter);
  EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{question});
  EXPECT_EQ(w.boxes[0].title, "Treiber installieren?");
  EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Yes_No);
  EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Information);
  EXPECT_TRUE(starter.started.empty());

  // Yes: the window has its turn, then the installer starts.
  w.boxes.clear();
  long events_at_start = -1;
  // events_processed is read when the start happens; 1 means the window processed its events
  // exactly once between the answer and the start.
  starter.on_start = [&] { events_at_start = w.events_processed; };
  mnu_install_usb_driver_Click(c, starter);
  EXPECT_EQ(starter.started, std::vector<std::string>{installer});
  EXPECT_EQ(events_at_start, 1);
  EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{question});

  // It does not start.
  w.boxes.clear();
  // A start that fails gives a critical error box after the question.
  starter.result = false;
  mnu_install_usb_driver_Click(c, starter);
  EXPECT_EQ(w.Box_Texts(), (std::vector<std::string>{question, "Fehler bei der Installation"}));
  EXPECT_EQ(w.boxes[1].icon, Msg_Icon::Critical);
  EXPECT_EQ(w.boxes[1].title, "Fehler");

  // Missing, or a folder in its place: nothing is started.
  for (const bool folder : {false, true}) {
    // Removing the folder, or putting a directory at the installer's path, both count as missing:
    // the question is still asked, then the not-found error follows.
    fs::remove_all(s.Program_Dir + "/FTDI");
    if (folder) fs::create_directories(installer);
    w.boxes.clear();
    starter.started.clear();
    mnu_install_usb_driver_Click(c, starter);
    EXPECT_EQ(w.Box_Texts(), (std::vector<std::string>{question, "Treiber nicht gefunden"}));
    EXPECT_EQ(w.boxes[1].icon, Msg_Icon::Critical);
    EXPECT_EQ(w.boxes[1].title, "Fehler");
    EXPECT_TRUE(starter.started.empty());
  }
}

// ---------------------------------------------------------------------------
// The sysfs layer on a tree made up in a temporary folder

class Sysfs : public ::testing::Test {
 protected:
  // A USB device below the platform bus, linked from bus/usb/devices as
  // the kernel does.
  fs::path Device(const std::string& name, const std::string& vendor, const std::string& product) {
    // Devices live under devices/ and bus/usb/devices holds relative symlinks to them, so the
    // library has to follow links to reach the attributes.
    const fs::path real = root / "devices/pci0000:00/usb" / name;
    Write_File(real / "idVendor", vendor + "\n");
    // An empty product writes no product file at all.
    if (!product.empty()) Write_File(real / "product", product + "\n");
    fs::create_directories(root / "bus/usb/devices");
    fs::create_directory_symlink(fs::relative(real, root / "bus/usb/devices"),
                                 root / "bus/usb/devices" / name);
    return real;
  }
  fs::path Interface(const fs::path& device, int number, const std::string& tty) {
    // Interface folders are named "<device>:1.<n>" with bInterfaceNumber as two hex digits: device
    // 1-10, number 1 gives 1-10:1.1 holding "01".
    const fs::path dir = device / (device.filename().string() + ":1." + std::to_string(number));
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", number);
    Write_File(dir / "bInterfaceNumber", std::string(hex) + "\n");
    // A tty folder below the interface gives it a port; without one it has none.
    if (!tty.empty()) fs::create_directories(dir / tty);
    return dir;
  }
  std::vector<std::string> Descriptions(Ftdi_Library& f) {
    // Starts at 99 so a count of zero proves Device_Count wrote it.
    std::uint32_t n = 99;
    EXPECT_EQ(f.Device_Count(n), FT_OK);
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string d;
      EXPECT_EQ(f.Device_Description(i, d), FT_OK);
      out.push_back(d);
    }
    // One index past the end must be rejected and leave the output untouched.
    std::string d = "unchanged";
    EXPECT_EQ(f.Device_Description(n, d), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(d, "unchanged");
    return out;
  }
  std::string Port_Of(Ftdi_Library& f, const std::string& description) {
    std::uint32_t h = 0;
    EXPECT_EQ(f.Open_By_Description(description, h), FT_OK) << description;
    std::string port = "<none>";
    EXPECT_EQ(f.Com_Port(h, port), FT_OK);
    EXPECT_EQ(f.Close(h), FT_OK);
    return port;
  }

  // root is declared after tmp and so is initialised from the folder tmp has already created.
  Temp_Dir tmp{"ost-sysfs-"};
  fs::path root{tmp.path};
};

TEST_F(Sysfs, ListsFtdiDevicesInBusOrderWithTheirPorts) {
  // Only vendor 0403 counts: the host controller with 1d6b and the 067b device are left out.
  Device("usb1", "1d6b", "xHCI Host Controller");
  const fs::path dual = Device("1-10", "0403", "Dual RS232-HS");
  // Interface 1 is written before interface 0, yet the A and B suffixes follow the interface
  // number.
  Interface(dual, 1, "ttyUSB3");
  Interface(dual, 0, "ttyUSB2");
  Interface(Device("1-2", "0403", "Second"), 0, "ttyUSB1");
  Interface(Device("1-3", "067b", "USB-Serial Controller"), 0, "ttyUSB4");
  Interface(Device("1-1", "0403", "FT232R USB UART"), 0, "ttyUSB0");
  Interface(Device("2-1", "0403", "USB <-> Serial"), 0, "");  // no driver bound
  Device("2-2", "0403", "Unconfigured");                      // no interface at all
  auto f = Make_Sysfs_Ftdi(root.string(), (root / "lib").string(), "6.1.0-18-amd64");

  // Order is by bus name with numbers compared as numbers, 1-1, 1-2, 1-10, 2-1, 2-2; a device with
  // two interfaces yields one entry each with " A" and " B" appended, and devices without a tty or
  // without interfaces are still listed.
  EXPECT_EQ(Descriptions(*f),
            (std::vector<std::string>{"FT232R USB UART", "Second", "Dual RS232-HS A",
                                      "Dual RS232-HS B", "USB <-> Serial", "Unconfigured"}));
  EXPECT_EQ(Port_Of(*f, "FT232R USB UART"), "/dev/ttyUSB0");
  EXPECT_EQ(Port_Of(*f, "Dual RS232-HS A"), "/dev/ttyUSB2");
  EXPECT_EQ(Port_Of(*f, "Dual RS232-HS B"), "/dev/ttyUSB3");
  EXPECT_EQ(Port_Of(*f, "USB <-> Serial"), "");
  EXPECT_EQ(Port_Of(*f, "Unconfigured"), "");

  std::uint32_t h = 5;
  // Open by description is exact and case-sensitive, and a failed open leaves the handle as it
  // was.
  EXPECT_EQ(f->Open_By_Description("USB-Serial Controller", h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(f->Open_By_Description("ft232r usb uart", h), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(h, 5u);
}

TEST_F(Sysfs, HandlesAreCheckedAndAPulledAdapterIsNoticed) {
  const fs::path dev = Device("1-1", "0403", "FT232R USB UART");
  Interface(dev, 0, "ttyUSB0");
  auto f = Make_Sysfs_Ftdi(root.string(), (root / "lib").string(), "6.1.0");
  std::string port = "kept";
  std::uint32_t version = 7;
  // Handle 0 is never valid, and the rejected calls leave their outputs alone.
  EXPECT_EQ(f->Com_Port(0, port), FT_INVALID_HANDLE);
  EXPECT_EQ(f->Driver_Version(0, version), FT_INVALID_HANDLE);
  EXPECT_EQ(f->Close(0), FT_INVALID_HANDLE);
  EXPECT_EQ(port, "kept");
  EXPECT_EQ(version, 7u);

  std::uint32_t h = 0;
  ASSERT_EQ(f->Open_By_Description("FT232R USB UART", h), FT_OK);
  EXPECT_NE(h, 0u);
  // With the device folder deleted while open, the port read reports not found, but the handle can
  // still be closed, once.
  fs::remove_all(dev);
  EXPECT_EQ(f->Com_Port(h, port), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(f->Close(h), FT_OK);
  EXPECT_EQ(f->Close(h), FT_INVALID_HANDLE);

  // No USB at all (a container): no devices, no error.
  fs::remove_all(root / "bus");
  // 9 shows the count is overwritten with 0.
  std::uint32_t n = 9;
  EXPECT_EQ(f->Device_Count(n), FT_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(Sysfs, StrangeAttributesStayBounded) {
  // The product byte 0xE9 comes back as the two bytes C3 A9.
  Interface(Device("1-1", "0403", std::string("Caf\xE9 Adapter")), 0, "ttyUSB0");
  // A vendor with spaces around it still matches, a 5000-byte product is cut to 1024 bytes, and a
  // tty folder with characters after the name gives no port.
  Interface(Device("1-2", " 0403 ", std::string(5000, 'x')), 0, "ttyUSB1;rm -rf");
  // A folder named only tty is not taken as a terminal's name either.
  Interface(Device("1-3", "0403", "Odd tty"), 0, "tty");
  auto f = Make_Sysfs_Ftdi(root.string(), (root / "lib").string(), "6.1.0");
  const auto d = Descriptions(*f);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], "Caf\xC3\xA9 Adapter");  // not UTF-8: taken byte by byte
  EXPECT_EQ(d[1], std::string(1024, 'x'));
  EXPECT_EQ(Port_Of(*f, d[1]), "");  // not a terminal's name
  EXPECT_EQ(Port_Of(*f, "Odd tty"), "");
}

TEST_F(Sysfs, DriverPresenceAndVersions) {
  Interface(Device("1-1", "0403", "FT232R USB UART"), 0, "ttyUSB0");
  const fs::path lib = root / "lib";
  auto f = Make_Sysfs_Ftdi(root.string(), lib.string(), "6.1.0-18-amd64");
  // With none of the four sources present the driver counts as absent.
  EXPECT_FALSE(f->Driver_Installed());

  struct Case {
    const char* name;
    fs::path file;
    std::string content;
  } cases[] = {
      {"loaded module", root / "module/ftdi_sio/refcnt", "0\n"},
      {"bound driver", root / "bus/usb-serial/drivers/ftdi_sio/bind", ""},
      {"module on disk", lib / "6.1.0-18-amd64/modules.dep",
       "kernel/drivers/usb/serial/pl2303.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
       "kernel/drivers/usb/serial/ftdi_sio.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"},
      {"built in", lib / "6.1.0-18-amd64/modules.builtin",
       "kernel/drivers/usb/serial/ftdi_sio.ko\n"},
  };
  // Each source alone is enough; all of them are removed after each case so the next case stands
  // on its own.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Write_File(k.file, k.content);
    EXPECT_TRUE(f->Driver_Installed());
    fs::remove_all(root / "module");
    fs::remove_all(root / "bus/usb-serial");
    fs::remove_all(lib);
  }
  // A list that only names other modules, or another kernel's list.
  Write_File(lib / "6.1.0-18-amd64/modules.dep", "kernel/drivers/usb/serial/ftdi_sio_extra.ko:\n");
  Write_File(lib / "5.10.0/modules.builtin", "kernel/drivers/usb/serial/ftdi_sio.ko\n");
  // ftdi_sio_extra is another module, and the list under 5.10.0 belongs to a release other than
  // the one passed in, so neither counts.
  EXPECT_FALSE(f->Driver_Installed());

  std::uint32_t h = 0, driver = 0, library = 0;
  ASSERT_EQ(f->Open_By_Description("FT232R USB UART", h), FT_OK);
  // Without a module version file the release "6.1.0-18-amd64" is parsed as 6, 1, 0, giving
  // 0x060100.
  EXPECT_EQ(f->Driver_Version(h, driver), FT_OK);
  EXPECT_EQ(driver, 0x060100u);  // the kernel's release
  Write_File(root / "module/ftdi_sio/version", "1.6.0\n");
  EXPECT_EQ(f->Driver_Version(h, driver), FT_OK);
  EXPECT_EQ(driver, 0x010600u);  // the module's own
  EXPECT_EQ(f->Library_Version(library), FT_OK);
  // The library version is the layer's own constant and needs no device.
  EXPECT_EQ(library, Ftdi_Layer_Version);
}

TEST_F(Sysfs, TheSearchTakesThePortOfThePermittedInterface) {
  const fs::path dev = Device("1-4", "0403", "Dual RS232-HS");
  Interface(dev, 0, "ttyUSB2");
  Interface(dev, 1, "ttyUSB3");
  // A refcnt file marks the module as loaded, so the search gets past its driver check.
  Write_File(root / "module/ftdi_sio/refcnt", "1\n");
  auto f = Make_Sysfs_Ftdi(root.string(), (root / "lib").string(), "6.1.0");

  Test_World world("ost-usb-e2e-");
  // This INI uses bare LF line ends and a comport that names no device; only device 0 is
  // permitted, naming interface B.
  world.Write_Boot_Ini("[COM]\ncomport=aus\n[USB]\ndevices=1\ndevice 0=Dual RS232-HS B\n");
  world.port.ports = {"/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB3"};
  Fake_Adapter_Dialog dialog;
  Usb_Adapter u{*f, dialog};

  CMD_USB_Click(world.c, u);
  EXPECT_TRUE(world.w.boxes.empty());
  // B is interface 1, whose tty is ttyUSB3, so that port is opened without a dialog.
  EXPECT_EQ(world.port.open_name, "/dev/ttyUSB3");
  EXPECT_EQ(world.w.Text(Ctl::CMB_COMPORT), "/dev/ttyUSB3");
  EXPECT_EQ(u.Ftdi_Library_Version, Ftdi_Layer_Version);
  // Release "6.1.0" with no module version file gives 0x060100.
  EXPECT_EQ(u.Ftdi_Driver_Version, 0x060100u);
}

}  // namespace
