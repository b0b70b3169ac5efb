// Save_Data_File and Byte_To_Hex.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "image/image_files.h"
#include "image_fixture.h"
#include "syscall_fault.h"
#include "waiting_process.h"

namespace {

std::vector<std::string> Split_Crlf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find("\r\n", from);
    if (at == std::string::npos) {
      lines.push_back(text.substr(from));
      return lines;
    }
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
}

const std::string F32(32, 'F');

std::vector<std::string> Files_In(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

using Image_Writer = Image_Test;

TEST(Byte_To_Hex, Values) {
  EXPECT_EQ(Byte_To_Hex(0), "00");
  EXPECT_EQ(Byte_To_Hex(10), "0A");
  EXPECT_EQ(Byte_To_Hex(255), "FF");
  EXPECT_EQ(Byte_To_Hex(256), "00");
}

TEST_F(Image_Writer, HexRecordLayout) {
  struct Case {
    const char* what;
    std::int32_t start, length;
    std::vector<std::string> lines;  // as written, split at CR LF
    std::string range;               // the end of the range message
    // clang-format off
  } cases[] = {
      {"32 erased bytes from 0", 0, 32, {":10000000" + F32 + "00", ":10001000" + F32 + "F0", ":00000001FF"},
       "0x0 bis 0x1F"},
      {"20 bytes give two full records", 0, 20,
       {":10000000" + F32 + "00", ":10001000" + F32 + "F0", ":00000001FF"}, "0x0 bis 0x13"},
      {"length 0 writes the end record only", 0, 0, {":00000001FF"}, "0x0 bis 0xFFFFFFFF"},
      {"a range above 0x10000 begins with its linear address", 0x10010, 16,
       {":020000040001F9", ":10001000" + F32 + "F0", ":00000001FF"}, "0x10010 bis 0x1001F"},
      // A record that would reach beyond the image ends with it: nothing
      // is read outside the buffer, and the file reads back.
      {"the last address of the image", 0x100000, 1,
       {":020000040010EA", ":01000000FF00", ":00000001FF"}, "0x100000 bis 0x100000"},
      {"the last record of the whole image", 0xFFFF0, 17,
       {":02000004000FEB", ":10FFF000" + F32 + "11", ":020000040010EA", ":01000000FF00",
        ":00000001FF"},
       "0xFFFF0 bis 0x100000"},
  };
  // clang-format on
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Fake_Window fw;
    Context cc = With(fw);
    EXPECT_EQ(Save_Data_File(cc, Path("out.hex"), k.start, k.length), 1);
    const std::string text = Read_File(Path("out.hex"));
    EXPECT_EQ(Split_Crlf(text), k.lines);
    // No line end after the end record.
    EXPECT_EQ(text.substr(text.size() - 3), "1FF");
    ASSERT_EQ(fw.boxes.size(), 1u);
    EXPECT_EQ(fw.boxes[0].text, "Die Daten befindet sich an Adresse " + k.range);
    EXPECT_EQ(fw.boxes[0].title, "Information");
    EXPECT_EQ(fw.boxes[0].icon, Msg_Icon::Information);
    EXPECT_EQ(fw.status_history,
              (std::vector<std::string>{"Datei wird gespeichert...", "Datei gespeichert!"}));
    EXPECT_FALSE(fw.Visible(Ctl::ProgressBar1));
  }
}

TEST_F(Image_Writer, HexLargeRanges) {
  Fill_Pattern();
  ASSERT_EQ(Save_Data_File(c, Path("big.hex"), 0, 0x20000), 1);
  auto lines = Split_Crlf(Read_File(Path("big.hex")));
  ASSERT_EQ(lines.size(), 8192u + 1 + 1);
  EXPECT_EQ(lines[4095].substr(0, 9), ":10FFF000");
  EXPECT_EQ(lines[4096], ":020000040001F9");
  EXPECT_EQ(lines[4097].substr(0, 9), ":10000000");
  EXPECT_EQ(lines.back(), ":00000001FF");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind(":02000004", 0) == 0; }),
            1);

  ASSERT_EQ(Save_Data_File(c, Path("top.HEX"), 0xFE00, 512), 1);
  lines = Split_Crlf(Read_File(Path("top.HEX")));
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[0].substr(0, 7), ":10FE00");
  EXPECT_EQ(lines[31].substr(0, 7), ":10FFF0");
  EXPECT_EQ(w.boxes.back().text, "Die Daten befindet sich an Adresse 0xFE00 bis 0xFFFF");
}

// What is written reads back the same, and an independent tool agrees.
TEST_F(Image_Writer, HexRoundTripAndSrecCat) {
  Fill_Pattern();
  const std::vector<std::uint8_t> image = s.Image_Buffer;
  for (const auto& [start, length] : {std::pair{0, 0x100001}, {0x1230, 0x2345}}) {
    SCOPED_TRACE(start);
    ASSERT_EQ(Save_Data_File(c, Path("r.hex"), start, length), 1);
    s.Image_Buffer.assign(s.Image_Buffer.size(), 0xFF);
    // The whole buffer, 0x100000 included, is open to the file.
    s.Device.Mem_Size = static_cast<std::int32_t>(Image_Buffer_Size);
    ASSERT_TRUE(Read_Hex_File(c, Path("r.hex"), "File"));
    const std::int32_t last = ((start + length + 15) / 16) * 16 - 1;
    EXPECT_EQ(s.Image_Last_Index, std::min(last, Image_Buffer_Last));
    for (std::int32_t a = start; a < start + length; ++a) {
      ASSERT_EQ(s.Image_Buffer[a], image[a]) << a;
    }
    s.Image_Buffer = image;

    if (std::system("command -v srec_cat > /dev/null 2>&1") != 0) continue;
    const std::string cmd = "srec_cat '" + Path("r.hex") + "' -intel -crop " +
                            std::to_string(start) + " " + std::to_string(start + length) +
                            " -offset " + std::to_string(-start) + " -o '" + Path("r.bin") +
                            "' -binary";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string bin = Read_File(Path("r.bin"));
    ASSERT_EQ(bin.size(), static_cast<std::size_t>(length));
    EXPECT_TRUE(
        std::equal(bin.begin(), bin.end(), image.begin() + start,
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  }
}

TEST_F(Image_Writer, Binary) {
  Fill_Pattern();
  ASSERT_EQ(Save_Data_File(c, Path("top.bin"), 0xFE00, 512), 1);
  const std::string bin = Read_File(Path("top.bin"));
  ASSERT_EQ(bin.size(), 512u);
  EXPECT_TRUE(std::equal(bin.begin(), bin.end(), s.Image_Buffer.begin() + 0xFE00,
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(w.status_history.back(), "Datei gespeichert!");
  EXPECT_EQ(w.progress_history.front(), 0);

  ASSERT_EQ(Save_Data_File(c, Path("empty.bin"), 0, 0), 1);
  EXPECT_EQ(std::filesystem::file_size(Path("empty.bin")), 0u);
}

TEST_F(Image_Writer, UnknownExtensionWritesNothing) {
  Write_File(Path("keep.txt"), "old");
  EXPECT_EQ(Save_Data_File(c, Path("keep.txt"), 0, 16), 0);
  EXPECT_EQ(Save_Data_File(c, Path("new.txt"), 0, 16), 0);
  EXPECT_EQ(Save_Data_File(c, Path("firmwarexbin"), 0, 16), 0);
  EXPECT_EQ(Read_File(Path("keep.txt")), "old");
  EXPECT_FALSE(std::filesystem::exists(Path("new.txt")));
  ASSERT_EQ(w.boxes.size(), 3u);
  EXPECT_EQ(w.boxes[0].text,
            "Unbekannte Erweiterung, Datei wird nicht gespeicht. Bitte verwenden sie '*.bin' "
            "oder'*.hex'");
  EXPECT_EQ(w.boxes[0].title, "Information");
  EXPECT_EQ(w.status_history.back(), "Datei nicht gespeichert!");
  EXPECT_FALSE(w.Visible(Ctl::ProgressBar1));
}

// Start-up takes a leftover temporary file for the writer's by its target's
// name: exactly the names the writer saves.
TEST_F(Image_Writer, SavedNamesAreTheOnesItWrites) {
  for (const char* name : {"a.bin", "A.BIN", "fw.Hex", "e.eep", "E.EEP", ".hex", "a.txt",
                           "a.bin.txt", "firmwarexbin", "bin", "a.he"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Is_Saved_Image_Name(name), Save_Data_File(c, Path(name), 0, 16) == 1);
  }
}

// An image saved over a file that has a second name, as a folder of
// releases may link one file into several places: written in place, both
// names show the new image, longer or shorter than the old one.
TEST_F(Image_Writer, SavingOverALinkedFileKeepsItsOtherName) {
  Fill_Pattern();
  for (const std::int32_t length : {0x20000, 16}) {
    SCOPED_TRACE(length);
    Write_File(Path("fw.bin"), std::string(1000, 'o'));
    std::filesystem::remove(Path("release.bin"));
    std::filesystem::create_hard_link(Path("fw.bin"), Path("release.bin"));
    ASSERT_EQ(Save_Data_File(c, Path("fw.bin"), 0, length), 1);
    const std::string saved = Read_File(Path("fw.bin"));
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(saved, std::string(s.Image_Buffer.begin(), s.Image_Buffer.begin() + length));
    EXPECT_EQ(Read_File(Path("release.bin")), saved);
    EXPECT_EQ(std::filesystem::hard_link_count(Path("fw.bin")), 2u);
  }
  EXPECT_EQ(Files_In(dir), (std::vector<std::string>{"boot.ini", "fw.bin", "release.bin"}));
}

// A save that fails keeps the file it would have replaced, leaves no
// temporary file behind, and says so.
TEST_F(Image_Writer, FailedSaveKeepsTheOldFile) {
  Fill_Pattern();
  Write_File(Path("target.hex"), "old contents");
  std::filesystem::create_directory(Path("folder.hex"));

  struct Case {
    const char* what;
    std::string path;
    std::int32_t start, length;
    const char* reason;
  } cases[] = {
      {"no such folder", Path("missing/out.hex"), 0, 16, "(Ordner nicht vorhanden)"},
      {"the name is a folder", Path("folder.hex"), 0, 16, "(ein Ordner trägt diesen Namen)"},
      {"a range beyond the image", Path("target.hex"), 0, 0x100002, "außerhalb"},
      {"a negative start", Path("target.hex"), -16, 32, "außerhalb"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Fake_Window fw;
    Context cc = With(fw);
    EXPECT_EQ(Save_Data_File(cc, k.path, k.start, k.length), 0);
    ASSERT_EQ(fw.boxes.size(), 1u);
    EXPECT_NE(fw.boxes[0].text.find(k.reason), std::string::npos) << fw.boxes[0].text;
    EXPECT_EQ(fw.boxes[0].icon, Msg_Icon::Critical);
    EXPECT_EQ(fw.status_history.back(), "Datei nicht gespeichert!");
    EXPECT_EQ(fw.Progress(), 0);
    EXPECT_FALSE(fw.Visible(Ctl::ProgressBar1));
  }
  EXPECT_EQ(Read_File(Path("target.hex")), "old contents");
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder.hex")));
  EXPECT_EQ(Files_In(dir), (std::vector<std::string>{"boot.ini", "folder.hex", "target.hex"}));
}

// The disk fills up in the middle of the save: produced here with a file
// size limit, which fails the write the same way for root.
TEST_F(Image_Writer, DiskFullKeepsTheOldFile) {
  Fill_Pattern();
  const std::string old(5000, 'o');
  Write_File(Path("target.hex"), old);

  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = Save_Data_File(c, Path("target.hex"), 0, 0x10000);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(Read_File(Path("target.hex")), old);
  EXPECT_EQ(Files_In(dir), (std::vector<std::string>{"boot.ini", "target.hex"}));
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Die Datei '" + Path("target.hex") +
                                 "' konnte nicht gespeichert werden (Datei zu groß für "
                                 "den Datenträger). Eine vorhandene Datei dieses Namens "
                                 "bleibt unverändert.");
  EXPECT_EQ(w.boxes[0].title, "Fehler");
  EXPECT_EQ(w.status_history.back(), "Datei nicht gespeichert!");
}

// The replacement is renamed over the old file, which the folder's
// permission alone would allow, and root may write any file: a file without
// any write bit must still be refused, for root as for anyone else.
TEST_F(Image_Writer, ReadOnlyFileIsNotReplaced) {
  Write_File(Path("ro.hex"), "protected");
  ASSERT_EQ(::chmod(Path("ro.hex").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  // 0 when the save was refused with its reason.
  const auto refused = [&](bool as_nobody) {
    if (as_nobody && ::setresuid(65534, 65534, 65534) != 0) return 3;
    Fake_Window fw;
    Context cc = With(fw);
    const int result = Save_Data_File(cc, Path("ro.hex"), 0, 16);
    const bool said = fw.boxes.size() == 1 &&
                      fw.boxes[0].text.find("(keine Berechtigung)") != std::string::npos &&
                      fw.status_history.back() == "Datei nicht gespeichert!";
    return result == 0 && said ? 0 : 1;
  };
  for (const bool as_nobody : {false, true}) {
    SCOPED_TRACE(as_nobody ? "as nobody" : "as this user");
    if (as_nobody && ::geteuid() != 0) continue;  // already an ordinary user
    EXPECT_EXIT(std::_Exit(refused(as_nobody)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Read_File(Path("ro.hex")), "protected");
    EXPECT_EQ(Files_In(dir), (std::vector<std::string>{"boot.ini", "ro.hex"}));
  }
}

// An image the user may write, in a folder the user may not (another user's
// release folder): no new file can be made beside it, and it is written in
// place.
TEST_F(Image_Writer, AnImageInAFolderTheUserMayNotWriteIsSavedInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  Fill_Pattern();
  Write_File(Path("fw.bin"), "old");
  ASSERT_EQ(::chmod(Path("fw.bin").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (::setresuid(65534, 65534, 65534) != 0) std::_Exit(3);
        std::_Exit(Save_Data_File(c, Path("fw.bin"), 0, 32) == 1 && w.boxes.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read_File(Path("fw.bin")),
            std::string(s.Image_Buffer.begin(), s.Image_Buffer.begin() + 32));
  EXPECT_EQ(Files_In(dir), (std::vector<std::string>{"boot.ini", "fw.bin"}));
}

// Under a file-size limit with the signal at its default ("ulimit -f"): a
// failed save with its reason, not the end of the program.
TEST_F(Image_Writer, FileSizeLimitIsAFailedSaveNotTheEnd) {
  Fill_Pattern();
  const std::string old(5000, 'o');
  Write_File(Path("target.bin"), old);
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int result = Save_Data_File(c, Path("target.bin"), 0, 0x10000);
        const bool said =
            w.boxes.size() == 1 &&
            w.boxes[0].text.find("(Datei zu groß für den Datenträger)") != std::string::npos;
        std::_Exit(result == 0 && said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read_File(Path("target.bin")), old);
  EXPECT_EQ(Files_In(dir), (std::vector<std::string>{"boot.ini", "target.bin"}));
}

// The program is killed in the middle of a long save: the old file stays,
// and nothing half written is left beside it.
TEST_F(Image_Writer, AKillDuringTheSaveLeavesNoTemporaryFile) {
  Fill_Pattern();
  Write_File(Path("target.hex"), "old contents");
  Ticking_Clock ticking(0.001);
  Context cc = With(ticking);
  w.on_events = [] { ::raise(SIGKILL); };
  EXPECT_EXIT(Save_Data_File(cc, Path("target.hex"), 0, 0x100000),
              ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(Read_File(Path("target.hex")), "old contents");
  EXPECT_EQ(Files_In(dir), (std::vector<std::string>{"boot.ini", "target.hex"}));
}

// Saves that must not land where their name leads: another user's link in
// a folder open to all with the sticky bit (a flash read saved over the
// operator's own notes), and a link into the kernel's files (a process's
// settings). The user is told why, and nothing changes.
TEST_F(Image_Writer, SavesThroughPlantedOrKernelLinksAreRefused) {
  const Waiting_Process process;
  const std::string score = process.Proc_File("oom_score_adj");
  const std::string score_before = Read_File(score);
  Write_File(Path("notes.txt"), "my notes");
  const std::string shared = Path("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::filesystem::create_symlink(Path("notes.txt"), shared + "/dump.bin");
  std::filesystem::create_symlink(score, Path("score.bin"));
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::lchown((shared + "/dump.bin").c_str(), 65534, 65534), 0);
  }
  const struct {
    std::string path, reason;
    bool needs_root;
  } cases[] = {
      {shared + "/dump.bin", "(keine Berechtigung)", true},
      {Path("score.bin"), "(keine gewöhnliche Datei)", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    if (k.needs_root && !as_root) continue;
    Fake_Window fw;
    Context cc = With(fw);
    EXPECT_EQ(Save_Data_File(cc, k.path, 0, 16), 0);
    ASSERT_EQ(fw.boxes.size(), 1u);
    EXPECT_NE(fw.boxes[0].text.find(k.reason), std::string::npos) << fw.boxes[0].text;
    EXPECT_EQ(fw.status_history.back(), "Datei nicht gespeichert!");
  }
  EXPECT_EQ(Read_File(Path("notes.txt")), "my notes");
  EXPECT_EQ(Read_File(score), score_before);
}

// A save in place that fails after it began to overwrite the old contents
// (the device reports an error at the flush) does not tell the user that
// the file stayed as it was; one that fails before does.
TEST_F(Image_Writer, AFileLeftHalfWrittenIsNotCalledUnchanged) {
  Fill_Pattern();
  const std::string old(5000, 'o');
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a file with a second name, written in place" : "renamed in place");
    Write_File(Path("fw.bin"), old);
    std::filesystem::remove(Path("second.bin"));
    if (linked) {
      ASSERT_EQ(::link(Path("fw.bin").c_str(), Path("second.bin").c_str()), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
      if (!Make_Syscalls_Fail({{__NR_fsync, EIO}})) ::_exit(77);
      const std::string said =
          linked ? " Die vorhandene Datei dieses Namens wurde dabei teilweise überschrieben und "
                   "ist unbrauchbar."
                 : " Eine vorhandene Datei dieses Namens bleibt unverändert.";
      const int result = Save_Data_File(c, Path("fw.bin"), 0, 6000);
      ::_exit(result == 0 && w.boxes.size() == 1 &&
                      w.boxes[0].text == "Die Datei '" + Path("fw.bin") +
                                             "' konnte nicht gespeichert werden "
                                             "(Ein-/Ausgabefehler des Datenträgers)." +
                                             said
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (!linked) {
      EXPECT_EQ(Read_File(Path("fw.bin")), old);
    }
  }
}

TEST_F(Image_Writer, ReplacingKeepsPermissionsAndLinks) {
  Write_File(Path("real.bin"), "old");
  ASSERT_EQ(::chmod(Path("real.bin").c_str(), 0640), 0);
  std::filesystem::create_symlink(Path("real.bin"), Path("link.bin"));
  ASSERT_EQ(Save_Data_File(c, Path("link.bin"), 0, 32), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.bin")));
  EXPECT_EQ(std::filesystem::file_size(Path("real.bin")), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(Path("real.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A long save lets the window process its messages a few dozen times a
// second, not once per byte.
TEST_F(Image_Writer, LongSaveStaysResponsive) {
  Ticking_Clock ticking(0.001);
  Context cc = With(ticking);
  ASSERT_EQ(Save_Data_File(cc, Path("all.hex"), 0, 0x100000), 1);
  EXPECT_GE(w.events_processed, 1);
  EXPECT_LE(w.events_processed, 0x100000 / 1000);
  // The progress bar moves on between them.
  ASSERT_GE(w.progress_history.size(), 3u);
  EXPECT_GT(w.progress_history[w.progress_history.size() - 2], 0);
}

// A message names the file as text: bytes that are not UTF-8 show as U+FFFD.
TEST_F(Image_Writer, MessageShowsANameThatIsNotUtf8AsText) {
  const struct {
    std::string path, shown;
    std::int32_t start, length;
  } cases[] = {
      {Path("fehlt\xE4/out.hex"), Path("fehlt\xEF\xBF\xBD/out.hex"), 0, 16},
      {Path("ziel\xE4.hex"), Path("ziel\xEF\xBF\xBD.hex"), -16, 32},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.shown);
    Fake_Window fw;
    Context cc = With(fw);
    EXPECT_EQ(Save_Data_File(cc, k.path, k.start, k.length), 0);
    ASSERT_EQ(fw.boxes.size(), 1u);
    EXPECT_NE(fw.boxes[0].text.find("'" + k.shown + "'"), std::string::npos) << fw.boxes[0].text;
  }
}
