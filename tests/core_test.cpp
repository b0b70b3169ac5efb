/*
 * Unit tests for the core helpers, with no board involved: code-page and UTF-8 text conversion and
 * repair, upper-case hex formatting, the protocol constants, serial line-setting parsing,
 * whole-second rounding, the fake port on a virtual clock, reading from a port that keeps sending,
 * and natural ordering of port names. Most tests run a table of inputs through one function and
 * compare the exact bytes or values it returns. The fake port tests also check the order of the
 * recorded events and the time the virtual clock shows when a scheduled reply arrives.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/hex_text.h"
#include "core/serial_port.h"
#include "core/text.h"
#include "core/wire.h"
#include "fake_port.h"
#include "headless.h"

// The text conversions are about bytes: their tests spell every byte
// beyond ASCII as an escape, UTF-8 included.
TEST(Text, Windows1252RoundTrip) {
  // Each pair is checked in both directions, so the two conversions must be exact inverses on
  // these inputs. The case built with an explicit length of 2 shows that a zero byte does not end
  // the conversion.
  struct Case {
    std::string cp1252, utf8;
  } cases[] = {
      {"\xE4\xF6\xFC\xDF", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},  // äöüß
      {"\x80", "\xE2\x82\xAC"},                                  // euro sign
      {"abc", "abc"},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252_To_Utf8(c.cp1252), c.utf8);
    EXPECT_EQ(Utf8_To_Cp1252(c.utf8), c.cp1252);
  }
  // Characters the code page cannot carry become '?'; stray bytes are kept.
  EXPECT_EQ(Utf8_To_Cp1252("\xE2\x86\x92"), "?");
  EXPECT_EQ(Utf8_To_Cp1252("\xE4x"), "\xE4x");
  // The undefined bytes survive a round trip.
  EXPECT_EQ(Utf8_To_Cp1252(Cp1252_To_Utf8("\x81\x8D\x8F\x90\x9D")), "\x81\x8D\x8F\x90\x9D");
}

// min_digits only adds leading zeros. Per the table, width 0 still yields one digit, and padding
// stops at 16 digits, the most a 64-bit value needs.
TEST(Hex_Text, UpperCaseDigitsPaddedToTheWidthAsked) {
  const struct {
    std::uint64_t value;
    int min_digits;
    const char* text;
  } cases[] = {
      {0, 1, "0"},
      {0, 2, "00"},
      {0x0A, 2, "0A"},
      {0xAB, 2, "AB"},
      {0x123, 2, "123"},  // never cut to the width
      {0x1DF00, 1, "1DF00"},
      {0x1DF00, 4, "1DF00"},
      {0x5, 4, "0005"},
      {0xFFFFFFFF, 1, "FFFFFFFF"},  // a 32-bit two's complement as the address texts show it
      {0xFFFFFFFFFFFFFFFF, 1, "FFFFFFFFFFFFFFFF"},
      {0x5, 0, "5"},
      {0x5, 40, "0000000000000005"},  // a width beyond 64 bits is held to 16 digits
  };
  for (const auto& k : cases) EXPECT_EQ(Hex_Upper(k.value, k.min_digits), k.text) << k.text;
  // With no width given, 0xBEEF comes out as its four digits with nothing added.
  EXPECT_EQ(Hex_Upper(0xBEEF), "BEEF");

  std::string out = "x";
  // Each call appends exactly two digits after what the string already holds. 0x100 gives "00" and
  // 0x1FE gives "FE", so only the low byte is written: "x" + 00 0F A5 FF 00 FE.
  for (unsigned v : {0u, 0x0Fu, 0xA5u, 0xFFu, 0x100u, 0x1FEu}) Append_Hex_Byte(out, v);
  EXPECT_EQ(out, "x000FA5FF00FE");
}

// The link, the simulated board and the tests all take the protocol's bytes
// from core/wire.h; here they are written out once, so that a change to the
// header cannot pass unnoticed on both ends of the line.
TEST(Wire, TheBytesOfTheProtocol) {
  // Built as a character list so that both the exact length, 13 bytes, and every byte are
  // compared.
  const std::string reset = {'7', '9', 'T', 'Y', 'D', 'P', 'L', '_', 'z', 'R', 'k', '\xEB', '\x0D'};
  EXPECT_EQ(std::string(Avr_Reset_Command), reset);
  EXPECT_EQ(Avr_Wake_Word, "boot");
  EXPECT_EQ(Bootloader_Prompt, "\r\n>");
  EXPECT_EQ(Banner_Prefix, "BL_");
  // Joining the eight letters in a fixed order lets one comparison catch a change to any letter or
  // a swap between two.
  const std::string letters = {Command_Write_Flash,  Command_Read_Flash,   Command_Erase_Flash,
                               Command_Display,      Command_Write_EEprom, Command_Read_EEprom,
                               Command_Run_Firmware, Command_Identify};
  EXPECT_EQ(letters, "fdclEeri");
  EXPECT_EQ(Display_Width, 32u);
  EXPECT_EQ(Avr_Address_Bytes, 4u);
  EXPECT_EQ(Hc11_Address_Bytes, 2u);
  EXPECT_EQ(Hc11_Block_Size, 128);
  EXPECT_EQ(Hc11_Memory_Size, 0x10000);
  // The HC11 read reply is 6 bytes longer than one 128-byte block.
  EXPECT_EQ(Hc11_Read_Reply, 134u);
  EXPECT_EQ(Hc11_EEprom_Start, 0xFE00);
  // The EEPROM area ends exactly at the top of the 64 KiB HC11 space: 0x10000 - 0xFE00 = 0x200
  // bytes.
  EXPECT_EQ(Hc11_EEprom_Start + Hc11_EEprom_Size, Hc11_Memory_Size);
  EXPECT_EQ(Id_Reply_Length, 4u);
}

TEST(Text, Utf8Lengths) {
  // Utf8_Length counts characters, not bytes: these 7 bytes hold two two-byte characters, so 5.
  EXPECT_EQ(Utf8_Length("gr\xC3\xB6\xC3\x9F"
                        "e"),
            5u);
  // Three characters are 4 bytes here because the third is two bytes long. A count beyond the text
  // returns the text whole.
  EXPECT_EQ(Utf8_Left("gr\xC3\xB6\xC3\x9F"
                      "e",
                      3),
            "gr\xC3\xB6");
  EXPECT_EQ(Utf8_Left("ab", 5), "ab");
  EXPECT_TRUE(Is_Valid_Utf8("\xC3\xA4"));
  // 0xE4 alone is a lead byte with no continuation, and C0 80 is an over-long form, so both are
  // rejected.
  EXPECT_FALSE(Is_Valid_Utf8("\xE4"));
  EXPECT_FALSE(Is_Valid_Utf8("\xC0\x80"));
}

TEST(Text, BytesThatAreNotUtf8ShowAsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"", ""},
      {"/fw/fw\xC3\xA4.hex", "/fw/fw\xC3\xA4.hex"},
      {"/fw/fw\xE4.hex", "/fw/fw" + r + ".hex"},
      {"\xE4\xF6\xFC", r + r + r},
      {"a\xC3", "a" + r},           // a sequence cut off at the end
      {"\xC0\x80", r + r},          // an over-long form
      {"\xED\xA0\x80", r + r + r},  // a surrogate
      {"\xF0\x9F\x98\x80x\xFF", "\xF0\x9F\x98\x80x" + r},
  };
  // Every invalid byte becomes its own replacement character, for example three for the
  // surrogate's three bytes. The second check proves the result is always valid UTF-8.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.bytes);
    EXPECT_EQ(Shown_Utf8(k.bytes), k.shown);
    EXPECT_TRUE(Is_Valid_Utf8(Shown_Utf8(k.bytes)));
  }
}

TEST(Text, CharacterLengthTakesAStrayByteAsOne) {
  // Offsets: 0 is 'a', 1-2 a two-byte character, 3 a stray byte, 4-7 a four-byte character, 8 and
  // 9 a cut-off sequence counted a byte at a time, and 10 or beyond the end gives 0.
  const std::string t = "a\xC3\xA4\xE4\xF0\x9F\x98\x80\xE2\x82";
  const struct {
    std::size_t at, length;
  } cases[] = {{0, 1}, {1, 2}, {3, 1}, {4, 4}, {8, 1}, {9, 1}, {10, 0}, {99, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.at);
    EXPECT_EQ(Utf8_Char_Length(t, k.at), k.length);
  }
}

// The defaults let the failing cases give only the text and the verdict.
TEST(LineSettings, Parses) {
  struct Case {
    const char* text;
    bool ok;
    int baud = 0;
    char parity = 'n';
    int data = 8;
    double stop = 1.0;
    double frame = 0.0;  // bit times per character
  } cases[] = {
      {"19200,n,8,1", true, 19200, 'n', 8, 1.0, 10.0},
      {"7812,N,8,1", true, 7812, 'n', 8, 1.0, 10.0},
      {"115200", true, 115200, 'n', 8, 1.0, 10.0},
      {"7812,e,8,2", true, 7812, 'e', 8, 2.0, 12.0},
      {" 9600 , e , 7 , 2 ", true, 9600, 'e', 7, 2.0, 11.0},
      {"1200,o,8,1.5", true, 1200, 'o', 8, 1.5, 11.5},
      {"300,M,5,1", true, 300, 'm', 5, 1.0, 8.0},
      {"300,s,6", true, 300, 's', 6, 1.0, 9.0},
      {"4800,,7,", true, 4800, 'n', 7, 1.0, 9.0},
      {"", false},
      {"abc,n,8,1", false},
      {"19200,x,8,1", false},
      {"19200,n,9,1", false},
      {"19200,n,8,3", false},
      {"19200,n,8,1,1", false},
      {"-5,n,8,1", false},
  };
  // Frame bits are 1 start bit + data bits + 1 parity bit unless parity is 'n' + stop bits. For
  // example, 7,e,2 gives 1+7+1+2 = 11 and 8,o,1.5 gives 11.5. Empty fields fall back to n and 1,
  // and a fifth field is refused.
  for (const auto& c : cases) {
    auto ls = Parse_Line_Settings(c.text);
    // ASSERT ends the test on a wrong verdict, so the field checks below never read an empty
    // optional.
    ASSERT_EQ(ls.has_value(), c.ok) << c.text;
    if (!ls) continue;
    EXPECT_EQ(ls->baud, c.baud) << c.text;
    EXPECT_EQ(ls->parity, c.parity) << c.text;
    EXPECT_EQ(ls->data_bits, c.data) << c.text;
    EXPECT_EQ(ls->stop_bits, c.stop) << c.text;
    EXPECT_EQ(Frame_Bits(*ls), c.frame) << c.text;
  }
}

TEST(Clock, WholeSecondsRoundHalfToEven) {
  // An exact half goes to the even neighbour (10.5 to 10, 11.5 to 12); any other value goes to the
  // nearest whole second.
  EXPECT_EQ(Whole_Seconds(10.5), 10.0);
  EXPECT_EQ(Whole_Seconds(11.5), 12.0);
  EXPECT_EQ(Whole_Seconds(11.49), 11.0);
  EXPECT_EQ(Whole_Seconds(11.51), 12.0);
}

TEST(FakePort, RecordsInOrderAndDeliversOnTime) {
  // Starting at 100 s gives the timing checks below a known base.
  Virtual_Clock clock(100.0);
  Fake_Port port(clock);
  EXPECT_FALSE(port.Open_Port("aus"));
  ASSERT_TRUE(port.Open_Port("/dev/ttyS0"));
  port.Apply_Settings("19200,n,8,1");
  port.Reset_Line(true);
  port.Write_Text("boot");
  port.Reply_After("\r\n>", 0.25);
  EXPECT_EQ(port.Bytes_Waiting(), 0u);
  // With nothing due, Wait_Readable(5) moves the virtual clock on by 5 ms, from 100 to 100.005.
  // The loop below steps forward this way until the reply falls due at 100.25.
  port.Wait_Readable(5);
  EXPECT_DOUBLE_EQ(clock.Seconds(), 100.005);
  while (port.Bytes_Waiting() == 0) port.Wait_Readable(5);
  EXPECT_NEAR(clock.Seconds(), 100.25, 1e-9);
  EXPECT_EQ(port.Read_Text(), "\r\n>");
  ASSERT_EQ(port.events.size(), 4u);
  // Settings, reset and the written text sit at indexes 1 to 3, in the order they were issued.
  EXPECT_EQ(port.events[1].kind, Port_Event::Kind::Settings);
  EXPECT_EQ(port.events[2].kind, Port_Event::Kind::Reset);
  EXPECT_EQ(port.events[3].text, "boot");
}

TEST(FakePort, VanishedPortSwallowsEverything) {
  Virtual_Clock clock;
  Fake_Port port(clock);
  ASSERT_TRUE(port.Open_Port("/dev/ttyUSB0"));
  // After Vanish the port still reports itself open, but the scheduled reply never arrives and the
  // write is not recorded, even after a full second.
  port.Vanish();
  port.Reply_After("x", 0.1);
  port.Write_Text("f");
  clock.Advance(1);
  EXPECT_TRUE(port.Port_Is_Open());
  EXPECT_EQ(port.Bytes_Waiting(), 0u);
  EXPECT_TRUE(port.sent.empty());
}

// A board that never stops sending: every read finds more waiting.
TEST(SerialPortText, TakesWhatWasWaitingAndReturnsWhileTheBoardGoesOnSending) {
  // Bytes_Waiting always reports 3, and each read yields at most 2 bytes. Read_Text must therefore
  // take the 3 it saw waiting in two reads (2, then 1) and return, rather than chase a count that
  // never drops.
  struct Flooding_Port : Null_Port {
    std::size_t reads = 0;
    bool Open_Port(const std::string&) override { return true; }
    bool Port_Is_Open() override { return true; }
    bool Apply_Settings(const std::string&) override { return true; }
    std::size_t Bytes_Waiting() override { return 3; }
    std::size_t Read_Bytes(std::uint8_t* data, std::size_t count) override {
      ++reads;
      const std::size_t n = count < 2 ? count : 2;  // short reads, as a driver may give
      for (std::size_t i = 0; i < n; ++i) data[i] = 'x';
      return n;
    }
  } port;
  EXPECT_EQ(port.Read_Text(), "xxx");
  EXPECT_EQ(port.reads, 2u);
}

// Digit runs compare by value, so ttyS2 comes before ttyS10. Leading zeros give no order (neither
// 007 nor 7 is less), a string that is a prefix of the other comes first, and other bytes compare
// unsigned, so 0xC3 sorts after 'z'.
TEST(Text, NaturalOrderComparesDigitRunsByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
    // clang-format off
  } cases[] = {
      {"/dev/ttyS2", "/dev/ttyS10", true},   {"/dev/ttyS10", "/dev/ttyS2", false},
      {"1-2", "1-10", true},                 {"1-1.2:1.0", "1-1.10:1.0", true},
      {"ttyUSB007", "ttyUSB7", false},       {"ttyUSB7", "ttyUSB007", false},
      {"ttyUSB0", "ttyUSB", false},          {"ttyUSB", "ttyUSB0", true},
      {"ttyACM0", "ttyUSB0", true},          {"a\xC3\xA4", "az", false},
      {"", "", false},
  };
  // clang-format on
  for (const auto& k : cases) EXPECT_EQ(Natural_Less(k.a, k.b), k.less) << k.a << " < " << k.b;
}
