// The whole program, unattended, against the simulated board on a
// pseudo-terminal: `dare -FLASH00 -FILE "<image>" -PROG -END` on Qt's
// offscreen platform, `boardsim` keeping the board's flash in a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "by_id_port.h"
#include "fake_window.h"
#include "hex_image.h"
#include "mainwindow/file_choice.h"
#include "settings/settings_store.h"
#include "temp_dir.h"
#include "test_files.h"

namespace fs = std::filesystem;
using Wall = std::chrono::steady_clock;

namespace {

constexpr std::size_t Flash_Size = 131072;
constexpr std::size_t Block_Size = 256;

// A child process that is killed when the test lets go of it, whatever
// happened in between.
class Child {
 public:
  // Starts argv[0] with the arguments; with capture, its standard output
  // can be read line by line.
  Child(const std::vector<std::string>& argv, bool capture) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (capture && ::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (capture) ::dup2(fds[1], STDOUT_FILENO);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (capture) {
      ::close(fds[1]);
      out_ = fds[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }

  // The first line of its output, or nothing within the time.
  std::optional<std::string> Read_Line(double seconds) {
    std::string line;
    const auto until = Wall::now() + std::chrono::duration<double>(seconds);
    while (Wall::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char ch;
      if (::read(out_, &ch, 1) != 1) return std::nullopt;
      if (ch == '\n') return line;
      line.push_back(ch);
    }
    return std::nullopt;
  }

  // Whether it has ended; its exit status when it has.
  bool Ended(int* status = nullptr) {
    if (pid_ <= 0) return true;  // it never started
    if (exited_) {
      if (status) *status = status_;
      return true;
    }
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) exited_ = true;
    if (exited_ && status) *status = status_;
    return exited_;
  }

  bool Wait_End(double seconds, int* status) {
    const auto until = Wall::now() + std::chrono::duration<double>(seconds);
    while (Wall::now() < until) {
      if (Ended(status)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Ended(status);
  }

  // Whether it has the named file open.
  bool Holds_Open(const std::string& path) const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::error_code ec2;
      if (fs::read_symlink(e.path(), ec2) == path) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// An image of its own, unlike the sample: 64 bytes of 0xA5 from address 0.
std::string Other_Image() {
  std::string text;
  for (unsigned a = 0; a < 64; a += 16) {
    unsigned sum = 16 + (a >> 8) + (a & 0xFF);
    char head[16];
    std::snprintf(head, sizeof head, ":10%04X00", a);
    text += head;
    for (int i = 0; i < 16; ++i) {
      text += "A5";
      sum += 0xA5;
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += tail;
  }
  return text + ":00000001FF\r\n";
}

template <typename Pred>
bool Within(double seconds, Pred pred) {
  const auto until = Wall::now() + std::chrono::duration<double>(seconds);
  while (Wall::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class Unattended : public ::testing::Test {
 public:
  Unattended() {
    prog = dir + "/prog";
    fs::create_directories(prog);
    fs::copy_file(DARE_PATH, prog + "/dare");
    fs::permissions(prog + "/dare", fs::perms::owner_all, fs::perm_options::add);
    image = prog + "/ATmega128_Beispiel.hex";
    Write_File(image, Read_File(Source_Path("samples/firmware/ATmega128_Beispiel.hex")));
    expected = Hex_Image(Read_File(image), Flash_Size);
    flash = dir + "/flash.bin";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ~Unattended() override {
    // The board writes its flash file into the folder until it ends.
    board.reset();
  }

  // Starts the simulated board of the sample type; its pseudo-terminal
  // becomes the stored port of the program directory.
  void Start_Board(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {BOARDSIM_PATH,
                                     "--flash",
                                     flash,
                                     "--flash-size",
                                     std::to_string(Flash_Size),
                                     "--block-size",
                                     std::to_string(Block_Size),
                                     "--program-time",
                                     "0.002",
                                     "--quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    board = std::make_unique<Child>(argv, true);
    const auto line = board->Read_Line(10.0);
    ASSERT_TRUE(line.has_value()) << "boardsim printed no port";
    pty = *line;

    const std::string ini = prog + "/boot.ini";
    Write_File(ini, Read_File(Source_Path("samples/boot.ini")));
    Fake_Window w;
    Write_Ini(w, ini, "COM", "comport", pty);
    Write_Ini(w, ini, "PATH", "zielfile", Zielfile_Value(image));
    Write_Ini(w, ini, "FLASH", "last_type", "0");
    ASSERT_TRUE(w.boxes.empty());
  }

  std::unique_ptr<Child> Start_Program(const std::string& file = "") {
    return std::make_unique<Child>(
        std::vector<std::string>{prog + "/dare", "-FLASH00", "-FILE", file.empty() ? image : file,
                                 "-PROG", "-END"},
        false);
  }

  // Without -FILE: the program writes the target file it restores from
  // boot.ini.
  std::unique_ptr<Child> Start_Program_With_Stored_File() {
    return std::make_unique<Child>(
        std::vector<std::string>{prog + "/dare", "-FLASH00", "-PROG", "-END"}, false);
  }

  // The program must end by itself with status 0, the board holding the
  // sample image.
  void Expect_Ended_With_The_Image(Child& program) {
    int status = 0;
    ASSERT_TRUE(program.Wait_End(60.0, &status)) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto written = Flash();
    EXPECT_TRUE(written == expected) << (written == Hex_Image(Other_Image(), Flash_Size)
                                             ? "the board holds the other file's image"
                                             : "the board does not hold the image");
  }

  // Starts the board and the program, which must write the sample image and
  // end by itself.
  void Expect_Written_And_Ended() {
    Start_Board();
    Expect_Ended_With_The_Image(*Start_Program());
  }

  std::vector<std::uint8_t> Flash() const {
    const std::string bytes = Read_File(flash);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }

  // The expected flash with only the first n blocks that hold data.
  std::vector<std::uint8_t> First_Blocks(std::size_t n) const {
    std::vector<std::uint8_t> out(Flash_Size, 0xFF);
    for (std::size_t a = 0; a < Flash_Size && n > 0; a += Block_Size) {
      const auto first = expected.begin() + static_cast<long>(a);
      if (std::all_of(first, first + Block_Size, [](std::uint8_t b) { return b == 0xFF; }))
        continue;
      std::copy_n(first, Block_Size, out.begin() + static_cast<long>(a));
      --n;
    }
    return out;
  }

  // No "-" in the name: a path holding "-END" or "-PROG" would count as
  // that switch.
  Temp_Dir tmp{"ost_e2e_"};
  std::string dir = tmp.path;
  std::string prog, image, flash, pty;
  std::vector<std::uint8_t> expected;
  std::unique_ptr<Child> board;
};

TEST_F(Unattended, TheProgramWritesTheBoardAndEnds) { Expect_Written_And_Ended(); }

// A name on Linux is the bytes the file system holds: "fw\xE4.hex" (Latin-1)
// and "fw\xC3\xA4.hex" (UTF-8) are two files that show alike.
TEST_F(Unattended, TheFileNamedIsTheFileWrittenWhateverBytesItsNameHolds) {
  const std::string latin1 = prog + "/fw\xE4.hex";
  const std::string utf8 = prog + "/fw\xC3\xA4.hex";
  const auto other = Hex_Image(Other_Image(), Flash_Size);
  ASSERT_TRUE(other != expected);
  for (const bool both : {true, false}) {
    SCOPED_TRACE(both ? "beside a file whose name is the same text in UTF-8" : "alone");
    Write_File(latin1, Read_File(image));
    if (both) {
      Write_File(utf8, Other_Image());
    } else {
      fs::remove(utf8);
    }
    Start_Board();
    Expect_Ended_With_The_Image(*Start_Program(latin1));
    board.reset();
    fs::remove(flash);
  }
}

// The target file chosen last, stored in boot.ini, is the one written at the
// next start, however long its path: in plain UTF-8, and in the escaped form
// that names whose bytes are not UTF-8 take (three characters a byte).
TEST_F(Unattended, AStoredTargetIsTheFileWrittenAtTheNextStartWhateverItsLength) {
  const std::string deep = prog +
                           "/Kunden/Müller Steuerungstechnik GmbH/Baureihe 2026-12/"
                           "Firmware-Freigaben/Steuerung Typ 4711 Rev C";
  fs::create_directories(deep);
  const std::string utf8 = deep + "/Freigabe 2026-12-01 Kunde Müller fw.hex";
  const std::string latin1 = deep + "/Freigabe 2026-12-01 Kunde M\xFCller fw.hex";
  for (const std::string& file : {utf8, latin1}) {
    SCOPED_TRACE(file);
    Write_File(file, Read_File(image));
    Start_Board();
    Fake_Window w;
    const std::string ini = prog + "/boot.ini";
    Write_Ini(w, ini, "MISC", "save_ziel", "1");
    Write_Ini(w, ini, "PATH", "zielfile", Zielfile_Value(file));
    ASSERT_TRUE(w.boxes.empty());
    ASSERT_GT(Read_Ini_Whole(w, ini, "PATH", "zielfile").size(), 150u);

    Expect_Ended_With_The_Image(*Start_Program_With_Stored_File());
    board.reset();
    fs::remove(flash);
    fs::remove(file);
  }
}

// Stable port names under /dev/serial/by-id/ run past a hundred characters:
// the stored name, here a link of that form to the board's terminal, is the
// port written through, and it stays stored.
TEST_F(Unattended, AStoredPortIsUsedAndKeptWhateverItsLength) {
  Start_Board();
  const std::string by_id = dir + "/serial/by-id";
  fs::create_directories(by_id);
  const std::string link = By_Id_Port_Name(117, by_id);
  // Longer where the temporary folder's name leaves no room for 117.
  ASSERT_GE(link.size(), 117u);
  fs::create_symlink(pty, link);
  const std::string ini = prog + "/boot.ini";
  Fake_Window w;
  Write_Ini(w, ini, "COM", "comport", link);

  Expect_Ended_With_The_Image(*Start_Program());
  EXPECT_EQ(Read_Ini_Whole(w, ini, "COM", "comport"), link);
  EXPECT_TRUE(w.boxes.empty());
}

// The program folder's name is bytes too: boot.ini is found in it however
// they decode.
TEST_F(Unattended, AProgramFolderWhoseNameIsNotUtf8HoldsItsBootIni) {
  const std::string moved = dir + "/prog\xE4";
  fs::rename(prog, moved);
  prog = moved;
  image = prog + "/ATmega128_Beispiel.hex";
  Expect_Written_And_Ended();
}

TEST_F(Unattended, ABoardThatStopsAnsweringLeavesTheProgramOpenAndTheFirstBlocksWritten) {
  constexpr std::size_t Answered = 3;
  Start_Board({"--stop-after-blocks", std::to_string(Answered)});
  const auto written = First_Blocks(Answered);
  auto program = Start_Program();

  ASSERT_TRUE(Within(30.0, [&] { return Flash() == written; })) << "the first blocks never arrived";
  // The block after them waits 10 s for its prompt; then the job gives the
  // port up. Under -END a program that took that for success would end
  // right there.
  ASSERT_TRUE(Within(20.0, [&] { return !program->Holds_Open(pty) || program->Ended(); }))
      << "the program never gave up the port";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(program->Ended()) << "the program ended after a failed write";
  EXPECT_EQ(Flash(), written);
}

}  // namespace
