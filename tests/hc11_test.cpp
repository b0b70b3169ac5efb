// The 68HC11 link on the simulated board, the fake port and the virtual
// clock: the bootstrap download, the block writes over the fixed memory map,
// the block reads, their time-outs and breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/link/avr.h"
#include "bootloader/link/hc11.h"
#include "core/wire.h"
#include "hc11_board.h"
#include "test_world.h"

namespace {

const std::string Prompt(Bootloader_Prompt);
const std::string Port_Name = "/dev/ttyUSB0";
const std::string Flash_Loader = "\x8E\x01\xFF LOADER=FLASH placeholder";
const std::string Eeprom_Loader = "\x8E\x01\xFF LOADER=EEPROM placeholder";

bool In_Flash_Map(std::int64_t a) {
  return (a >= 0x0400 && a <= 0x0FFF) || (a >= 0x1800 && a <= 0xFFFF);
}

// The flash map's block addresses in the order they go out.
std::vector<std::uint32_t> Flash_Map_Order() {
  std::vector<std::uint32_t> out;
  for (std::uint32_t a = 0xFE00; a <= 0xFF80; a += 128) out.push_back(a);
  for (std::uint32_t a = 0x0400; a <= 0x0F80; a += 128) out.push_back(a);
  for (std::uint32_t a = 0x1800; a <= 0xFD80; a += 128) out.push_back(a);
  return out;
}

class Hc11 : public ::testing::Test, public Test_World {
 protected:
  Hc11() : Test_World("hc11_test_") {}
  void SetUp() override {
    Set_Chip_Erase("0");
    s.Boot_Prompt = Prompt;
    s.Device.Boot_Key = 0xFF;
    s.Device.Boot_Baud_Settings = "7812,n,8,1";
    s.Device.Flash_Baud_Settings = "19200,n,8,1";
    s.Device.Flash_Baud = "19200";
    s.Device.Block_Size = 128;
    s.Device.Mem_Size = 65536;
    s.Device.EE_Size = 512;
    w.Set_Text(Ctl::CMB_COMPORT, Port_Name);
    w.List_Add(Ctl::CMB_Flashtyp, "HC11");
    w.Set_List_Index(Ctl::CMB_Flashtyp, 0);
  }

  void Set_Chip_Erase(const std::string& value) {
    Write_Boot_Ini("[LCD]\r\nstart=Los\r\nende=Update beendet\r\n[FLASH]\r\nchip_erase 1=" + value +
                   "\r\n");
  }

  static sim::Board_Options Hc11_Board() {
    sim::Board_Options o = Hc11_Options();
    o.banner = "BL_TEST";
    o.program_time = 0.002;
    return o;
  }

  // A board running its firmware behind the open port (opened at the speed
  // the last operation left it).
  sim::Board& Attach(sim::Board_Options o = Hc11_Board()) {
    Attach_Board(o);
    port.Open_Port(Port_Name);
    port.Apply_Settings(s.Device.Flash_Baud_Settings);
    port.events.clear();
    port.Clear_Sent();
    return *board;
  }

  void Load(const std::string& loader) {
    std::copy(loader.begin(), loader.end(), s.Loader_Buffer.begin());
    s.Loader_Last_Index = static_cast<std::int32_t>(loader.size()) - 1;
  }

  // Brings the board's loader up as every operation does, then forgets
  // what the line saw so far.
  void Session(const std::string& loader = Flash_Loader, sim::Board_Options o = Hc11_Board()) {
    Attach(o);
    Load(loader);
    ASSERT_EQ(Download_HC11_Loader(c), 1);
    ASSERT_EQ(Get_Boot_Loader_Answer(c), 1);
    port.events.clear();
    port.Clear_Sent();
    w.status_history.clear();
    w.progress_history.clear();
    s.Op_Start_Time = Whole_Seconds(clock.Seconds());
  }

  // Any image data, everywhere, also where the map never writes.
  void Fill_Image() {
    for (std::size_t a = 0; a < 0x10000; ++a)
      s.Image_Buffer[a] = static_cast<std::uint8_t>(a * 13 + a / 256 + 1);
  }
  void Break_On_Status(const std::string& status) {
    w.on_events = [this, status] {
      if (w.Text(Ctl::LAB_Status) == status) s.Op_Status = Op_Broken;
    };
  }
};

// ---------------------------------------------------------------------------
// Bootstrap download

TEST_F(Hc11, TheKeyAndTheLoaderGoOutAsOneBurstThenTheSpeedChanges) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> writes;
  };
  std::vector<std::size_t> long_writes{1};
  long_writes.insert(long_writes.end(), 51, 20);
  long_writes.push_back(5);
  for (const Case& k : {Case{21, {1, 20, 1}}, Case{40, {1, 20, 20}}, Case{1025, long_writes}}) {
    SCOPED_TRACE(k.length);
    // The ROM answers at once, so the burst leaves just before a half second:
    // the whole-second delay alone would end 0.6 s later, while a loader of
    // 1025 bytes needs 1.3 s on the line.
    clock.Set(36000.4);
    sim::Board_Options o = Hc11_Board();
    o.restart_time = 0.0;
    o.loader_max = 1025;
    Attach(o);
    std::string loader(k.length, '\0');
    for (std::size_t i = 0; i < k.length; ++i) loader[i] = static_cast<char>(i * 7 + 3);
    Load(loader);

    struct Write {
      std::size_t size;
      double time;
      long events;
    };
    std::vector<Write> writes;
    port.on_write = [&](const std::string& sent) {
      writes.push_back({sent.size(), clock.Seconds(), w.events_processed});
    };
    ASSERT_EQ(Download_HC11_Loader(c), 1);
    port.on_write = nullptr;

    std::vector<std::size_t> sizes;
    for (const auto& wr : writes) sizes.push_back(wr.size);
    EXPECT_EQ(sizes, k.writes);
    for (const auto& wr : writes) {
      EXPECT_EQ(wr.time, writes.front().time);
      EXPECT_EQ(wr.events, writes.front().events);
    }
    EXPECT_EQ(port.sent, "\xFF" + loader);

    // Bootstrap speed, bootstrap mode, a reset pulse, the burst, then the
    // loader's speed.
    std::vector<Port_Event::Kind> kinds;
    for (const auto& e : port.events) kinds.push_back(e.kind);
    using K = Port_Event::Kind;
    EXPECT_EQ(kinds, (std::vector<K>{K::Settings, K::Mode, K::Reset, K::Reset, K::Reset, K::Write,
                                     K::Baud}));
    EXPECT_EQ(port.events[0].text, "7812,n,8,1");
    EXPECT_TRUE(port.events[1].on);
    EXPECT_FALSE(port.events[2].on);
    EXPECT_TRUE(port.events[3].on);
    EXPECT_FALSE(port.events[4].on);
    EXPECT_EQ(port.events[6].baud, 19200);
    EXPECT_GE(port.events[6].time - writes.front().time, 0.5);

    // Every loader byte reached the ROM at its speed.
    EXPECT_EQ(board->Downloaded(), loader);
    EXPECT_EQ(board->Stats().garbled, 0u);
    const std::string tail = "/ " + std::to_string(k.length) + " Bytes im Puffer";
    EXPECT_EQ(Status().front(), ' ');
    EXPECT_EQ(Status().substr(Status().size() - tail.size()), tail) << Status();
    EXPECT_TRUE(Status_Seen("HC11-System resetten"));
    EXPECT_TRUE(Status_Seen("download Bootloader..."));

    // The echo of the download goes before the banner, which is shown from
    // "BL_" on.
    EXPECT_EQ(Get_Boot_Loader_Answer(c), 1);
    EXPECT_EQ(w.Text(Ctl::LAB_Bootloader), "BL_TEST\r\n>");
    w.status_history.clear();
  }
}

TEST_F(Hc11, TheSpeedChangesWhenTheLastLoaderFrameHasLeftAndNotMuchLater) {
  // Start, data, parity and stop bits of the bootstrap settings make the
  // frame; each character of the burst costs one.
  struct Case {
    const char* boot_baud;
    double frame_bits;
  };
  for (const Case& k : {Case{"7812,e,8,2", 12.0}, Case{"7812,n,7,1", 9.0}, Case{"7812", 10.0}}) {
    SCOPED_TRACE(k.boot_baud);
    // The burst leaves just before a half second, so the whole-second delay
    // ends 0.6 s later, long before a loader of 1025 bytes has left.
    clock.Set(36000.4);
    s.Device.Boot_Baud_Settings = k.boot_baud;
    sim::Board_Options o = Hc11_Board();
    o.restart_time = 0.0;
    o.loader_max = 1025;
    Attach(o);
    std::string loader(1025, '\0');
    for (std::size_t i = 0; i < loader.size(); ++i) loader[i] = static_cast<char>(i * 5 + 1);
    Load(loader);
    double burst = -1.0;
    port.on_write = [&](const std::string&) {
      if (burst < 0) burst = clock.Seconds();
    };
    ASSERT_EQ(Download_HC11_Loader(c), 1);
    port.on_write = nullptr;

    const Port_Event* baud = Find(Port_Event::Kind::Baud);
    ASSERT_NE(baud, nullptr);
    const double line_time = (1 + 1025) * k.frame_bits / 7812;
    EXPECT_GE(baud->time - burst, line_time);
    EXPECT_LE(baud->time - burst, line_time + 0.1);
    // The board's line runs in the same frame: no byte was cut.
    EXPECT_EQ(board->Downloaded().size(), loader.size());
    EXPECT_TRUE(board->Downloaded() == loader);
    EXPECT_EQ(board->Stats().garbled, 0u);
    EXPECT_EQ(Get_Boot_Loader_Answer(c), 1);
  }
}

TEST_F(Hc11, ABreakWhileTheBoardIsSilentEndsTheDownloadBeforeAnythingIsSent) {
  sim::Board_Options o = Hc11_Board();
  o.silent = true;
  Attach(o);
  Load(Flash_Loader);
  w.on_events = [this] {
    if (w.events_processed == 5000) s.Op_Status = Op_Broken;
  };
  EXPECT_EQ(Download_HC11_Loader(c), 0);
  EXPECT_EQ(Status(), "Aktion abgebrochen");
  EXPECT_EQ(port.sent, "");
  EXPECT_EQ(Find(Port_Event::Kind::Baud), nullptr);
  EXPECT_TRUE(port.mode);  // left for the operation's close-down
  EXPECT_FALSE(Status_Seen("download Bootloader..."));
}

TEST_F(Hc11, ABreakJustBeforeTheBurstStillSendsItButEndsTheDownload) {
  Attach();
  Load(Flash_Loader);
  Break_On_Status("download Bootloader...");
  EXPECT_EQ(Download_HC11_Loader(c), 0);
  EXPECT_EQ(Status(), "Aktion abgebrochen");
  EXPECT_EQ(port.sent, "\xFF" + Flash_Loader);
  EXPECT_EQ(Find(Port_Event::Kind::Baud), nullptr);
}

TEST_F(Hc11, AClosedPortIsOpenedAndStillGetsTheBootstrapSpeed) {
  Attach();
  port.Close_Port();
  port.events.clear();
  Load(Flash_Loader);
  EXPECT_EQ(Download_HC11_Loader(c), 1);
  EXPECT_TRUE(port.Port_Is_Open());
  EXPECT_EQ(board->Downloaded(), Flash_Loader);
  EXPECT_EQ(board->Stats().garbled, 0u);
  EXPECT_EQ(Get_Boot_Loader_Answer(c), 1);
}

TEST_F(Hc11, ALoaderThatNeverStartsFailsTheBannerCheck) {
  sim::Board_Options o = Hc11_Board();
  o.boot_key = 0xAA;  // the ROM takes another key
  Attach(o);
  Load(Flash_Loader);
  EXPECT_EQ(Download_HC11_Loader(c), 1);
  EXPECT_EQ(Get_Boot_Loader_Answer(c), 0);
  EXPECT_EQ(Status(), "download Bootlader fehlgeschlagen!");
}

// ---------------------------------------------------------------------------
// Block writes

TEST_F(Hc11, TheFlashWriteFollowsTheFixedMapVectorTableFirst) {
  Session();
  Fill_Image();
  EXPECT_EQ(Write_Flash_HC11(c), 1);

  EXPECT_EQ(Addresses('f'), Flash_Map_Order());
  for (std::size_t a = 0; a < 0x10000; ++a) {
    const std::uint8_t want = In_Flash_Map(static_cast<std::int64_t>(a)) ? s.Image_Buffer[a] : 0xFF;
    ASSERT_EQ(board->Flash()[a], want) << std::hex << a;
  }
  // Sixteen-bit addresses, high byte first, then the block unchanged.
  EXPECT_EQ(port.sent.substr(0, 3), std::string("f\xFE\x00", 3));
  EXPECT_EQ(port.sent.substr(3, 128),
            std::string(s.Image_Buffer.begin() + 0xFE00, s.Image_Buffer.begin() + 0xFE80));
  EXPECT_EQ(port.sent.size(), 488u * 131 + 33);

  EXPECT_TRUE(Status_Seen("schreibe Vektortabelle\r\n0xFE00"));
  EXPECT_TRUE(Status_Seen("schreibe Flashadresse\r\n0x400"));
  EXPECT_TRUE(Status_Seen("schreibe Flashadresse\r\n0x1800"));
  EXPECT_TRUE(Status_Seen("schreibe Flashadresse\r\n0xFD80"));
  EXPECT_FALSE(Status_Seen("schreibe Flashadresse\r\n0x1000"));
  // The bar runs down through the vector table, then climbs with the address.
  ASSERT_GE(w.progress_history.size(), 5u);
  EXPECT_EQ(std::vector<int>(w.progress_history.begin(), w.progress_history.begin() + 5),
            (std::vector<int>{100, 74, 49, 24, 1}));

  EXPECT_EQ(Status().rfind("Flash beschrieben!\r\nDauer: ", 0), 0u) << Status();
  EXPECT_EQ(board->Display().substr(0, 14), "Update beendet");
  EXPECT_EQ(s.Op_Status, Op_Running);
  EXPECT_TRUE(port.Port_Is_Open());
}

TEST_F(Hc11, AfterAChipEraseOnlyBlocksHoldingDataAreSent) {
  Set_Chip_Erase("1");
  Session();
  for (std::size_t a : {0x0000u, 0x1000u, 0x17FFu}) s.Image_Buffer[a] = 0x00;  // never written
  for (std::size_t a : {0xFE7Fu, 0x0400u, 0x0FC0u, 0x1800u, 0xFDFFu}) s.Image_Buffer[a] = 0x00;
  EXPECT_EQ(Write_Flash_HC11(c), 1);
  EXPECT_EQ(Addresses('f'), (std::vector<std::uint32_t>{0xFE00, 0x0400, 0x0F80, 0x1800, 0xFD80}));
  EXPECT_EQ(board->Flash()[0xFE7F], 0x00);
  EXPECT_EQ(board->Flash()[0x0000], 0xFF);
  // Skipped blocks still showed their address.
  EXPECT_TRUE(Status_Seen("schreibe Flashadresse\r\n0x2000"));
}

// Only an erased chip may go without its blank blocks: any other value, a
// missing key or one that is no number sends the whole map.
TEST_F(Hc11, ABlankImageIsSentWholeUnlessTheChipWasErased) {
  struct Case {
    const char* value;  // nullptr: no chip_erase key at all
    std::size_t blocks;
    std::size_t reports;
  };
  for (const Case& k : {Case{"1", 0, 0}, Case{"0", 488, 0}, Case{"2", 488, 0}, Case{"ja", 488, 1},
                        Case{nullptr, 488, 1}}) {
    SCOPED_TRACE(k.value ? k.value : "missing");
    if (k.value) {
      Set_Chip_Erase(k.value);
    } else {
      Write_Boot_Ini("[LCD]\r\nstart=Los\r\nende=Update beendet\r\n");
    }
    Session();
    w.boxes.clear();
    std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
    EXPECT_EQ(Write_Flash_HC11(c), 1);
    EXPECT_EQ(Addresses('f').size(), k.blocks);
    EXPECT_EQ(w.boxes.size(), k.reports);
    EXPECT_EQ(Status().rfind("Flash beschrieben!\r\nDauer: ", 0), 0u) << Status();
  }
}

TEST_F(Hc11, AWriteThatIsNotAcknowledgedTimesOutWithThePortClosed) {
  struct Case {
    const char* name;
    bool eeprom;
    long answered;
    double timeout;
    std::size_t sent_blocks;
  };
  for (const Case& k : {Case{"flash, first block", false, 0, 10.0, 1},
                        Case{"eeprom, third block", true, 2, 20.0, 3}}) {
    SCOPED_TRACE(k.name);
    sim::Board_Options o = Hc11_Board();
    o.stop_after_blocks = k.answered;
    Session(k.eeprom ? Eeprom_Loader : Flash_Loader, o);
    Fill_Image();
    // A prompt waiting from before must not acknowledge the first block.
    port.Queue_Reply(Prompt, clock.Seconds());
    double sent_at = 0;
    port.on_write = [&](const std::string&) { sent_at = clock.Seconds(); };
    EXPECT_EQ(k.eeprom ? Write_EEprom_HC11(c) : Write_Flash_HC11(c), 0);
    port.on_write = nullptr;
    EXPECT_EQ(Status(), "Fehler: TimeOut");
    EXPECT_EQ(s.Op_Status, Op_Timeout);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(port.sent.size(), k.sent_blocks * 131);
    EXPECT_GE(clock.Seconds() - sent_at, k.timeout - 0.5);
    EXPECT_LE(clock.Seconds() - sent_at, k.timeout + 0.5 + 0.01);
    EXPECT_EQ(board->Display(), std::string(32, ' '));  // no end text
  }
}

TEST_F(Hc11, ABreakDuringABlockWaitEndsTheWriteWithThePortClosed) {
  sim::Board_Options o = Hc11_Board();
  o.command_delay["f"] = 5.0;
  Session(Eeprom_Loader, o);
  Break_On_Status("schreibe EEpromdaten\r\n0xFE80");
  EXPECT_EQ(Write_EEprom_HC11(c), 0);
  EXPECT_EQ(Status(), "Aktion abgebrochen");
  EXPECT_EQ(s.Op_Status, Op_Broken);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(port.sent.size(), 2u * 131);
}

TEST_F(Hc11, APromptSplitOrPrecededByOtherBytesAcknowledgesItsBlock) {
  sim::Board_Options o = Hc11_Board();
  o.split_prompt = 0.3;
  o.extra_before = "ok";
  Session(Eeprom_Loader, o);
  EXPECT_EQ(Write_EEprom_HC11(c), 1);
  EXPECT_EQ(Addresses('f').size(), 4u);
}

TEST_F(Hc11, TheEepromWriteSendsItsFourBlocksBlankOrNot) {
  Set_Chip_Erase("1");  // not the EEPROM write's business
  Session(Eeprom_Loader);
  s.Image_Buffer[0xFF80] = 0x42;  // three blocks blank, one not
  EXPECT_EQ(Write_EEprom_HC11(c), 1);
  EXPECT_EQ(Addresses('f'), (std::vector<std::uint32_t>{0xFE00, 0xFE80, 0xFF00, 0xFF80}));
  EXPECT_EQ(board->Eeprom()[0x180], 0x42);
  EXPECT_TRUE(Status_Seen("schreibe EEpromdaten\r\n0xFE00"));
  EXPECT_EQ(Status().rfind("Eeprom beschrieben!\r\nDauer: ", 0), 0u) << Status();
  EXPECT_EQ(board->Display().substr(0, 14), "Update beendet");
  ASSERT_FALSE(w.progress_history.empty());
  EXPECT_EQ(w.progress_history.front(), 0);
}

// ---------------------------------------------------------------------------
// Block reads

TEST_F(Hc11, TheFlashReadFillsTheThreeRangesAndNothingElse) {
  Session();
  for (std::size_t a = 0; a < 0x10000; ++a)
    board->Flash()[a] = static_cast<std::uint8_t>(a * 5 + a / 256);
  port.events.clear();
  EXPECT_EQ(Read_Flash_HC11(c), 1);

  ASSERT_FALSE(port.events.empty());
  EXPECT_EQ(port.events.front().kind, Port_Event::Kind::Baud);
  EXPECT_EQ(port.events.front().baud, 19200);
  EXPECT_EQ(Addresses('d'), Flash_Map_Order());
  for (std::size_t a = 0; a < 0x10000; ++a) {
    const std::uint8_t want = In_Flash_Map(static_cast<std::int64_t>(a)) ? board->Flash()[a] : 0xFF;
    ASSERT_EQ(s.Image_Buffer[a], want) << std::hex << a;
  }
  EXPECT_EQ(s.Image_Buffer[0x10000], 0xFF);
  EXPECT_TRUE(Status_Seen("lese Vektortabelle\r\n0xFE00"));
  EXPECT_TRUE(Status_Seen("lese Flashadresse\r\n0x1800"));
  EXPECT_EQ(Status().rfind("Flash gelesen!\r\nDauer: ", 0), 0u) << Status();
  EXPECT_EQ(board->Display().substr(0, 14), "Update beendet");
  EXPECT_EQ(s.Image_Reload, 1);  // as the fixture left it: the read leaves it alone
}

// The bytes of a reply that hold no data are the loader's own: a loader
// that ends its replies otherwise than with the prompt is read block for
// block, in the time one ending with the prompt takes (no wait for bytes
// that never come).
TEST_F(Hc11, AReplyInItsPlaceIsTakenWhateverTheLoaderPutsBesideTheData) {
  struct Case {
    const char* name;
    bool eeprom;
    std::optional<std::string> end;  // after the data; none: the loader's usual bytes
  } cases[] = {
      {"flash, the prompt", false, std::nullopt},
      {"flash, three zero bytes", false, std::string(3, '\0')},
      {"EEPROM, three zero bytes and the prompt", true, std::nullopt},
      {"EEPROM, the prompt and three zero bytes", true, Prompt + std::string(3, '\0')},
  };
  std::optional<double> cost[2];
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sim::Board_Options o = Hc11_Board();
    o.read_end = k.end;
    Session(k.eeprom ? Eeprom_Loader : Flash_Loader, o);
    for (std::size_t a = 0; a < 0x10000; ++a)
      board->Flash()[a] = static_cast<std::uint8_t>(a * 5 + a / 256 + 1);
    for (std::size_t i = 0; i < 512; ++i) board->Eeprom()[i] = static_cast<std::uint8_t>(i * 3 + 1);
    std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
    const double start = clock.Seconds();
    ASSERT_EQ(k.eeprom ? Read_EEprom_HC11(c) : Read_Flash_HC11(c), 1) << Status();
    const double took = clock.Seconds() - start;
    if (!cost[k.eeprom]) cost[k.eeprom] = took;
    EXPECT_NEAR(took, *cost[k.eeprom], 1e-6);
    for (std::size_t a = 0; a < 0x10000; ++a) {
      const bool read = k.eeprom ? a >= 0xFE00 : In_Flash_Map(static_cast<std::int64_t>(a));
      const std::uint8_t want = !read      ? 0xFF
                                : k.eeprom ? board->Eeprom()[a - 0xFE00]
                                           : board->Flash()[a];
      ASSERT_EQ(s.Image_Buffer[a], want) << std::hex << a;
    }
  }
}

// A board that answers every read command with the given bytes.
class Hc11_Scripted : public Hc11 {
 protected:
  void Answer_Reads(const std::string& reply) {
    port.Open_Port(Port_Name);
    port.on_write = [this, reply](const std::string& sent) {
      if (sent.size() == 3 && sent[0] == 'd') port.Reply_After(reply, 0.05);
      if (!sent.empty() && sent[0] == 'l') port.Reply_After(Prompt, 0.02);
    };
  }
  static std::string Pattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i);
    return out;
  }
};

TEST_F(Hc11_Scripted, TheDataComeFromTheirPlaceInTheReplyAndExtraBytesDoNotShiftTheNextBlock) {
  // The reply, then nothing or six bytes more.
  for (const std::string after : {"", "\x01\x02\x03\x04\x05\x06"}) {
    SCOPED_TRACE(after.size());
    Answer_Reads(Pattern(131) + Prompt + after);
    std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
    EXPECT_EQ(Read_Flash_HC11(c), 1);
    for (std::size_t block : {0xFE00u, 0x0400u, 0xFD80u}) {
      for (std::size_t i = 0; i < 128; ++i)
        ASSERT_EQ(s.Image_Buffer[block + i], static_cast<std::uint8_t>(3 + i)) << block;
    }
    s.Image_Reload = 0;
    EXPECT_EQ(Read_EEprom_HC11(c), 1);
    for (std::size_t i = 0; i < 512; ++i)
      ASSERT_EQ(s.Image_Buffer[0xFE00 + i], static_cast<std::uint8_t>(i % 128));
    EXPECT_EQ(s.Image_Reload, 1);
    EXPECT_EQ(Status().rfind("EEprom gelesen!\r\nDauer: ", 0), 0u) << Status();
  }
}

// A reply pushed by the late prompt of an earlier command, whole or only its
// last bytes where that command's wait took the first, fails the read as a
// silent board does, whatever the loader puts beside the data.
TEST_F(Hc11_Scripted, AReplyPushedByALatePromptFailsTheReadWhateverTheLoaderEndsWith) {
  struct Reply {
    const char* name;
    std::string bytes;
  } replies[] = {
      {"the command, data, the prompt", "d\xFE" + std::string(1, '\0') + Pattern(128) + Prompt},
      {"the command, data, three zero bytes",
       "d\xFE" + std::string(1, '\0') + Pattern(128) + std::string(3, '\0')},
      {"data, three zero bytes, the prompt", Pattern(128) + std::string(3, '\0') + Prompt},
      {"data, the prompt, three zero bytes", Pattern(128) + Prompt + std::string(3, '\0')},
  };
  for (const auto& r : replies) {
    for (const std::string& pushed : {Prompt, std::string("\n>"), std::string(">")}) {
      for (const bool eeprom : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + ", pushed by " + ::testing::PrintToString(pushed) +
                     (eeprom ? ", EEPROM read" : ", flash read"));
        Answer_Reads(r.bytes);
        std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
        port.Clear_Sent();
        port.events.clear();
        w.status_history.clear();
        port.Reply_After(pushed, 0.001);
        EXPECT_EQ(eeprom ? Read_EEprom_HC11(c) : Read_Flash_HC11(c), 0);
        EXPECT_EQ(Status(), "Fehler: TimeOut");
        EXPECT_TRUE(Closed());
        EXPECT_EQ(port.sent, std::string("d\xFE\x00", 3));
        EXPECT_TRUE(std::all_of(s.Image_Buffer.begin(), s.Image_Buffer.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
        for (const auto& text : w.status_history)
          EXPECT_EQ(text.find("gelesen"), std::string::npos) << text;
      }
    }
  }
}

// A prompt that comes after the command but before its reply (the late
// answer of an earlier command) moves the block: the read fails and leaves
// the buffer as it was.
TEST_F(Hc11_Scripted, AReplyMovedByAnEarlierPromptFailsTheRead) {
  Answer_Reads(Pattern(131) + Prompt);
  std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
  s.Image_Reload = 0;
  port.Reply_After(Prompt, 0.001);
  EXPECT_EQ(Read_EEprom_HC11(c), 0);
  EXPECT_EQ(Status(), "Fehler: TimeOut");
  EXPECT_TRUE(Closed());
  EXPECT_EQ(port.sent, std::string("d\xFE\x00", 3));
  EXPECT_TRUE(std::all_of(s.Image_Buffer.begin(), s.Image_Buffer.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(s.Image_Reload, 0);
}

TEST_F(Hc11_Scripted, AReplyOneByteShortTimesOut) {
  Answer_Reads(Pattern(133));
  const double start = clock.Seconds();
  EXPECT_EQ(Read_Flash_HC11(c), 0);
  EXPECT_EQ(Status(), "Fehler: TimeOut");
  EXPECT_TRUE(Closed());
  EXPECT_GE(clock.Seconds() - start, 9.5);
  EXPECT_LE(clock.Seconds() - start, 10.6);
  EXPECT_EQ(port.sent, std::string("d\xFE\x00", 3));
}

// Within one pass of a block wait the break comes before the deadline, and
// the deadline before the answer.
TEST_F(Hc11_Scripted, AnAnswerInThePassThatPassesTheDeadlineIsATimeOutAndABreakThereIsABreak) {
  struct Case {
    const char* name;
    bool write;
    bool press_break;
    int op_status;
    const char* status;
  };
  for (const Case& k :
       {Case{"write, prompt late", true, false, Op_Timeout, "Fehler: TimeOut"},
        Case{"read, reply late", false, false, Op_Timeout, "Fehler: TimeOut"},
        Case{"write, break at the deadline", true, true, Op_Broken, "Aktion abgebrochen"},
        Case{"read, break at the deadline", false, true, Op_Broken, "Aktion abgebrochen"}}) {
    SCOPED_TRACE(k.name);
    port.Open_Port(Port_Name);
    clock.Set(36100.0);  // the block goes out on a whole second: deadline 36110
    // The answer is complete half a millisecond after the deadline; the
    // break comes in the first pass past it, with no answer at all.
    port.on_write = [this, k](const std::string& sent) {
      if (sent.size() == 3 && !k.press_break)
        port.Reply_After(k.write ? Prompt : std::string(134, 'x'), 10.0005);
    };
    w.on_events = [this, k] {
      if (k.press_break && clock.Seconds() > 36110.0) s.Op_Status = Op_Broken;
    };
    EXPECT_EQ(k.write ? Write_Flash_HC11(c) : Read_Flash_HC11(c), 0);
    w.on_events = nullptr;
    port.on_write = nullptr;
    EXPECT_EQ(s.Op_Status, k.op_status);
    EXPECT_EQ(Status(), k.status);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(port.sent.size(), k.write ? 131u : 3u);  // the first block only
    port.events.clear();
    port.Clear_Sent();
  }
}

TEST_F(Hc11, ABreakDuringTheEepromReadKeepsTheFirstBlock) {
  Session(Eeprom_Loader);
  for (std::size_t i = 0; i < 512; ++i) board->Eeprom()[i] = static_cast<std::uint8_t>(i / 2);
  s.Image_Reload = 0;
  Break_On_Status("lese EEprom\r\n0xFE80");
  EXPECT_EQ(Read_EEprom_HC11(c), 0);
  EXPECT_EQ(Status(), "Aktion abgebrochen");
  EXPECT_TRUE(Closed());
  for (std::size_t i = 0; i < 128; ++i)
    ASSERT_EQ(s.Image_Buffer[0xFE00 + i], static_cast<std::uint8_t>(i / 2));
  EXPECT_EQ(s.Image_Buffer[0xFE80], 0xFF);
  EXPECT_EQ(s.Image_Reload, 1);
}

}  // namespace
