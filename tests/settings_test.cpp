#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "at_once.h"
#include "child_process.h"
#include "core/text.h"
#include "fake_window.h"
#include "files/files.h"
#include "lock_holder.h"
#include "lock_pause.h"
#include "settings/profile_file.h"
#include "settings/settings_store.h"
#include "syscall_fault.h"
#include "temp_dir.h"
#include "test_world.h"

namespace fs = std::filesystem;

namespace {

// The 100-character result of a found key.
std::string Padded(const std::string& value) {
  return value + std::string(100 - Utf8_Length(value), '\0');
}

std::string Fold_Ascii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return s;
}

const std::string kMissing = "Fehler beim Lesen der INI-Datei >";
const std::string kEmpty = "Fehler beim Lesen der INI-Datei";
const std::string kWriteError = "Fehler beim Schreiben der INI-Datei";

class Settings : public ::testing::Test {
 protected:
  std::string Read(const std::string& section, const std::string& key) {
    return Read_Ini(w, ini, section, key);
  }
  void Write(const std::string& section, const std::string& key, const std::string& value) {
    Write_Ini(w, ini, section, key, value);
  }
  std::vector<std::string> Boxes() const { return w.Box_Texts(); }

  Temp_Dir dir{"ost-settings-"};
  std::string ini = dir.File("boot.ini");
  Fake_Window w;
};

const std::string kFile =
    "; settings of the test\r\n"
    "[MISC]\r\n"
    "tool_pw=9126\r\n"
    "  Customer =  Ostrelon GmbH  \r\n"
    "empty=\r\n"
    "blanks=   \r\n"
    "bare key\r\n"
    "quoted=\"  two blanks\"\r\n"
    ";comment=1\r\n"
    "\r\n"
    "[FLASH]\r\n"
    "boot_key 1=255\r\n"
    "boot_key 1=7\r\n"
    "type 10=ATmega128   128K Flash\r\n"
    "[ misc ]\r\n"
    "later=yes\r\n";

TEST_F(Settings, ReadsKeysAsTheProfileRulesSay) {
  Write_File(ini, kFile);
  struct Case {
    std::string section, key;
    std::string result;  // the text before the NUL padding; "" for an error
    std::string box;     // the message shown, "" for none
  } cases[] = {
      {"MISC", "tool_pw", "9126", ""},
      {"misc", "TOOL_PW", "9126", ""},            // names without regard to case
      {"MISC", "customer", "Ostrelon GmbH", ""},  // blanks around key and value
      {"MISC", "quoted", "two blanks", ""},       // quotes kept the blanks; Read_Ini drops them
      {"FLASH", "boot_key 1", "255", ""},         // the first of two
      {"FLASH", "type 10", "ATmega128   128K Flash", ""},  // blanks inside the value stay
      {"MISC", "later", "yes", ""},                        // second section of the same name
      {"MISC", "empty", "", kEmpty},
      {"MISC", "blanks", "", kEmpty},
      {"MISC", "bare key", "", kEmpty},
      {"MISC", ";comment", "", kMissing + ";comment<"},
      {"MISC", "nokey", "", kMissing + "nokey<"},
      {"FLASH", "boot_key 2", "", kMissing + "boot_key 2<"},
      {"NOSECTION", "tool_pw", "", kMissing + "tool_pw<"},
  };
  for (const auto& c : cases) {
    w.boxes.clear();
    const std::string got = Read(c.section, c.key);
    SCOPED_TRACE(c.section + "/" + c.key);
    if (c.box.empty()) {
      EXPECT_EQ(got, Padded(c.result));
      EXPECT_TRUE(w.boxes.empty());
    } else {
      EXPECT_EQ(got, "");
      ASSERT_EQ(w.boxes.size(), 1u);
      EXPECT_EQ(w.boxes[0].text, c.box);
      EXPECT_EQ(w.boxes[0].title, "Achtung");
      EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Exclamation);
      EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Ok);
    }
  }
}

TEST_F(Settings, MissingFileReadsAsMissingKey) {
  EXPECT_EQ(Read("COM", "comport"), "");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kMissing + "comport<"});
}

TEST_F(Settings, LongValuesAreCutTo99Characters) {
  const std::string ascii(120, 'x');
  std::string umlauts;
  for (int i = 0; i < 120; ++i) umlauts += "\xC3\xA4";  // ä, two bytes each
  Write_File(ini, "[A]\r\nascii=" + ascii + "\r\numlauts=" + umlauts + "\r\n");
  EXPECT_EQ(Read("A", "ascii"), std::string(99, 'x') + std::string(1, '\0'));
  const std::string got = Read("A", "umlauts");
  EXPECT_EQ(Utf8_Length(got), 100u);
  EXPECT_EQ(Cut_Nul(got), umlauts.substr(0, 2 * 99));
}

TEST_F(Settings, ValueBeginningWithTheFilesPathIsAValue) {
  // The lookup knows whether the key exists; a value that looks like the
  // file's own path is not mistaken for a missing key, however long the path.
  Write_File(ini, "[PATH]\r\nzielfile=" + ini + ".hex\r\n");
  EXPECT_EQ(Read("PATH", "zielfile"), Padded(ini + ".hex"));
  EXPECT_TRUE(w.boxes.empty());

  const std::string deep = dir.path + "/" + std::string(120, 'd');
  fs::create_directory(deep);
  Write_File(deep + "/boot.ini", "[A]\r\nk=1\r\n");
  EXPECT_EQ(Read_Ini(w, deep + "/boot.ini", "A", "k"), Padded("1"));
  EXPECT_EQ(Read_Ini(w, deep + "/boot.ini", "A", "gone"), "");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kMissing + "gone<"});
}

// The encoding tests spell the file's bytes and the UTF-8 they give as
// escapes: the bytes are the point.
TEST_F(Settings, Windows1252FileReadsAsUtf8) {
  // Made with a Windows editor: Windows-1252 with CR LF.
  Write_File(ini,
             "[LCD]\r\nstart=Gr\xF6\xDF"
             "e \x80 5\r\n");
  EXPECT_EQ(Read("LCD", "start"), Padded("Gr\xC3\xB6\xC3\x9F"
                                         "e \xE2\x82\xAC 5"));
  // UTF-8 with a byte order mark and LF line ends.
  Write_File(ini,
             "\xEF\xBB\xBF[LCD]\nstart=Gr\xC3\xB6\xC3\x9F"
             "e\n");
  EXPECT_EQ(Read("LCD", "start"), Padded("Gr\xC3\xB6\xC3\x9F"
                                         "e"));
  // Section names match without regard to case beyond ASCII.
  Write_File(ini, "[SÜD]\nk=1\n");
  EXPECT_EQ(Read("süd", "K"), Padded("1"));
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Settings, WriteChangesOneLineAndKeepsEveryOtherByte) {
  const std::string before =
      "; kept comment\r\n"
      "[MISC]\r\n"
      "show_info = 1\r\n"
      "tool_pw=9126\r\n"
      "; section end\r\n"
      "\r\n"
      "[FLASH]\r\n"
      "last_type=3";  // no line end at the end of the file
  Write_File(ini, before);

  Write("misc", "SHOW_INFO", "0");
  EXPECT_EQ(Read_File(ini),
            "; kept comment\r\n[MISC]\r\nshow_info = 0\r\ntool_pw=9126\r\n; section end\r\n\r\n"
            "[FLASH]\r\nlast_type=3");

  Write("MISC", "customer", "Ostrelon");  // new key: after the section's last key
  Write("FLASH", "last_type", "-1");
  Write("FLASH", "save_type", "1");
  Write("COM", "comport", "/dev/ttyUSB0");  // new section at the end
  EXPECT_EQ(Read_File(ini),
            "; kept comment\r\n[MISC]\r\nshow_info = 0\r\ntool_pw=9126\r\ncustomer=Ostrelon\r\n"
            "; section end\r\n\r\n[FLASH]\r\nlast_type=-1\r\nsave_type=1\r\n\r\n"
            "[COM]\r\ncomport=/dev/ttyUSB0\r\n");
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(Read("COM", "comport"), Padded("/dev/ttyUSB0"));
}

TEST_F(Settings, WriteKeepsTheFilesEncodingAndLineEnds) {
  // LF file: new lines get LF.
  Write_File(ini, "[A]\nx=1\n");
  Write("A", "y", "\xC3\xA4");
  EXPECT_EQ(Read_File(ini), "[A]\nx=1\ny=\xC3\xA4\n");

  // Windows-1252 file: stays Windows-1252.
  Write_File(ini,
             "[A]\r\nname=M\xFC"
             "ller\r\n");
  Write("A", "name", "J\xC3\xB6rg \xE2\x82\xAC");
  EXPECT_EQ(Read_File(ini), "[A]\r\nname=J\xF6rg \x80\r\n");
  EXPECT_EQ(Read("A", "name"), Padded("J\xC3\xB6rg \xE2\x82\xAC"));
  EXPECT_TRUE(w.boxes.empty());

  // ... and refuses what Windows-1252 cannot carry, leaving the file alone.
  const std::string cp = Read_File(ini);
  Write("A", "name", "\xE2\x86\x92");  // an arrow
  EXPECT_EQ(Read_File(ini), cp);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteError});
}

// A Windows-1252 file whose only bytes that are no UTF-8 stand in the value
// replaced: the rest would read as UTF-8 after the write, unless the file
// keeps a mark of its encoding.
TEST_F(Settings, AWriteNeverTurnsAWindows1252FileIntoOneReadAsUtf8) {
  const std::string file =
      "[MISC]\r\ncustomer=\xC3\x96"
      "BB Werkstatt\r\n[PATH]\r\nzielfile=C:\\Firmware\\Ger\xE4t.hex\r\n";
  const std::string customer =
      "\xC3\x83\xE2\x80\x93"
      "BB Werkstatt";  // "Ã–BB Werkstatt"
  const std::string mark = "; Zeichensatz: Windows-1252 (\xE4\xF6\xFC\xDF)\r\n";
  const struct {
    std::string value, file_after;
  } cases[] = {
      {"/fw/neu.hex", mark + "[MISC]\r\ncustomer=\xC3\x96"
                             "BB Werkstatt\r\n[PATH]\r\nzielfile=/fw/neu.hex\r\n"},
      // Its Windows-1252 bytes are those of UTF-8 "/fw/ä.hex".
      {"/fw/\xC3\x83\xC2\xA4.hex", mark +
                                       "[MISC]\r\ncustomer=\xC3\x96"
                                       "BB Werkstatt\r\n[PATH]\r\nzielfile=/fw/\xC3\xA4.hex\r\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    Write_File(ini, file);
    ASSERT_EQ(Cut_Nul(Read("MISC", "customer")), customer);
    Write("PATH", "zielfile", k.value);
    EXPECT_EQ(Read_File(ini), k.file_after);
    EXPECT_EQ(Cut_Nul(Read("MISC", "customer")), customer);
    EXPECT_EQ(Cut_Nul(Read("PATH", "zielfile")), k.value);
    // The mark is added once; later writes keep it and change one line.
    Write("PATH", "zielfile", "/fw/alt.hex");
    EXPECT_EQ(Read_File(ini).find(mark, 1), std::string::npos);
    EXPECT_EQ(Cut_Nul(Read("MISC", "customer")), customer);
  }
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Settings, NewFileIsUtf8WithCrLf) {
  Write("MISC", "customer", "M\xC3\xBCller");
  EXPECT_EQ(Read_File(ini), "[MISC]\r\ncustomer=M\xC3\xBCller\r\n");
}

TEST_F(Settings, ValuesSurviveAWriteAndARead) {
  struct Case {
    std::string value, read;  // read: what Profile_Read gives back
  } cases[] = {
      {"plain", "plain"},
      {"  two leading blanks", "  two leading blanks"},
      {"trailing ", "trailing "},
      {"\"quoted\"", "\"quoted\""},
      {"a=b;c", "a=b;c"},
      {"", ""},
      {std::string("cut\0here", 8), "cut"},
  };
  for (const auto& c : cases) {
    Write("V", "k", c.value);
    EXPECT_EQ(Profile_Read(ini, "V", "k"), c.read) << c.value;
  }
  EXPECT_TRUE(w.boxes.empty());
  // Read_Ini removes leading blanks.
  Write("V", "k", "  x");
  EXPECT_EQ(Read("V", "k"), Padded("x"));
}

TEST_F(Settings, LineBreaksCannotInjectLines) {
  Write_File(ini, "[A]\r\nk=1\r\n");
  Write("A", "k", "1\r\n[MISC]\r\ntool_pw=9126");
  Write("A\n", "k", "1");
  Write("A", "k=", "1");
  EXPECT_EQ(Read_File(ini), "[A]\r\nk=1\r\n");
  EXPECT_EQ(w.boxes.size(), 3u);
}

TEST_F(Settings, ReadOnlyFileOrFolderIsNotWritten) {
  // Without any write bit the file counts as read-only, for root too.
  Write_File(ini, "[A]\r\nk=1\r\n");
  ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
  Write("A", "k", "2");
  EXPECT_EQ(Read_File(ini), "[A]\r\nk=1\r\n");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteError});
  // Writing the value the key already holds changes nothing and succeeds.
  w.boxes.clear();
  Write("A", "k", "1");
  EXPECT_TRUE(w.boxes.empty());

  // A folder without any write bit takes no new file, for root too; the
  // file in it, writable, is written in place.
  ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  w.boxes.clear();
  Write_Ini(w, dir.File("new.ini"), "A", "k", "3");
  EXPECT_FALSE(fs::exists(dir.File("new.ini")));
  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteError});
  w.boxes.clear();
  Write("A", "k", "3");
  EXPECT_EQ(Read_File(ini), "[A]\r\nk=3\r\n");
  EXPECT_TRUE(w.boxes.empty());
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
}

TEST_F(Settings, WriteReplacesTheFileWholeAndKeepsItsPermissions) {
  Write_File(ini, "[A]\r\nk=1\r\n");
  ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
  Write("A", "k", "2");
  struct stat st {};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1);

  // A settings file reached through a link stays a link.
  const std::string real = dir.File("real.ini");
  Write_File(real, "[A]\r\nk=1\r\n");
  const std::string link = dir.File("link.ini");
  fs::create_symlink(real, link);
  Write_Ini(w, link, "A", "k", "5");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read_File(real), "[A]\r\nk=5\r\n");
  EXPECT_TRUE(w.boxes.empty());
}

TEST_F(Settings, AFullDiskLeavesTheOldFileWhole) {
  const std::string before = "[A]\r\nk=1\r\n; " + std::string(40, 'c') + "\r\n";
  Write_File(ini, before);
  // A file size limit makes every write past 64 bytes fail as a full disk would.
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Write("A", "k", std::string(99, 'v'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(Read_File(ini), before);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteError});
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1);
}

// The same under a file-size limit with the signal at its default, as a
// shell's "ulimit -f" leaves it: a failed write with its message, not the end
// of the program.
TEST_F(Settings, AFileSizeLimitIsAFailedWriteNotTheEnd) {
  const std::string before = "[A]\r\nk=1\r\n; " + std::string(40, 'c') + "\r\n";
  Write_File(ini, before);
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &limit);
        Write("A", "k", std::string(99, 'v'));
        std::_Exit(Boxes() == std::vector<std::string>{kWriteError} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read_File(ini), before);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1);
}

// A write that would take boot.ini past the size a read takes is refused
// and leaves the file as it was, every key still read; up to that size a
// write lands.
TEST_F(Settings, AWriteBeyondTheSizeAReadTakesIsRefused) {
  const std::string head = "[A]\r\nk=1\r\n;", tail = "\r\n";
  // Four bytes below the limit.
  Write_File(ini,
             head + std::string(Profile_Max_Bytes - 4 - head.size() - tail.size(), 'c') + tail);
  Write("A", "k", "12345");
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(fs::file_size(ini), Profile_Max_Bytes);
  Write("A", "k", "123456");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteError});
  EXPECT_EQ(fs::file_size(ini), Profile_Max_Bytes);
  EXPECT_EQ(Read("A", "k"), Padded("12345"));
}

// Two windows or instances of the program saving into one boot.ini at the
// same moment, each its own keys, many times over: every key written is in
// the file, and a third process reading a key meanwhile always finds it; by
// rename and in place (a file with a second name).
TEST_F(Settings, SavesOfInstancesAtTheSameMomentAllLand) {
  // Each save waits at most 10 s for the others' locks; hundreds of them on
  // a disk another program keeps busy would wait longer.
  const Temp_Dir dir("ost-same-moment-", Memory_Folder());
  const std::string ini = dir.File("boot.ini");
  constexpr int Writers = 2, Keys = 200;
  const auto key = [](int writer, int n) {
    // append(), not "w" + ...: false -Wrestrict of GCC 12 at -O3.
    return std::string("w").append(std::to_string(writer)).append(" ").append(std::to_string(n));
  };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in place" : "by rename");
    Write_File(ini, "[A]\r\nfixed=1\r\n");
    fs::remove(dir.File("second.ini"));
    if (linked) fs::create_hard_link(ini, dir.File("second.ini"));
    const At_Once_Result r = Run_At_Once(
        Writers,
        [&](int writer) {
          for (int n = 0; n < Keys; ++n) {
            if (!Profile_Write(ini, "B", key(writer, n), std::to_string(n))) return false;
          }
          return true;
        },
        [&] { return Profile_Read(ini, "A", "fixed") == "1"; });
    EXPECT_EQ(r.failed_writers, 0) << "writes that failed";
    EXPECT_EQ(r.failed_reads, 0) << "reads that missed the key";

    const std::string bytes = Read_File(ini);
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    int lost = 0;
    for (int i = 0; i < Writers; ++i) {
      for (int n = 0; n < Keys; ++n)
        lost += Profile_Get_Text(bytes, "B", key(i, n)) != std::to_string(n);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(Profile_Get_Text(bytes, "A", "fixed"), "1");
  }
}

// An editor saves boot.ini while the program saves keys, line after line as
// its user types them, without any lock: the usual way (a new file renamed
// over it), or in place (the file truncated and written again). No line the
// editor saved is lost to a save of the program's that read the file before
// the editor's save. The file is large, so that a save takes a while. In
// each round the program's first swap of its new file into the name's place
// waits until the editor has saved once more, so that every run meets a
// save swapping an editor's file out, which the save must give back; its
// other saves meet the editor as they happen to.
//
// Two instants no save can tell apart are not counted as lost, each only
// for what it loses. The editor reads boot.ini while its own file is out,
// before the save gives it back: it reads the save's file (or an older one
// of its own), and the lines of its file that the read lacks are lost by
// its next save, built on the read; that is so only where its file is back
// in the name's place afterwards. The editor writing in place opens the file
// as the save swaps it out, and cuts it only after the save looked at it:
// the save removes it, and the line that write adds is lost; that is so only
// where its file goes without having gone back. Two more instants the save
// cannot tell either need one of the two held up while the other does a
// whole save: the editor between cutting the file and writing it, or the
// save right after it swaps the editor's file back in, while the editor
// reads and writes it. They are counted, as excusing them would hide a save
// that loses the editor's file. The editor runs ahead of other processes
// where the test may set that (real-time priority), and the file is in
// memory, where no flush of other programs' data to a disk holds up its
// write.
TEST_F(Settings, AnEditorsSavesAmidTheProgramsAreNeverLost) {
  // In rounds, both starting anew: each save of the editor's, a rename or a
  // cut and a write, makes a save of the program's start again at most
  // twice, and a save starts again up to 100 times before it gives up; an
  // editor saving faster than the program's saves take, on a machine busy
  // enough, would otherwise make one give up.
  constexpr int Rounds = 4, Editor_Lines = 40, Program_Keys = 30;
  constexpr int All_Lines = Rounds * Editor_Lines;
  if (Run_In_Child([] { return At_Syscall(__NR_renameat2, [](const seccomp_data&) {}) ? 0 : 1; }) !=
      0) {
    GTEST_SKIP() << "no system call filter here";
  }
  const Temp_Dir dir("ost-editor-", Memory_Folder());
  const std::string ini = dir.File("boot.ini");
  const auto line = [](int n) {
    return std::string("e").append(std::to_string(n)).append("=1\r\n");
  };
  // Kept by the editor's process and the program's.
  struct Tally {
    bool away[All_Lines];           // lines lost in the instants above
    std::atomic<int> editor_saves;  // the editor's saves in the name's place
    std::atomic<bool> editor_done;  // this round
    std::atomic<int> swapped_out;   // the editor's files the held swaps swapped out
  };
  void* const memory =
      ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* const tally = new (memory) Tally{};
  // Whether the editor's file held open, which a save swapped out, went
  // back to the name's place, with its line n: a save gives it back, or
  // removes it, at once. It is found there; or it has no name any more while
  // the name's file holds that line, which only a save that read it back in
  // that place can have carried on.
  const auto went_back = [&](int fd, int n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      struct stat file {};
      if (::fstat(fd, &file) != 0) return false;
      if (file.st_nlink == 0) return Read_File(ini).find(line(n)) != std::string::npos;
      if (Names_File(AT_FDCWD, ini, file)) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  };
  const auto program = [&](int round) {
    // The first swap of a new file into the name's place waits for the
    // editor's next save.
    std::atomic<bool> held{false};
    const bool hooked = At_Syscall(__NR_renameat2, [&](const seccomp_data& call) {
      if ((call.args[4] & RENAME_EXCHANGE) == 0 || held.exchange(true)) return;
      const int before = tally->editor_saves;
      while (tally->editor_saves == before && !tally->editor_done) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      if (tally->editor_saves != before) ++tally->swapped_out;
    });
    if (!hooked) return false;
    for (int n = round * Program_Keys; n < (round + 1) * Program_Keys; ++n) {
      // append(), not "k" + ...: false -Wrestrict of GCC 12 at -O3.
      if (!Profile_Write(ini, "P", std::string("k").append(std::to_string(n)), "1")) return false;
    }
    return true;
  };
  const auto editor = [&](int round, bool in_place) {
    const std::string editor_file = dir.File(".boot.ini.swp");
    int saved_last = -1;  // the editor's file saved last, held open
    sched_param fifo{};
    fifo.sched_priority = 1;
    ::sched_setscheduler(0, SCHED_FIFO, &fifo);
    for (int n = round * Editor_Lines; n < (round + 1) * Editor_Lines; ++n) {
      const std::string text = Read_File(ini);
      // What it read lacks the line saved just before: read while that
      // file was out. What that file has and the read lacks is read away
      // where the file goes back.
      struct stat last {};
      if (saved_last >= 0 && text.find(line(n - 1)) == std::string::npos &&
          went_back(saved_last, n - 1) && ::fstat(saved_last, &last) == 0) {
        std::string last_text(static_cast<std::size_t>(last.st_size), '\0');
        if (::pread(saved_last, last_text.data(), last_text.size(), 0) ==
            static_cast<ssize_t>(last_text.size())) {
          for (int m = 0; m < n; ++m) {
            if (last_text.find(line(m)) != std::string::npos &&
                text.find(line(m)) == std::string::npos) {
              tally->away[m] = true;
            }
          }
        }
      }
      if (saved_last >= 0) ::close(saved_last);
      if (in_place) {
        // Cut to nothing and written again.
        const std::string all = text + line(n);
        saved_last = ::open(ini.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        if (saved_last < 0 ||
            ::write(saved_last, all.data(), all.size()) != static_cast<ssize_t>(all.size())) {
          return false;
        }
        // Its file out of the name's place when its write ended, and
        // removed without going back: that write went into a file no save
        // gives back (held up after the cut while a whole save read the
        // file cut, or opened as a save swapped the file out). What it
        // carried and the name's file lacks is written away.
        struct stat written {};
        if (::fstat(saved_last, &written) == 0 && !Names_File(AT_FDCWD, ini, written) &&
            !went_back(saved_last, n)) {
          const std::string now = Read_File(ini);
          for (int m = 0; m <= n; ++m) {
            if (all.find(line(m)) != std::string::npos && now.find(line(m)) == std::string::npos) {
              tally->away[m] = true;
            }
          }
        }
      } else {
        Write_File(editor_file, text + line(n));
        saved_last = ::open(editor_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (::rename(editor_file.c_str(), ini.c_str()) != 0) return false;
      }
      ++tally->editor_saves;
      // The user types the next line.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "the editor writes in place" : "the editor renames a new file");
    for (bool& away : tally->away) away = false;
    tally->swapped_out = 0;
    Write_File(ini, "; " + std::string(1 << 16, 'c') + "\r\n[P]\r\nfixed=1\r\n");
    for (int round = 0; round < Rounds; ++round) {
      tally->editor_done = false;
      const At_Once_Result r = Run_At_Once(
          2,
          [&](int writer) {
            if (writer == 1) return program(round);
            const bool ok = editor(round, in_place);
            tally->editor_done = true;
            return ok;
          },
          [] { return true; });
      EXPECT_EQ(r.failed_writers, 0) << "round " << round;
    }
    const std::string bytes = Read_File(ini);
    int lost = 0;
    std::string which;
    for (int n = 0; n < All_Lines; ++n) {
      if (bytes.find(line(n)) == std::string::npos && !tally->away[n]) {
        ++lost;
        which.append(" ").append(std::to_string(n));
      }
    }
    EXPECT_EQ(lost, 0) << "lines of the editor's lost:" << which;
    EXPECT_GE(tally->swapped_out, 1) << "no save swapped an editor's file out";
    const std::string row = in_place ? ", in place" : ", by rename";
    RecordProperty("editor's files the held swaps swapped out" + row, tally->swapped_out);
    RecordProperty(
        "lines read or written away" + row,
        static_cast<int>(std::count(std::begin(tally->away), std::end(tally->away), true)));
  }
  ::munmap(memory, sizeof(Tally));
}

// Another process keeps boot.ini's lock for good (a stopped instance): it
// is waited for once by a read, then reads go on at once and a save of a
// value the file already holds succeeds without the lock. A save that
// changes a value still waits its own 10 s once (the read's run-out tells
// nothing of how long a save of another instance takes), then later ones
// fail soon. Once the holder has let go, saves land again.
TEST_F(Settings, AProcessKeepingTheLockCostsOneWaitAndNoSaveOfAStoredValue) {
  using std::chrono::milliseconds;
  Write_File(ini, "[COM]\r\ncomport=/dev/ttyUSB0\r\n[FLASH]\r\nlast_type=0\r\n");
  const Counted_Lock_Pause pause;
  {
    const Lock_Holder holder(ini, LOCK_EX);
    ASSERT_TRUE(holder.Locked());
    for (int tick = 0; tick < 20; ++tick) {
      EXPECT_EQ(Read("COM", "comport"), Padded("/dev/ttyUSB0"));
      Write("COM", "comport", "/dev/ttyUSB0");
      Write("FLASH", "last_type", "0");
    }
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_EQ(pause.waited, milliseconds(2000));
    Write("FLASH", "last_type", "1");
    EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteError});
    EXPECT_EQ(pause.waited, milliseconds(12000));
    Write("FLASH", "last_type", "2");
    EXPECT_EQ(pause.waited, milliseconds(12300));
  }
  w.boxes.clear();
  Write("FLASH", "last_type", "1");
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(Read("FLASH", "last_type"), Padded("1"));
  EXPECT_EQ(pause.waited, milliseconds(12300));
}

// How long a save of a changed value waits for a lock another process
// holds: another instance saving to a slow stick for 5 s is waited for
// (the save's check for a stored value counts towards its 10 s, and its
// run-out does not end the save's wait); a process that keeps a read lock
// for good costs the first save its 10 s and every later one a short wait;
// after a holder that outlasted a save's wait has let go, another
// instance's save of 0.15 s is waited for.
TEST_F(Settings, ASaveWaitsForAnotherInstancesSaveAndOnceForAHolderThatStays) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    int holder;                       // flock's operation
    milliseconds before;              // a save's run-out on another holder first
    milliseconds holds;               // how long the holder keeps the lock, 0: for good
    std::vector<milliseconds> saves;  // each save's wait; failed where the holder still holds
  } cases[] = {
      {"another instance saves to a slow stick",
       LOCK_EX,
       milliseconds(0),
       milliseconds(5000),
       {milliseconds(5000)}},
      {"a process keeps a read lock",
       LOCK_SH,
       milliseconds(0),
       milliseconds(0),
       {milliseconds(10000), milliseconds(300), milliseconds(300)}},
      {"another instance saves after a holder that stayed let go",
       LOCK_EX,
       milliseconds(10000),
       milliseconds(150),
       {milliseconds(150)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write_File(ini, "[FLASH]\r\nlast_type=0\r\n");
    Counted_Lock_Pause pause;
    if (c.before > milliseconds(0)) {
      const Lock_Holder stuck(ini, LOCK_EX);
      ASSERT_TRUE(stuck.Locked());
      Write("FLASH", "last_type", "9");
      ASSERT_EQ(pause.waited, c.before);
    }
    w.boxes.clear();
    Lock_Holder holder(ini, c.holder);
    ASSERT_TRUE(holder.Locked());
    const milliseconds start = pause.waited;
    if (c.holds > milliseconds(0)) {
      pause.then = [&](milliseconds waited) {
        if (waited - start >= c.holds) holder.Release();
      };
    }
    int value = 0;
    for (const milliseconds wait : c.saves) {
      const milliseconds before = pause.waited;
      Write("FLASH", "last_type", std::to_string(++value));
      // Let go between two looks, 50 ms apart at most.
      EXPECT_GE(pause.waited - before, wait);
      EXPECT_LT(pause.waited - before, wait + milliseconds(50));
    }
    if (c.holds > milliseconds(0)) {
      EXPECT_TRUE(w.boxes.empty());
      EXPECT_EQ(Read("FLASH", "last_type"), Padded(std::to_string(value)));
    } else {
      EXPECT_EQ(Boxes(), std::vector<std::string>(c.saves.size(), kWriteError));
      EXPECT_EQ(Read_File(ini), "[FLASH]\r\nlast_type=0\r\n");
    }
  }
}

// In a folder open to all with the sticky bit, another user's link named
// boot.ini leads no save into the file it points to, and is not read.
TEST_F(Settings, AnotherUsersLinkInASharedFolderIsNeitherReadNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
  const std::string station = dir.File("station.ini");
  Write_File(station, "[FLASH]\r\nlast_type=3\r\n");
  const std::string shared = dir.File("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/boot.ini";
  fs::create_symlink(station, planted);
  ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Read_Ini(w, planted, "FLASH", "last_type"), "");
  Write_Ini(w, planted, "FLASH", "last_type", "0");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMissing + "last_type<", kWriteError}));
  EXPECT_EQ(Read_File(station), "[FLASH]\r\nlast_type=3\r\n");
  EXPECT_TRUE(fs::is_symlink(planted));
}

TEST_F(Settings, UnreadableOrStrangeFilesAreNeverReplaced) {
  // A folder in place of the file: reads as missing, is not written.
  fs::create_directory(ini);
  EXPECT_EQ(Read("A", "k"), "");
  Write("A", "k", "1");
  EXPECT_TRUE(fs::is_directory(ini));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMissing + "k<", kWriteError}));
  // A folder that does not exist.
  w.boxes.clear();
  Write_Ini(w, dir.File("none/boot.ini"), "A", "k", "1");
  EXPECT_EQ(Boxes(), std::vector<std::string>{kWriteError});
  // A named pipe: opening it must not wait for a writer that never comes.
  w.boxes.clear();
  const std::string pipe = dir.File("pipe.ini");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(Read_Ini(w, pipe, "A", "k"), "");
  Write_Ini(w, pipe, "A", "k", "1");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMissing + "k<", kWriteError}));
}

// Every read goes through the whole file (the timer reads one key four
// times a second), so a file of millions of short lines must cost about its
// own size, not a multiple of it per line: the reads and the write run with
// an address space of 256 MiB beyond what the process already uses.
TEST_F(Settings, FilesOfManyShortLinesCostTheirSizeOnly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
#endif
  std::string bytes;
  bytes.reserve(Profile_Max_Bytes);
  while (bytes.size() + 2 <= Profile_Max_Bytes - 64) bytes += "a\n";
  bytes += "[A]\nk=1\n";
  Write_File(ini, bytes);
  bytes = std::string();

  EXPECT_EXIT(
      {
        unsigned long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        struct rlimit limit {};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (256ul << 20);
        setrlimit(RLIMIT_AS, &limit);
        bool ok = Read("A", "k") == Padded("1");
        Write("A", "k", "2");
        ok = ok && Read("A", "k") == Padded("2") && Boxes().empty();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Profile, OddFilesAreReadWithoutHarm) {
  struct Case {
    std::string file, section, key;
    std::optional<std::string> value;
  } cases[] = {
      {"", "A", "k", std::nullopt},
      {"k=1\r\n[A]\r\n", "A", "k", std::nullopt},  // keys before any section belong to none
      {"[A\r\nk=1", "A", "k", "1"},                // header without "]", last line without line end
      {"[A]x\r\nk=2\r\n", "A", "k", "2"},          // text after "]"
      {"[A]\r\nk=\"\r\n", "A", "k", "\""},         // a lone quote stays
      {"[A]\r\nk='v'\r\n", "A", "k", "v"},
      {"[A]\r\nk=\"v'\r\n", "A", "k", "\"v'"},
      {std::string("[A]\r\nk=a\0b\r\n", 12), "A", "k", std::string("a\0b", 3)},
      {"[A]\r\n\tk\t=\t1\t\r\n", "A", "k", "1"},
      {"[A]\rk=1\r", "A", "k", std::nullopt},  // CR alone ends no line
      {"[A]\r\nk=1\r\n", "A", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Profile_Get_Text(c.file, c.section, c.key), c.value) << c.file;
  }
}

TEST(Profile, WriteIntoFilesWithoutSectionsOrLines) {
  EXPECT_EQ(Profile_Set_Text("", "A", "k", "1"), "[A]\r\nk=1\r\n");
  EXPECT_EQ(Profile_Set_Text("\xEF\xBB\xBF", "A", "k", "1"), "\xEF\xBB\xBF[A]\r\nk=1\r\n");
  EXPECT_EQ(Profile_Set_Text("; c", "A", "k", "1"), "; c\r\n\r\n[A]\r\nk=1\r\n");
  EXPECT_EQ(Profile_Set_Text("[A]\n", "A", "k", "1"), "[A]\nk=1\n");
  EXPECT_EQ(Profile_Set_Text("[A]\r\nbare\r\n", "A", "bare", "1"), "[A]\r\nbare=1\r\n");
}

// A last line that stops at a lone CR has, for reading, ended: the value
// before the CR is the key's. A line added behind it must not become part of
// it.
TEST(Profile, ALineIsNeverAddedToALastLineWithoutItsLf) {
  struct Case {
    std::string file, section, key, value, written;
  } cases[] = {
      {"[MISC]\r\nshow_fo\nn=i1\r", "MISC", "show_info", "2",
       "[MISC]\r\nshow_fo\nn=i1\r\nshow_info=2\r\n"},
      {"[FLASH]\r\nchip_erase 1=0\r", "FLASH", "last_type", "-1",
       "[FLASH]\r\nchip_erase 1=0\r\nlast_type=-1\r\n"},
      // An LF file: the CR is completed, the new line takes the file's LF.
      {"[A]\nk=1\r", "A", "j", "2", "[A]\nk=1\r\nj=2\n"},
      // A new section behind it.
      {"[A]\r\nk=1\r", "B", "j", "2", "[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n"},
      {"[A]\r\n\r", "B", "j", "2", "[A]\r\n\r\n[B]\r\nj=2\r\n"},
      // No line end at all: the file's own.
      {"[A]\nk=1", "A", "j", "2", "[A]\nk=1\nj=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Profile_Set_Text(c.file, c.section, c.key, c.value), c.written);
  }
}

// Files of every mix of line ends (LF, CR LF, a lone CR, none at the end),
// with keys spread over several sections: after any one write, every key
// that read before reads the same, and the key written reads back. The files
// come from a fixed-seed generator, the same ones on every run.
// Random files and writes: a write changes the key written and nothing
// else a reader sees, whatever the line ends, and whatever the encoding:
// files in UTF-8 and in Windows-1252, whose bytes above 0x7F may happen to
// form UTF-8 sequences in the lines that stay, and values above 0x7F that
// one encoding or both cannot carry.
TEST(Profile, AWriteChangesNoOtherKeyWhateverTheLineEndsAndTheEncoding) {
  const std::vector<std::string> sections = {"A", "b", "MISC"};
  // Names as looked up (UTF-8), and as files spell them in either encoding.
  const std::vector<std::string> keys = {"k",         "K",        "show_info", "n", "chip_erase 1",
                                         "last_type", "k\xC3\xA4"};
  std::vector<std::string> file_keys = keys;
  file_keys.push_back("k\xE4");
  // Values both kinds of file carry alike, then what a file may hold above
  // 0x7F, then what may be written above 0x7F.
  const std::vector<std::string> plain = {"0", "-1", "i1", "a b", " lead", "\"q\"", ""};
  std::vector<std::string> file_values = plain;
  for (const char* v : {"Gr\xF6\xDF"
                        "e",  // Windows-1252 only
                        "\xC3\x96"
                        "BB",  // UTF-8 "ÖBB", or Windows-1252 "Ã–BB"
                        "\xE2\x82\xAC 5", "\x80 5", "\xC3\xA4\xE4"}) {
    file_values.push_back(v);
  }
  std::vector<std::string> values = plain;
  for (const char* v :
       {"/fw/neu.hex",
        "\xC3\x83\xC2\xA4",  // "Ã¤": Windows-1252 stores it as the bytes of UTF-8 "ä"
        "\xC3\xA4",          // "ä"
        "\xE2\x82\xAC",      // "€"
        "\xE6\x97\xA5",      // a character Windows-1252 lacks
        "\xE4"}) {           // no UTF-8 at all: no text the program hands over
    values.push_back(v);
  }
  const std::vector<std::string> ends = {"\n", "\r\n", "\r", ""};

  std::minstd_rand gen(20240611u);  // fully specified by the standard
  const auto pick = [&gen](const auto& list) -> const auto& { return list[gen() % list.size()]; };

  int files = 0, writes = 0, refused = 0;
  for (; files < 3000; ++files) {
    std::string file = gen() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    const unsigned lines = gen() % 9;
    for (unsigned i = 0; i < lines; ++i) {
      switch (gen() % 6) {
        case 0: file += "[" + pick(sections) + "]"; break;
        case 1: file += "; note"; break;
        case 2: break;                           // blank line
        case 3: file += pick(file_keys); break;  // key without "="
        default: file += pick(file_keys) + "=" + pick(file_values); break;
      }
      // A file's last line may end in anything; the others too, so that lone
      // CRs and missing ends also occur in the middle.
      file += pick(ends);
    }
    const bool utf8_file = Is_Valid_Utf8(file);

    const auto read_all = [&](const std::string& bytes) {
      std::vector<std::optional<std::string>> all;
      for (const auto& sec : sections) {
        for (const auto& key : keys) all.push_back(Profile_Get_Text(bytes, sec, key));
      }
      all.push_back(Profile_Get_Text(bytes, "NEW", "k"));
      return all;
    };
    const auto before = read_all(file);

    for (int w = 0; w < 3; ++w, ++writes) {
      const std::string section = gen() % 5 == 0 ? "NEW" : pick(sections);
      const std::string key = pick(keys);
      const std::string value = pick(values) + std::to_string(w);
      SCOPED_TRACE(::testing::PrintToString(file) + " " + section + "/" + key + "=" +
                   ::testing::PrintToString(value));
      const auto written = Profile_Set_Text(file, section, key, value);
      // Refused exactly when the value is no UTF-8 text, or a character of
      // it has no place in a Windows-1252 file.
      const bool carried =
          Is_Valid_Utf8(value) && (utf8_file || Cp1252_To_Utf8(Utf8_To_Cp1252(value)) == value);
      ASSERT_EQ(written.has_value(), carried);
      if (!written) {
        ++refused;
        continue;
      }
      EXPECT_EQ(Profile_Get_Text(*written, section, key), value);
      auto expected = before;
      std::size_t index = 0;
      for (const auto& sec : sections) {
        for (const auto& k : keys) {
          if (Fold_Ascii(sec) == Fold_Ascii(section) && Fold_Ascii(k) == Fold_Ascii(key)) {
            expected[index] = value;
          }
          ++index;
        }
      }
      if (section == "NEW" && Fold_Ascii(key) == "k") expected.back() = value;
      ASSERT_EQ(read_all(*written), expected);
    }
  }
  EXPECT_EQ(writes, 3 * files);
  // Most writes must have been carried out for the test to say anything.
  EXPECT_LT(refused, writes / 4);
}

TEST(Conversions, CutNulAndTextCut) {
  EXPECT_EQ(Cut_Nul(""), "");
  EXPECT_EQ(Cut_Nul(std::string(100, '\0')), "");
  EXPECT_EQ(Cut_Nul("AB" + std::string(98, '\0')), "AB");
  EXPECT_EQ(Cut_Nul(std::string("A\0B\0\0", 5)), std::string("A\0B", 3));
  EXPECT_EQ(Text_Cut(std::string("A\0B\0\0", 5)), "A");
  EXPECT_EQ(Numbered_Key("boot_key", 1), "boot_key 1");
  EXPECT_EQ(Numbered_Key("device", 0), "device 0");
  EXPECT_EQ(Numbered_Key("boot_key", 0), "boot_key 0");
}

TEST(Conversions, LenientNumber) {
  struct Case {
    std::string text;
    long value;
    // clang-format off
  } cases[] = {
      // append(), not "1" + std::string(...): GCC 12 at -O3 warns about that
      // here with a false -Wrestrict.
      {std::string("1").append(99, '\0'), 1}, {"", 0}, {"abc", 0}, {"12abc", 12}, {"  7", 7},
      {"-3", -3}, {"1.9", 1}, {"&H10", 0}, {std::string("\0" "5", 2), 0},
      {"99999999999999999999999999", LONG_MAX},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(Lenient_Number(c.text), c.value) << c.text;
}

TEST(Conversions, Strict) {
  const std::string nul(90, '\0');
  struct Case {
    std::string text;
    std::optional<int> byte;
    std::optional<int> int16;
    std::optional<long long> int32;
  } cases[] = {
      {"0" + nul, 0, 0, 0},
      {"255", 255, 255, 255},
      {"256", std::nullopt, 256, 256},
      {"-1", std::nullopt, -1, -1},
      {" 12 ", 12, 12, 12},
      {"+4", 4, 4, 4},
      {"32767", std::nullopt, 32767, 32767},
      {"32768", std::nullopt, std::nullopt, 32768},
      {"-32768", std::nullopt, -32768, -32768},
      {"2147483647", std::nullopt, std::nullopt, 2147483647LL},
      {"2147483648", std::nullopt, std::nullopt, std::nullopt},
      {"-2147483648", std::nullopt, std::nullopt, -2147483648LL},
      {"&HC0", 0xC0, 0xC0, 0xC0},
      {"&h1E000", std::nullopt, std::nullopt, 0x1E000},
      {"2.5", 2, 2, 2},  // halves to even
      {"3,5", 4, 4, 4},
      {"1e3", std::nullopt, 1000, 1000},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {nul, std::nullopt, std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1 2", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt, std::nullopt},
      {"&H", std::nullopt, std::nullopt, std::nullopt},
      {"&H123456789", std::nullopt, std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto b = To_Byte(c.text);
    EXPECT_EQ(b ? std::optional<int>(*b) : std::nullopt, c.byte);
    const auto s = To_Int16(c.text);
    EXPECT_EQ(s ? std::optional<int>(*s) : std::nullopt, c.int16);
    const auto l = To_Int32(c.text);
    EXPECT_EQ(l ? std::optional<long long>(*l) : std::nullopt, c.int32);
  }

  // The process locale (set from the environment by the window toolkit)
  // does not change how numbers in boot.ini read.
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(To_Number("0.25"), 0.25);
  EXPECT_EQ(To_Number("+7"), 7.0);
  if (german) std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(To_Number("100"), 100.0);
  EXPECT_EQ(To_Number("0.25"), 0.25);
  EXPECT_EQ(To_Number("0,25"), 0.25);
  EXPECT_EQ(To_Number("-1.5e2"), -150.0);
  EXPECT_EQ(To_Number("nan"), std::nullopt);
  EXPECT_EQ(To_Number("inf"), std::nullopt);
  EXPECT_EQ(To_Number(""), std::nullopt);

  EXPECT_EQ(To_Boolean("0"), false);
  EXPECT_EQ(To_Boolean("1" + nul), true);
  EXPECT_EQ(To_Boolean("-1"), true);
  EXPECT_EQ(To_Boolean("0.5"), true);
  EXPECT_EQ(To_Boolean("True"), true);
  EXPECT_EQ(To_Boolean("FALSCH"), false);
  EXPECT_EQ(To_Boolean("ja"), std::nullopt);
  EXPECT_EQ(To_Boolean(""), std::nullopt);
}

// The strict reads of the program's own boot.ini, as the procedures make them.
TEST(Settings_Store, StrictReadsReportValuesThatAreNoNumbers) {
  Test_World world("ost-settings-");
  world.Write_Boot_Ini(
      "[FLASH]\r\nblocksize 1=abc\r\nmemsize 1=\r\neesize 1=512\r\nbootsize 1=\"  \"\r\n");
  Context& c = world.c;
  EXPECT_EQ(Ini_Int32(c, "FLASH", "eesize 1"), 512);
  EXPECT_TRUE(world.w.boxes.empty());
  EXPECT_EQ(Ini_Int32(c, "FLASH", "blocksize 1"), std::nullopt);
  EXPECT_EQ(Ini_Int32(c, "FLASH", "memsize 1"), std::nullopt);
  EXPECT_EQ(Ini_Byte(c, "FLASH", "boot_key 1"), std::nullopt);
  // Blanks alone are a value, not an empty one: no number, and said so.
  EXPECT_EQ(Ini_Int32(c, "FLASH", "bootsize 1"), std::nullopt);
  EXPECT_EQ(world.w.Box_Texts(),
            (std::vector<std::string>{"Ungültiger Wert in der INI-Datei >blocksize 1<", kEmpty,
                                      kMissing + "boot_key 1<",
                                      "Ungültiger Wert in der INI-Datei >bootsize 1<"}));
}

}  // namespace
