// Qt_Serial_Port on a pseudo-terminal: the test holds the master side and
// plays the board.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "adapter/qt/receive_buffer.h"
#include "adapter/qt/serial_port.h"

namespace {

// How long a test waits for bytes that are on their way before it gives up:
// what no working port needs, however busy the machine. Every wait ends as
// soon as they are there.
constexpr std::chrono::seconds Arrival_Limit(30);

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "qt_port_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

std::string All_Bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// A board's log: numbered lines of 11 bytes, so that no stretch of it
// repeats and a piece cut out of the middle is noticed.
std::string Log_Lines(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 11);
  char line[32];
  for (unsigned n = 0; s.size() < bytes; ++n) {
    std::snprintf(line, sizeof line, "t=%07u\r\n", n % 10000000);
    s += line;
  }
  s.resize(bytes);
  return s;
}

// The board sends from a thread of its own, in pieces, while the host takes
// the bytes in. It gives up when nobody takes them for a few seconds, so
// that a failing host does not hang the test.
class Board_Sender {
 public:
  Board_Sender(int master, std::string bytes, std::size_t piece)
      : thread_([this, master, bytes = std::move(bytes), piece] {
          // Never blocked inside a write: the time limit must hold.
          const int flags = ::fcntl(master, F_GETFL);
          ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
          std::size_t sent = 0;
          auto idle_since = std::chrono::steady_clock::now();
          while (sent < bytes.size() &&
                 std::chrono::steady_clock::now() - idle_since < Arrival_Limit) {
            pollfd p{master, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n =
                ::write(master, bytes.data() + sent, std::min(piece, bytes.size() - sent));
            if (n <= 0) continue;
            sent += static_cast<std::size_t>(n);
            idle_since = std::chrono::steady_clock::now();
          }
          ::fcntl(master, F_SETFL, flags);
          done_ = true;
        }) {}
  ~Board_Sender() { thread_.join(); }
  bool Done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    char name[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_path_ = name;
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
  }
  void TearDown() override {
    port_.Close_Port();
    if (master_ >= 0) ::close(master_);
    // The port opens the device by its path and does not need this one. It
    // keeps the terminal's number taken until the port has let go of its
    // lock file, which is named after that number: freed any earlier, as
    // when a test pulls the board away, a test in another process may be
    // handed the same number and find the port still locked.
    ::close(slave_);
  }

  // What the board received, up to want bytes or until Arrival_Limit has
  // passed.
  std::string Board_Reads(std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + Arrival_Limit;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  void Board_Sends(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the host collected through the port's own waiting call.
  std::string Host_Reads(std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + Arrival_Limit;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      port_.Wait_Readable(20);
      got += port_.Read_Text();
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  Qt_Serial_Port port_;
};

TEST_F(Pty, CarriesEveryByteValueBothWays) {
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  EXPECT_TRUE(port_.Port_Is_Open());
  EXPECT_TRUE(port_.Apply_Settings("19200,n,8,1"));

  // Host to board: all 256 values, CR, LF and NUL untranslated, and no
  // event loop needed for them to leave.
  const std::string all = All_Bytes();
  port_.Write_Raw(all);
  EXPECT_EQ(Board_Reads(all.size()), all);

  // Board to host, read piecewise with Read_Bytes.
  Board_Sends("\r\n>" + all);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + Arrival_Limit;
  while (got.size() < all.size() + 3 && std::chrono::steady_clock::now() < end) {
    port_.Wait_Readable(20);
    const std::size_t n = std::min<std::size_t>(port_.Bytes_Waiting(), 7);
    std::uint8_t buf[7];
    const std::size_t r = port_.Read_Bytes(buf, n);
    got.append(reinterpret_cast<char*>(buf), r);
  }
  EXPECT_EQ(got, "\r\n>" + all);
  EXPECT_EQ(port_.Bytes_Waiting(), 0u);
}

TEST_F(Pty, LongWriteGoesOutWhileTheBoardReads) {
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  ASSERT_TRUE(port_.Apply_Settings("115200,n,8,1"));
  // More than the terminal's buffer holds: the write waits for the reader.
  std::string block;
  for (int i = 0; i < 40000; ++i) block.push_back(static_cast<char>(i * 7));
  std::string received;
  std::thread board([&] { received = Board_Reads(block.size()); });
  port_.Write_Raw(block);
  board.join();
  EXPECT_EQ(received, block);
}

TEST_F(Pty, SettingsAndLines) {
  // Without an open port nothing applies.
  EXPECT_FALSE(port_.Apply_Settings("19200,n,8,1"));
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  EXPECT_FALSE(port_.Apply_Settings("abc"));
  EXPECT_FALSE(port_.Apply_Settings(""));
  // 7812 baud is no standard rate: the 68HC11 bootstrap speed.
  for (const char* s : {"19200,n,8,1", "57600,N,8,1", "7812,N,8,1"}) {
    EXPECT_TRUE(port_.Apply_Settings(s)) << s;
  }
  // A pseudo-terminal always carries 8 bits without parity and refuses
  // anything else; the refusal is a result, not a failure of the port.
  port_.Apply_Settings("9600,e,7,2");
  port_.Baud_Rate(1200);
  port_.Baud_Rate(-1);
  // A pseudo-terminal has no modem lines: the calls are harmless and the
  // push-button input reads inactive.
  port_.Mode_Line(true);
  port_.Reset_Line(true);
  port_.Mode_Line(false);
  port_.Reset_Line(false);
  EXPECT_FALSE(port_.Switch_Input());
  // The port still carries data afterwards.
  port_.Write_Text("boot");
  EXPECT_EQ(Board_Reads(4), "boot");
  Board_Sends("BL_x");
  EXPECT_EQ(Host_Reads(4), "BL_x");
}

TEST_F(Pty, VanishedDeviceEndsInTimeOutsNotInACrash) {
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  ASSERT_TRUE(port_.Apply_Settings("19200,n,8,1"));
  Board_Sends("ab");
  EXPECT_EQ(Host_Reads(2), "ab");

  ::close(master_);
  master_ = -1;
  // With or without the event loop running in between.
  QCoreApplication::processEvents();
  for (int i = 0; i < 3; ++i) {
    port_.Wait_Readable(10);
    EXPECT_EQ(port_.Bytes_Waiting(), 0u);
    std::uint8_t buf[4];
    EXPECT_EQ(port_.Read_Bytes(buf, sizeof buf), 0u);
    EXPECT_EQ(port_.Read_Text(), "");
    port_.Write_Raw(std::string("f\0\0\1\0", 5));
    port_.Reset_Line(true);
    EXPECT_FALSE(port_.Switch_Input());
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(port_.Vanished());
  EXPECT_TRUE(port_.Port_Is_Open());
  port_.Close_Port();
  EXPECT_FALSE(port_.Port_Is_Open());
  EXPECT_FALSE(port_.Vanished());
}

TEST_F(Pty, ReopensAndCloses) {
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  // Opening again closes first.
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  port_.Close_Port();
  EXPECT_FALSE(port_.Port_Is_Open());
  port_.Close_Port();
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  Board_Sends("x");
  EXPECT_EQ(Host_Reads(1), "x");
}

TEST_F(Pty, NamesThatAreNoPortDoNotOpen) {
  for (const std::string& name :
       {std::string("aus"), std::string(""), std::string("/dev/does-not-exist"),
        std::string("ttyNOPE99"), std::string("/dev/null"), std::string("/etc/passwd"),
        std::string("/dev/tty"), slave_path_ + std::string(1, '\0')}) {
    EXPECT_FALSE(port_.Open_Port(name)) << name;
    EXPECT_FALSE(port_.Port_Is_Open());
  }
  // Nothing open: reads find nothing, writes go nowhere, waits still idle.
  port_.Write_Text("x");
  EXPECT_EQ(port_.Bytes_Waiting(), 0u);
  port_.Wait_Readable(1);
  EXPECT_FALSE(port_.Switch_Input());
}

// Nobody reads while the board talks, as in the idle window after a failed
// bootloader start or a write: the port keeps the newest bytes up to its
// limit, in order, whether the event loop or a wait loop takes them in.
TEST_F(Pty, KeepsOnlyTheNewestBytesWhileNobodyReads) {
  struct Case {
    const char* name;
    bool event_loop;
    std::size_t piece;
  };
  const std::size_t limit = Qt_Serial_Port::Receive_Limit;
  const std::string log = Log_Lines(limit + limit / 2 + 5);
  for (const Case& k :
       {Case{"event loop, log lines", true, 11}, Case{"event loop, large pieces", true, 4093},
        Case{"wait loop, large pieces", false, 4093}}) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(port_.Open_Port(slave_path_));
    ASSERT_TRUE(port_.Apply_Settings("115200,n,8,1"));
    std::size_t most = 0;
    {
      Board_Sender board(master_, log, k.piece);
      while (!board.Done()) {
        if (k.event_loop) {
          QCoreApplication::processEvents();
        } else {
          port_.Wait_Readable(5);
        }
        most = std::max(most, port_.Bytes_Waiting());
      }
    }
    EXPECT_LE(most, limit);
    // The board has sent more than the limit, and only the last bytes can
    // still be on their way: what waits is the newest part of the log, and
    // what comes after it follows on without a gap.
    std::string got = port_.Read_Text();
    EXPECT_EQ(got.size(), limit);
    const auto end = std::chrono::steady_clock::now() + Arrival_Limit;
    while (got.size() < log.size() && !log.ends_with(got) &&
           std::chrono::steady_clock::now() < end) {
      port_.Wait_Readable(20);
      got += port_.Read_Text();
    }
    ASSERT_LE(got.size(), log.size());
    EXPECT_TRUE(log.ends_with(got)) << got.substr(0, 40);
    port_.Close_Port();
  }
}

// The bound never cuts an answer: stale input beyond the limit is dropped
// before the command, and then the largest answer an operation waits for
// (a block the size of the image buffer, its one-wire echo and the three
// bytes after it) arrives whole while the wait loop counts it.
TEST_F(Pty, TheLargestAnswerArrivesWhole) {
  ASSERT_TRUE(port_.Open_Port(slave_path_));
  ASSERT_TRUE(port_.Apply_Settings("115200,n,8,1"));
  const std::string log = Log_Lines(Qt_Serial_Port::Receive_Limit + 1000);
  {
    Board_Sender board(master_, log, 4096);
    while (!board.Done()) QCoreApplication::processEvents();
  }
  // Dropped up to the log's last line, late bytes included.
  std::string seen;
  const auto drained = std::chrono::steady_clock::now() + Arrival_Limit;
  while (!seen.ends_with(log.substr(log.size() - 22)) &&
         std::chrono::steady_clock::now() < drained) {
    port_.Wait_Readable(10);
    seen += port_.Read_Text();
    if (seen.size() > 22) seen.erase(0, seen.size() - 22);
  }
  ASSERT_EQ(seen, log.substr(log.size() - 22));

  std::string answer(Image_Buffer_Size + 5 + 3, '\0');
  std::mt19937 random(7);
  for (char& b : answer) b = static_cast<char>(random());
  std::string got(answer.size(), '\0');
  {
    Board_Sender board(master_, answer, 1000);
    const auto end = std::chrono::steady_clock::now() + Arrival_Limit;
    while (port_.Bytes_Waiting() < answer.size() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      port_.Wait_Readable(5);
    }
  }
  ASSERT_EQ(port_.Bytes_Waiting(), answer.size());
  EXPECT_EQ(port_.Read_Bytes(reinterpret_cast<std::uint8_t*>(got.data()), got.size()),
            answer.size());
  EXPECT_TRUE(got == answer);
  EXPECT_EQ(port_.Bytes_Waiting(), 0u);
}

// The buffer against a plain model: a string that keeps its last limit
// bytes. Random pieces, smaller and larger than the limit, and random reads
// make the ring wrap at every possible place.
TEST(ReceiveBuffer, KeepsTheNewestBytesInOrderWithinItsLimit) {
  std::mt19937 random(20240229);
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{10007}}) {
    SCOPED_TRACE(limit);
    Receive_Buffer buffer(limit);
    std::string model;
    unsigned next = 0;
    for (int step = 0; step < 3000; ++step) {
      if (random() % 3 != 0) {
        const std::size_t n = random() % (limit * 2 + 3);
        std::string piece;
        for (std::size_t i = 0; i < n; ++i) piece.push_back(static_cast<char>(next++ * 37 % 251));
        buffer.Append(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        model += piece;
        if (model.size() > limit) model.erase(0, model.size() - limit);
      } else {
        std::string out(random() % (limit + 2), '\0');
        const std::size_t got =
            buffer.Take(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
        ASSERT_EQ(got, std::min(out.size(), model.size()));
        ASSERT_EQ(out.substr(0, got), model.substr(0, got)) << "step " << step;
        model.erase(0, got);
      }
      ASSERT_EQ(buffer.Size(), model.size()) << "step " << step;
      ASSERT_LE(buffer.Capacity(), limit);
    }
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Capacity(), 0u);
  }
}

TEST(QtPortList, NamesAreDevicePathsAndIndicesAreBounded) {
  App();
  Qt_Serial_Port port;
  const int n = port.Port_Count();
  ASSERT_GE(n, 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(port.Port_Name(i).rfind("/dev/", 0), 0u);
  EXPECT_EQ(port.Port_Name(-1), "");
  EXPECT_EQ(port.Port_Name(n), "");
  EXPECT_EQ(port.Port_Name(1 << 30), "");
}

}  // namespace
