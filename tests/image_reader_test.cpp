// The Intel HEX and binary readers and the loading of target and loader
// files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/input_hold.h"
#include "image/hex_parser.h"
#include "image/image_files.h"
#include "image_fixture.h"

namespace {

// One Intel HEX record with a correct checksum, without a line end.
std::string Rec(unsigned address, unsigned type, const std::vector<unsigned>& data,
                unsigned checksum_off = 0) {
  // Sixteen bytes hold the colon, the 8 hex digits of count, address and type, and the terminating
  // NUL.
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                type);
  std::string line = head;
  // The checksum is the two's complement of the low byte of count + address high + address low +
  // type + data. Worked example: Rec(0x40, 0, {1, 2, 3}) sums to 0x49, so its checksum is 0xB7;
  // with checksum_off 1 it becomes 0xB8.
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  for (unsigned d : data) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", d);
    line += b;
    sum += d;
  }
  char cs[4];
  // The mask makes a sum of 0x00 give the checksum 00, not 100. It also wraps checksum_off around.
  std::snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF) + checksum_off) & 0xFF);
  return line + cs;
}

// Appends the line end after every line, including the last one.
std::string Lines(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  std::string text;
  for (const auto& l : lines) text += l + eol;
  return text;
}

const std::string End = ":00000001FF";
// These are the status and box texts the readers show. The tests compare them exactly.
const char* const Too_Big_Box = "Zieldatei ist zu groß für den angegebenen Prozessortyp";
const char* const Too_Big = "Zieldatei ist zu groß";
const char* const Incomplete = "Zieldatei ist unvollständig";

using Bytes = std::vector<std::pair<std::int64_t, int>>;

// One row of the HEX reader table. A file's text is checked against the read's result, the status,
// the box, the last index and individual bytes.
struct Hex_Case {
  const char* what;
  std::string text;
  std::int32_t mem_size;
  bool ok;
  std::string status;  // last status text; "" when none is shown
  std::string box;     // "" when no message box; "@" stands for the file name
  // Expected Image_Last_Index after the read. Each case starts it at 12345, so any value seen here
  // was set by the reader.
  std::int32_t last_index;
  Bytes bytes;  // address, expected byte
};

}  // namespace

using Hex_Reader = Image_Test;

TEST_F(Hex_Reader, RecordRules) {
  // The same record in lower-case hex digits. The table expects it to read the same as upper case.
  std::string lower = Rec(0x0010, 0, {0xAB, 0xCD});
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // A record whose checksum is one too high. The table shows that only lines beginning with ':'
  // count toward the line number reported for it.
  const std::string bad_sum = Rec(0x40, 0, {1, 2, 3}, 1);

  // clang-format off
  const Hex_Case cases[] = {
      {"digits of either case", Lines({lower, End}), 0x20000, true, "", "", 0x11,
       {{0x10, 0xAB}, {0x11, 0xCD}}},
      {"a record crossing 0xFFFF goes on at 0x10000", Lines({Rec(0xFFFE, 0, {1, 2, 3, 4}), End}),
       0x20000, true, "", "", 0x10001, {{0xFFFE, 1}, {0xFFFF, 2}, {0x10000, 3}, {0x10001, 4}, {0, 0xFF}}},
      {"segment record F000 sets the base to 0xF0000",
       Lines({Rec(0, 2, {0xF0, 0x00}), Rec(0x10, 0, {0xAB}), End}), 0x100000, true, "", "", 0xF0010,
       {{0xF0010, 0xAB}, {0x10, 0xFF}}},
      {"linear record 0001 sets the base to 0x10000",
       Lines({Rec(0, 4, {0x00, 0x01}), Rec(0x20, 0, {0xCD}), End}), 0x20000, true, "", "", 0x10020,
       {{0x10020, 0xCD}}},
      {"a record of byte count 0 ends the file, whatever its type",
       Lines({Rec(0, 0, {0x11}), Rec(0, 5, {}), Rec(1, 0, {0x22})}), 0x20000, true, "", "", 0,
       {{0, 0x11}, {1, 0xFF}}},
      {"a data record of count 0 still has its checksum tested", Lines({":00000000FF"}), 0x20000,
       false, "Checksummenfehler in der Zieldatei", "Checksummenfeher in der Datei '@' in Zeile  1",
       0, {}},
      {"other record types are passed over",
       Lines({Rec(0, 3, {1, 2, 3, 4}), Rec(0, 5, {0, 0, 1, 0}), Rec(0x30, 0, {9}), End}), 0x20000,
       true, "", "", 0x30, {{0x30, 9}, {0, 0xFF}}},
      {"a file without end record is empty", Lines({Rec(0, 0, {1, 2})}), 0x20000, false,
       "Zieldatei ist leer", "", 1, {{0, 1}, {1, 2}}},
      {"the checksum message counts lines beginning with ':' only",
       Lines({Rec(0, 0, {1}), "", "; comment", Rec(1, 0, {2}), bad_sum, End}), 0x20000, false,
       "Checksummenfehler in der Zieldatei", "Checksummenfeher in der Datei '@' in Zeile  3", 0x42,
       {{0, 1}, {1, 2}, {0x40, 1}}},
      {"the flash's last byte, at Mem_Size - 1, is accepted",
       Lines({Rec(0, 4, {0, 1}), Rec(0xFFFF, 0, {7}), End}), 0x20000, true, "", "", 0x1FFFF,
       {{0x1FFFF, 7}}},
      // A byte at Mem_Size lies past the end of the flash: the write would
      // send a block there.
      {"a byte at Mem_Size is a size fault, stored first",
       Lines({Rec(0, 4, {0, 1}), Rec(0xFFFF, 0, {7, 8, 9}), End}), 0x20000, false, Too_Big,
       Too_Big_Box, 0x20000, {{0x1FFFF, 7}, {0x20000, 8}, {0x20001, 0xFF}}},
      {"a byte beyond the image buffer makes the file incomplete",
       Lines({Rec(0, 4, {0, 0x10}), Rec(0, 0, {1, 2}), End}), 0x7FFFFFFF, false, Incomplete, "",
       0x100000, {{0x100000, 1}}},
      {"the highest segment and linear bases stay outside the buffer",
       Lines({Rec(0, 4, {0xFF, 0xFF}), Rec(0xFFFF, 0, {1}), End}), 0x7FFFFFFF, false, Incomplete,
       "", 0, {}},
      {"lines that do not begin with ':' are passed over",
       Lines({std::string("\x01\xFF garbage\t", 12), "0000", Rec(2, 0, {5}), End}), 0x20000, true,
       "", "", 2, {{2, 5}}},
      {"fields beyond the end of a line count as 0", Lines({":", Rec(3, 0, {6}), End}), 0x20000,
       true, "", "", 3, {{3, 6}}},
      {"a short data record fails its checksum", Lines({":02", End}), 0x20000, false,
       "Checksummenfehler in der Zieldatei", "Checksummenfeher in der Datei '@' in Zeile  1", 1,
       {{0, 0}, {1, 0}}},
      {"the first end record ends the file", Lines({End, Rec(0, 0, {1}), End}), 0x20000, true, "",
       "", 0, {{0, 0xFF}}},
      {"a Mem_Size of 0 refuses every address", Lines({Rec(0, 0, {1}), End}), 0, false, Too_Big,
       Too_Big_Box, 0, {{0, 1}}},
      // Editors that save UTF-8 may put a byte-order mark before the first
      // line; the first record is often the reset vector.
      {"a byte-order mark before the first record is skipped",
       "\xEF\xBB\xBF" + Lines({Rec(0, 0, {0x0C, 0x94}), Rec(0x10, 0, {0xAB}), End}), 0x20000,
       true, "", "", 0x10, {{0, 0x0C}, {1, 0x94}, {0x10, 0xAB}}},
      {"the start of a mark that is none belongs to the first line",
       "\xEF\xBB" + Lines({Rec(0, 0, {1}), Rec(1, 0, {2}), End}), 0x20000, true, "", "", 1,
       {{0, 0xFF}, {1, 2}}},
  };
  // clang-format on

  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Fake_Window fw;
    Context cc = With(fw);
    std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
    // A value no case expects, so a reader that never sets the index is caught.
    s.Image_Last_Index = 12345;
    s.Device.Mem_Size = k.mem_size;
    const std::string name = Path("case.hex");
    Write_File(name, k.text);

    // The "File" purpose reads into the image buffer and checks addresses against Mem_Size.
    EXPECT_EQ(Read_Hex_File(cc, name, "File"), k.ok);
    EXPECT_EQ(s.Image_Last_Index, k.last_index);
    EXPECT_EQ(fw.status_history.empty() ? "" : fw.status_history.back(), k.status);
    if (k.box.empty()) {
      EXPECT_TRUE(fw.boxes.empty());
    } else {
      ASSERT_EQ(fw.boxes.size(), 1u);
      std::string box = k.box;
      const auto at = box.find('@');
      // Puts the real file path where the '@' stands.
      if (at != std::string::npos) box.replace(at, 1, name);
      EXPECT_EQ(fw.boxes[0].text, box);
      EXPECT_EQ(fw.boxes[0].icon, Msg_Icon::Critical);
      // A box text beginning with 'C' (the checksum message) carries one title. Every other box
      // carries the "Fehler in Zieldatei" title.
      EXPECT_EQ(fw.boxes[0].title, k.box[0] == 'C' ? "Dateifehler" : "Fehler in Zieldatei");
    }
    for (const auto& [address, value] : k.bytes) {
      EXPECT_EQ(s.Image_Buffer[static_cast<std::size_t>(address)], value) << std::hex << address;
    }
  }
}

// srec_cat writes its lines with LF alone; files from Windows tools use
// CR LF, old Macintosh tools CR. All three are line ends.
TEST_F(Hex_Reader, ThreeLineEndsReadTheSame) {
  const std::string lf = Fixture("linear_lf.hex");
  const std::string expected = Fixture("linear_lf.bin");
  ASSERT_EQ(expected.size(), 512u);
  // The fixture must contain no CR, so that the two conversions below produce exactly CR LF and CR
  // line ends.
  ASSERT_EQ(std::count(lf.begin(), lf.end(), '\r'), 0);

  std::string crlf, cr;
  for (char ch : lf) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    // Each LF becomes CR LF in one copy and a lone CR in the other. The data bytes are unchanged.
    cr += ch == '\n' ? '\r' : ch;
  }
  for (const auto& [what, text] : {std::pair{"LF", lf}, {"CR LF", crlf}, {"CR", cr}}) {
    SCOPED_TRACE(what);
    std::fill(s.Image_Buffer.begin(), s.Image_Buffer.end(), std::uint8_t{0xFF});
    Write_File(Path("t.hex"), text);
    ASSERT_TRUE(Read_Hex_File(c, Path("t.hex"), "File"));
    // The 512 bytes start at 0xFF00, so the last one is at 0xFF00 + 511 = 0x100FF, past the 0xFFFF
    // boundary.
    EXPECT_EQ(s.Image_Last_Index, 0xFF00 + 511);
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), s.Image_Buffer.begin() + 0xFF00,
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    // The bytes just before and just after the data stay erased.
    EXPECT_EQ(s.Image_Buffer[0xFEFF], 0xFF);
    EXPECT_EQ(s.Image_Buffer[0x10100], 0xFF);
  }
}

TEST_F(Hex_Reader, SrecCatFilesWithHolesAndSegments) {
  // A flash of 1 MiB, so the segment file's bytes around 0xF0000 pass the size check.
  s.Device.Mem_Size = 0x100000;
  Write_File(Path("holes.hex"), Fixture("holes.hex"));
  ASSERT_TRUE(Read_Hex_File(c, Path("holes.hex"), "File"));
  EXPECT_EQ(s.Image_Last_Index, 0x1F03F);
  EXPECT_EQ(s.Image_Buffer[0xFF], 0xFF);
  EXPECT_EQ(s.Image_Buffer[0x100], 0x11);
  EXPECT_EQ(s.Image_Buffer[0x17F], 0x11);
  EXPECT_EQ(s.Image_Buffer[0x180], 0xFF);
  EXPECT_EQ(std::string(s.Image_Buffer.begin() + 0x1F038, s.Image_Buffer.begin() + 0x1F040),
            "Ostrelon");

  Write_File(Path("segment.hex"), Fixture("segment.hex"));
  ASSERT_TRUE(Read_Hex_File(c, Path("segment.hex"), "File"));
  EXPECT_EQ(s.Image_Last_Index, 0xF001F);
  const std::uint8_t pattern[] = {0x5A, 0xA5, 0x3C};
  // The pattern repeats every three bytes from 0xEFFF0 to 0xF001F, across the 0xF0000 boundary.
  for (std::int32_t a = 0xEFFF0; a < 0xF0020; ++a) {
    EXPECT_EQ(s.Image_Buffer[a], pattern[(a - 0xEFFF0) % 3]) << std::hex << a;
  }
}

// The reader keeps only what a record can use of a line: a file of one
// endless line, or binary garbage, costs no memory and reads nothing.
TEST_F(Hex_Reader, EndlessLinesAndGarbage) {
  std::string endless = Rec(0, 0, {1});
  // Adds 3 MiB of 'A' to the same line. The record and its line never end properly, and the file
  // reads as empty.
  endless += std::string(3 << 20, 'A');
  Write_File(Path("long.hex"), endless + "\r\n");
  EXPECT_FALSE(Read_Hex_File(c, Path("long.hex"), "File"));
  EXPECT_EQ(w.status_history.back(), "Zieldatei ist leer");

  std::string garbage;
  std::uint32_t x = 12345;
  for (int i = 0; i < (1 << 20); ++i) {
    // A fixed linear congruential sequence, so the 1 MiB of garbage is the same in every run.
    x = x * 1103515245 + 12345;
    garbage.push_back(static_cast<char>(x >> 24));
  }
  Write_File(Path("garbage.hex"), garbage);
  s.Device.Mem_Size = 0x100000;
  // The result is not checked. The test only requires that the garbage leaves the last index
  // inside the image buffer.
  Read_Hex_File(c, Path("garbage.hex"), "File");
  EXPECT_LE(s.Image_Last_Index, Image_Buffer_Last);

  // A record split over any two pieces of input reads the same, and so does
  // a byte-order mark split anywhere; fed one byte at a time, too.
  const std::string record = Lines({Rec(0x1234, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}), End});
  for (const std::string& text : {record, "\xEF\xBB\xBF" + record}) {
    // Cuts 0 to size split the input into two pieces. The cut value size + 1 instead feeds it one
    // byte at a time.
    for (std::size_t cut = 0; cut <= text.size() + 1; ++cut) {
      std::vector<std::uint8_t> buffer(0x2000, 0xFF);
      // A value the parser must overwrite with 0x123C.
      std::int32_t last = -7;
      Hex_Parser p({buffer.data(), 0x1FFF, 0x1FFF, 0x1FFF}, last);
      Hex_Outcome o = Hex_Outcome::More;
      if (cut <= text.size()) {
        o = p.Feed(text.data(), cut);
        // The second piece is fed only while the parser still asks for more.
        if (o == Hex_Outcome::More) o = p.Feed(text.data() + cut, text.size() - cut);
      } else {
        for (std::size_t i = 0; i < text.size() && o == Hex_Outcome::More; ++i) {
          o = p.Feed(text.data() + i, 1);
        }
      }
      // Finish is needed only when the input ended without the parser reaching its end record.
      if (o == Hex_Outcome::More) o = p.Finish();
      ASSERT_EQ(o, Hex_Outcome::End) << cut;
      EXPECT_EQ(last, 0x123C);
      EXPECT_EQ(buffer[0x1234], 1);
      EXPECT_EQ(buffer[0x123C], 9);
      // Two records counted, the data record and the end record. A byte-order mark split at any
      // point adds none.
      EXPECT_EQ(p.Record_Count(), 2);
    }
  }
}

// The record reader needs no window: it tells its progress to whoever
// asks, only when the shown value changes.
TEST_F(Hex_Reader, ParserTellsItsProgress) {
  std::vector<std::string> lines;
  // Sixty-four records of 16 bytes fill 0x000 to 0x3FF.
  for (unsigned a = 0; a < 0x400; a += 16) lines.push_back(Rec(a, 0, std::vector<unsigned>(16, 1)));
  lines.push_back(End);
  const std::string text = Lines(lines);
  std::vector<std::uint8_t> buffer(0x401, 0xFF);
  std::int32_t last = 0;
  std::vector<int> told;
  Hex_Parser p({buffer.data(), 0x400, 0x3FF, 0x400}, last, [&told](int v) { told.push_back(v); });
  ASSERT_EQ(p.Feed(text.data(), text.size()), Hex_Outcome::End);
  // The callback runs only when the shown value changes: 25 times, at 4, 8, up to 100.
  ASSERT_EQ(told.size(), 25u);
  for (std::size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i], static_cast<int>(4 * (i + 1)));
}

TEST_F(Hex_Reader, ProgressRunsInStepsOfFour) {
  s.Device.Mem_Size = 0x10000;
  std::vector<std::string> lines;
  for (unsigned a = 0; a < 0x10000; a += 16)
    lines.push_back(Rec(a, 0, std::vector<unsigned>(16, 0x55)));
  lines.push_back(End);
  Write_File(Path("full.hex"), Lines(lines));
  ASSERT_TRUE(Read_Hex_File(c, Path("full.hex"), "File"));
  const auto& h = w.progress_history;
  // The window's bar goes 0, then 4 through 100 in steps of 4, then 0: 1 + 25 + 1 = 27 values.
  ASSERT_GE(h.size(), 3u);
  EXPECT_EQ(h.front(), 0);
  EXPECT_EQ(h.back(), 0);
  EXPECT_EQ(h[h.size() - 2], 100);
  // 0 first, then 4, 8, ... 100: one update per step, no repeats.
  EXPECT_EQ(h.size(), 27u);
  for (std::size_t i = 1; i + 1 < h.size(); ++i) EXPECT_EQ(h[i], static_cast<int>(4 * i));
}

// A long read lets the window process its messages a few dozen times a
// second, with the progress bar moving on between the rounds. Outside an
// operation nothing else locks the window meanwhile: a click must not start
// an operation that fills the same buffer, nor a second read into it. Each
// control gets its state back afterwards; ending the program stays
// possible throughout.
using Long_Read = Image_Test;

TEST_F(Long_Read, WindowStaysResponsiveWithItsInputsHeld) {
  std::vector<std::string> lines;
  for (unsigned upper = 0; upper < 16; ++upper) {
    // Sixteen linear base records, each followed by 64 KiB of data, fill 1 MiB. The last index is
    // therefore 0xFFFFF.
    lines.push_back(Rec(0, 4, {0, upper}));
    for (unsigned a = 0; a < 0x10000; a += 16)
      lines.push_back(Rec(a, 0, std::vector<unsigned>(16, 0x5A)));
  }
  lines.push_back(End);
  Write_File(Path("long.hex"), Lines(lines));
  Write_File(Path("long.bin"), std::string(0x100000, 'Z'));
  const Ctl held[] = {Ctl::BUT_Flash,       Ctl::BUT_FileOpen,     Ctl::TXT_Flashfile,
                      Ctl::CMB_Flashtyp,    Ctl::CMB_COMPORT,      Ctl::MNU_Flash_Read,
                      Ctl::MNU_EEprom_Read, Ctl::MNU_EEprom_Write, Ctl::MNU_Flash_Compare,
                      Ctl::MNU_Checksum,    Ctl::MNU_ID,           Ctl::CMD_USB};

  for (const char* name : {"long.hex", "long.bin"}) {
    SCOPED_TRACE(name);
    Fake_Window fw;
    // The read gets its own Ticking_Clock, and the elapsed time used in the rate check below is
    // measured on it.
    Ticking_Clock ticking(0.05);
    Context cc{s, fw, port, ticking};
    s.Device.Mem_Size = 0x100000;
    // MNU_ID starts disabled. Because the first event round enables it, the end state checks that
    // a change made during the read is applied afterwards.
    fw.Set_Enabled(Ctl::MNU_ID, false);
    std::vector<int> shown;
    fw.on_events = [&] {
      // Whatever runs meanwhile and switches a held control (the end of an
      // adapter search, a device type's menus) only says how it is to be
      // when the read ends.
      if (shown.empty()) {
        Set_Control_Enabled(cc, Ctl::MNU_ID, true);
        Set_Control_Enabled(cc, Ctl::MNU_Checksum, false);
      }
      shown.push_back(fw.Progress());
      // Every held control stays disabled in every round, even right after a call that enables
      // one. BUT_End stays usable.
      for (Ctl ctl : held) EXPECT_FALSE(fw.Enabled(ctl)) << Ctl_Name(ctl);
      EXPECT_TRUE(fw.Enabled(Ctl::BUT_End));
    };

    const double start = ticking.Now();
    const bool hex = std::string(name).ends_with("hex");
    ASSERT_TRUE(hex ? Read_Hex_File(cc, Path(name), "File")
                    : Read_Bin_File(cc, Path(name), "File"));
    const double seconds = ticking.Now() - start;

    // At least three rounds, and at most 30 per elapsed second plus one. Progress never falls, and
    // it takes at least three distinct values.
    EXPECT_GE(shown.size(), 3u);
    EXPECT_LE(static_cast<double>(shown.size()), 30 * seconds + 1);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(std::set<int>(shown.begin(), shown.end()).size(), 3u);
    EXPECT_EQ(s.Image_Last_Index, 0xFFFFF);
    // Each held control ends enabled, except MNU_Checksum, which the first round disabled.
    for (Ctl ctl : held) EXPECT_EQ(fw.Enabled(ctl), ctl != Ctl::MNU_Checksum) << Ctl_Name(ctl);
    // No input hold remains once the read has ended.
    EXPECT_FALSE(Inputs_Held(s));
  }
}

TEST_F(Hex_Reader, LoaderLimits) {
  struct Case {
    unsigned address;
    bool ok;
    std::string status;
  } cases[] = {{1024, true, ""}, {1025, false, Incomplete}};
  for (const auto& k : cases) {
    Fake_Window fw;
    Context cc = With(fw);
    Write_File(Path("l.hex"), Lines({Rec(k.address, 0, {0x42}), End}));
    EXPECT_EQ(Read_Hex_File(cc, Path("l.hex"), "Loader"), k.ok) << k.address;
    EXPECT_EQ(fw.status_history.empty() ? "" : fw.status_history.back(), k.status);
  }
  // The byte from the accepted case is still in the loader buffer after the refused one.
  EXPECT_EQ(s.Loader_Buffer[1024], 0x42);
}

using Bin_Reader = Image_Test;

TEST_F(Bin_Reader, SizesAtAndBeyondTheLimits) {
  struct Case {
    const char* what;
    const char* purpose;
    std::int32_t mem_size;
    std::size_t file_size;
    bool ok;
    std::int32_t last_index;
  } cases[] = {
      {"exactly Mem_Size", "File", 0x20000, 0x20000, true, 0x1FFFF},
      {"one byte more", "File", 0x20000, 0x20001, false, 0x20001},
      {"empty", "File", 0x20000, 0, true, -1},
      {"loader of 1024 bytes", "Loader", 0, 1024, true, 1023},
      {"loader of 1025 bytes", "Loader", 0, 1025, false, 1025},
      {"Mem_Size 0", "File", 0, 1, false, 1},
      // A flash larger than the image buffer: the buffer is the limit.
      {"fills the whole buffer", "File", 0x200000, Image_Buffer_Size, true, Image_Buffer_Last},
      {"larger than the buffer", "File", 0x200000, Image_Buffer_Size + 1, false,
       Image_Buffer_Last + 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Fake_Window fw;
    Context cc = With(fw);
    s.Device.Mem_Size = k.mem_size;
    std::string bytes(k.file_size, '\0');
    // The pattern repeats every 251 bytes, so the sampled checks below see the values at the right
    // offsets.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    Write_File(Path("f.bin"), bytes);

    EXPECT_EQ(Read_Bin_File(cc, Path("f.bin"), k.purpose), k.ok);
    const bool loader = std::string(k.purpose) == "Loader";
    EXPECT_EQ(loader ? s.Loader_Last_Index : s.Image_Last_Index, k.last_index);
    const auto& buffer = loader ? s.Loader_Buffer : s.Image_Buffer;
    // Only what fits the buffer can be compared. A refused file still leaves the part that fit.
    const std::size_t stored = std::min(k.file_size, buffer.size());
    // Samples every 97th byte, then checks the last stored byte separately below.
    for (std::size_t i = 0; i < stored; i += 97)
      ASSERT_EQ(buffer[i], static_cast<int>(i % 251)) << i;
    if (stored > 0) {
      EXPECT_EQ(buffer[stored - 1], static_cast<int>((stored - 1) % 251));
    }
    if (k.ok) {
      EXPECT_TRUE(fw.boxes.empty());
      // The progress bar ends at 0 after a successful read.
      EXPECT_EQ(fw.progress_history.back(), 0);
    } else {
      ASSERT_EQ(fw.boxes.size(), 1u);
      EXPECT_EQ(fw.boxes[0].text, Too_Big_Box);
      EXPECT_EQ(fw.boxes[0].title, "Fehler in Zieldatei");
      EXPECT_EQ(fw.status_history.back(), Too_Big);
    }
  }
}

// --- Check_Ziel_Datei ---------------------------------------------------------

using Target_Loading = Image_Test;

TEST_F(Target_Loading, NamesEndingsAndContents) {
  const std::string two_bytes("\x12\x34", 2);
  struct Case {
    const char* what;
    const char* name;
    std::string content;  // written unless the name is to be missing
    bool create;
    int result;
    bool message;  // "Fehler in der Zieldatei"
  } cases[] = {
      {"BIN in capitals is binary", "A.BIN", two_bytes, true, 1, false},
      {"xbin without a dot is binary", "firmwarexbin", two_bytes, true, 1, false},
      {"hex", "a.hex", Lines({Rec(0, 0, {0x12, 0x34}), End}), true, 1, false},
      {"no ending", "firmware", two_bytes, true, 0, true},
      {"missing", "gone.bin", "", false, 0, true},
      {"empty binary", "empty.bin", "", true, 0, true},
      {"HEX whose only byte lies at 0", "zero.hex", Lines({Rec(0, 0, {1}), End}), true, 0, true},
      {"a reader's fault has no second message", "bad.hex", Lines({Rec(0, 0, {1})}), true, 0,
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Fake_Window fw;
    Context cc = With(fw);
    if (k.create) Write_File(Path(k.name), k.content);
    // A non-erased byte, so the check proves the image is erased to 0xFF before loading.
    s.Image_Buffer[5] = 0x00;
    // Op_Broken and Op_Running show that the check marks an operation as running, whatever the
    // result.
    s.Op_Status = Op_Broken;
    s.Image_Reload = 0;
    fw.Set_Text(Ctl::TXT_Flashfile, Path(k.name));

    EXPECT_EQ(Check_Ziel_Datei(cc), k.result);
    EXPECT_EQ(s.Op_Status, Op_Running);
    // Left alone after a load (the caller clears it); after a failure the
    // erased or half-read buffer must never pass for the file.
    EXPECT_EQ(s.Image_Reload, k.result == 1 ? 0 : 1);
    EXPECT_EQ(fw.status_history.front(), "prüfe Zieldatei...");
    EXPECT_GE(fw.events_processed, 1);
    EXPECT_EQ(s.Image_Buffer[5], 0xFF);
    if (k.result == 1) {
      // The two-byte contents end at index 1. A HEX file whose only byte is at 0 ends at 0 and
      // counts as not loaded, as its case shows.
      EXPECT_EQ(s.Image_Last_Index, 1);
      EXPECT_EQ(s.Image_Buffer[1], two_bytes[1]);
    }
    // Only the check's own message counts. A reader fault shows the reader's box and no second
    // one.
    const bool shown = !fw.boxes.empty() && fw.boxes.back().text == "Fehler in der Zieldatei";
    EXPECT_EQ(shown, k.message);
    if (shown) {
      EXPECT_EQ(fw.boxes.back().title, "Achtung");
      EXPECT_EQ(fw.boxes.back().icon, Msg_Icon::Information);
    }
  }
}

TEST_F(Target_Loading, MissingFileLeavesAnErasedImage) {
  // Zeroes the whole image, so a failed check must leave it erased.
  s.Image_Buffer.assign(s.Image_Buffer.size(), 0x00);
  w.Set_Text(Ctl::TXT_Flashfile, Path("nothing.hex"));
  EXPECT_EQ(Check_Ziel_Datei(c), 0);
  EXPECT_TRUE(std::all_of(s.Image_Buffer.begin(), s.Image_Buffer.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  // A folder, even one named like an image, is no file.
  std::filesystem::create_directory(Path("folder.bin"));
  w.Set_Text(Ctl::TXT_Flashfile, Path("folder.bin"));
  EXPECT_EQ(Check_Ziel_Datei(c), 0);
  EXPECT_EQ(w.boxes.back().text, "Fehler in der Zieldatei");
}

// Files of the kernel's own file systems are interfaces, not images, and
// reading some never ends (/proc/kmsg). Reached through a link named like an
// image, they count as missing; the readers do not read them either.
TEST_F(Target_Loading, KernelFilesAreMissingFiles) {
  const char* const targets[][2] = {
      {"version.bin", "/proc/version"},
      {"status.hex", "/proc/self/status"},
      {"online.bin", "/sys/devices/system/cpu/online"},
  };
  for (const auto& [link, target] : targets) {
    SCOPED_TRACE(target);
    // Skips the whole test if a kernel file is absent on this system.
    if (!std::filesystem::exists(target)) GTEST_SKIP() << target << " is not there";
    std::filesystem::create_symlink(target, Path(link));
    Fake_Window fw;
    Context cc = With(fw);
    // Zeroes the loader buffer to prove that the refused loader read leaves it untouched.
    s.Loader_Buffer.assign(s.Loader_Buffer.size(), 0x00);

    fw.Set_Text(Ctl::TXT_Flashfile, Path(link));
    EXPECT_EQ(Check_Ziel_Datei(cc), 0);
    EXPECT_EQ(fw.Box_Texts(), std::vector<std::string>{"Fehler in der Zieldatei"});
    EXPECT_EQ(s.Image_Buffer[0], 0xFF);

    s.Loader_Name = Path(link);
    // Purpose "other" uses the Loader_Name already set, here the link.
    EXPECT_EQ(Check_Boot_Loader(cc, "other"), 0);
    EXPECT_EQ(fw.Box_Texts(), (std::vector<std::string>{"Fehler in der Zieldatei",
                                                        "Fehler in der Bootloaderdatei"}));
    EXPECT_EQ(s.Loader_Buffer[0], 0x00);

    const bool hex = std::string(link).ends_with("hex");
    EXPECT_FALSE(hex ? Read_Hex_File(cc, Path(link), "File")
                     : Read_Bin_File(cc, Path(link), "File"));
    // Both readers refuse such files with the "incomplete" status, and the image stays erased.
    EXPECT_EQ(fw.status_history.back(), Incomplete);
    EXPECT_EQ(s.Image_Buffer[0], 0xFF);
  }
}

// While the window processes its messages during a long read, the buffer
// does not hold the file: a write job started then by the adapter's
// push-button must load it itself. Afterwards the flag is the caller's again.
TEST_F(Target_Loading, ImageCountsAsNotLoadedWhileItIsRead) {
  s.Device.Mem_Size = 0x100000;
  Write_File(Path("a.bin"), std::string(0x40000, 'x'));
  Ticking_Clock ticking(0.05);
  Context cc = With(ticking);
  w.Set_Text(Ctl::TXT_Flashfile, Path("a.bin"));
  std::vector<int> flags;
  // Records the reload flag in each event round of the read.
  w.on_events = [&] { flags.push_back(s.Image_Reload); };

  for (const std::uint8_t before : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(before));
    flags.clear();
    s.Image_Reload = before;
    ASSERT_EQ(Check_Ziel_Datei(cc), 1);
    // The first round comes before the buffer is erased.
    ASSERT_GE(flags.size(), 3u);
    // The first round shows the caller's value. Every later round sees 1, so a push-button write
    // during the read loads the file itself.
    EXPECT_EQ(flags.front(), before);
    EXPECT_TRUE(std::all_of(flags.begin() + 1, flags.end(), [](int f) { return f == 1; }));
    // After the read, the caller's value is restored.
    EXPECT_EQ(s.Image_Reload, before);
  }
}

// --- Check_Boot_Loader ---------------------------------------------------------

class Loader_Loading : public Image_Test {
 protected:
  // Gives each test a loader folder and two flash types, with none selected.
  void SetUp() override {
    Image_Test::SetUp();
    std::filesystem::create_directory(Path("loader"));
    w.List_Add(Ctl::CMB_Flashtyp, "HC11 A");
    w.List_Add(Ctl::CMB_Flashtyp, "HC11 B");
  }
};

TEST_F(Loader_Loading, NoDeviceTypeChosen) {
  s.Loader_Name = "old";
  Write_File(Path("loader/hc11 flash.bin"), std::string(10, 'x'));
  EXPECT_EQ(Check_Boot_Loader(c, "Loader"), 0);
  // With no type chosen, the name is cleared and no loader bytes are counted.
  EXPECT_EQ(s.Loader_Name, "");
  EXPECT_EQ(w.Box_Texts(), std::vector<std::string>{"kein Flash-Typ ausgewählt"});
  EXPECT_EQ(w.boxes[0].title, "Achtung");
  EXPECT_EQ(w.status_history.back(), "Flash-Typ wählen");
  EXPECT_EQ(s.Loader_Last_Index, 0);

  // The identification and EEPROM programs do not depend on the device type.
  Write_File(Path("loader/id.hex"), Lines({Rec(0, 0, {1, 2, 3}), End}));
  Write_File(Path("ee.bin"), std::string(7, 'e'));
  // The ID and EE purposes read their files even with no type chosen.
  EXPECT_EQ(Check_Boot_Loader(c, "ID"), 1);
  EXPECT_EQ(s.Loader_Last_Index, 2);
  EXPECT_EQ(Check_Boot_Loader(c, "EE"), 1);
  EXPECT_EQ(s.Loader_Last_Index, 6);
  // The two loads add no box to the one about the missing type.
  EXPECT_EQ(w.boxes.size(), 1u);
}

TEST_F(Loader_Loading, PurposesResolveRelativeToTheProgramDirectory) {
  Write_File(Path("loader/hc11 flash.bin"), std::string(500, 'a'));
  Write_File(Path("loader/id.hex"), Lines({Rec(0, 0, {1, 2, 3}), End}));
  Write_File(Path("ee.bin"), std::string(7, 'e'));
  w.Set_List_Index(Ctl::CMB_Flashtyp, 0);

  struct Case {
    const char* purpose;
    std::string name;
    std::int32_t last;
  } cases[] = {
      // boot.ini names it with a Windows separator: loader\hc11 flash.bin
      {"Loader", Path("loader/hc11 flash.bin"), 499},
      {"ID", Path("loader/id.hex"), 2},
      {"EE", Path("ee.bin"), 6},
      {"other", Path("ee.bin"), 6},  // keeps the name last resolved
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.purpose);
    // Set before each load so the test can see a successful load clear it.
    s.Loader_Reload = 1;
    EXPECT_EQ(Check_Boot_Loader(c, k.purpose), 1);
    EXPECT_EQ(s.Loader_Name, k.name);
    EXPECT_EQ(w.Text(Ctl::TXT_Bootloader), k.name);
    EXPECT_EQ(s.Loader_Last_Index, k.last);
    EXPECT_EQ(s.Loader_Reload, 0);
    EXPECT_EQ(w.status_history.back(), "prüfe Bootloader...");
  }
  EXPECT_TRUE(w.boxes.empty());
}

// A shorter second read overwrites only the start of the buffer. Later bytes from the first read
// remain.
TEST_F(Loader_Loading, EveryCallReadsAgainAndKeepsTheRest) {
  w.Set_List_Index(Ctl::CMB_Flashtyp, 0);
  const std::string name = Path("loader/hc11 flash.bin");
  Write_File(name, std::string(500, 'a'));
  ASSERT_EQ(Check_Boot_Loader(c, "Loader"), 1);
  Write_File(name, std::string(200, 'b'));
  ASSERT_EQ(Check_Boot_Loader(c, "Loader"), 1);
  EXPECT_EQ(s.Loader_Last_Index, 199);
  EXPECT_EQ(s.Loader_Buffer[199], 'b');
  EXPECT_EQ(s.Loader_Buffer[200], 'a');
  EXPECT_EQ(s.Loader_Buffer[499], 'a');
}

TEST_F(Loader_Loading, Faults) {
  struct Case {
    const char* what;
    int type;
    std::vector<std::string> boxes;
  } cases[] = {
      {"missing file", 0, {"Fehler in der Bootloaderdatei"}},
      {"empty key", 1, {"Fehler beim Lesen der INI-Datei", "Fehler in der Bootloaderdatei"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Fake_Window fw;
    Context cc = With(fw);
    fw.List_Add(Ctl::CMB_Flashtyp, "A");
    fw.List_Add(Ctl::CMB_Flashtyp, "B");
    // Type 0 uses the "loader 1" key, whose file is not written here. Type 1 uses "loader 2",
    // which is empty in boot.ini and so adds the INI error.
    fw.Set_List_Index(Ctl::CMB_Flashtyp, k.type);
    EXPECT_EQ(Check_Boot_Loader(cc, "Loader"), 0);
    EXPECT_EQ(fw.Box_Texts(), k.boxes);
    EXPECT_EQ(fw.status_history.back(), "Fehler in Bootloader");
    // After a failure the loader must be read again before its next use.
    EXPECT_EQ(s.Loader_Reload, 1);
  }
  // A loader too big for its buffer: the reader's message, then the loader's.
  w.Set_List_Index(Ctl::CMB_Flashtyp, 0);
  // One byte more than the 1025-byte limit that LoaderLimits showed.
  Write_File(Path("loader/hc11 flash.bin"), std::string(1025, 'z'));
  EXPECT_EQ(Check_Boot_Loader(c, "Loader"), 0);
  EXPECT_EQ(w.Box_Texts(),
            (std::vector<std::string>{Too_Big_Box, "Fehler in der Bootloaderdatei"}));
}

// The file is read by its own name; the message shows that name as text.
TEST_F(Hex_Reader, ChecksumMessageShowsANameThatIsNotUtf8AsText) {
  // The byte 0xE4 on its own is not valid UTF-8. The message shows it as U+FFFD, encoded EF BF BD.
  const std::string name = Path("fw\xE4.hex");
  Write_File(name, ":00000000FF\r\n");
  Fake_Window fw;
  Context cc = With(fw);
  EXPECT_FALSE(Read_Hex_File(cc, name, "File"));
  ASSERT_EQ(fw.boxes.size(), 1u);
  EXPECT_EQ(fw.boxes[0].text,
            "Checksummenfeher in der Datei '" + Path("fw\xEF\xBF\xBD.hex") + "' in Zeile  1");
}
