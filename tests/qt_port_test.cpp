// Qt_Serial_Port on a pseudo-terminal: the test holds the master side and
// plays the board.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "adapter/qt_serial_port.h"

namespace {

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

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave, name, nullptr, nullptr), 0);
    slave_path_ = name;
    // The test's own descriptor of the slave is not needed: the port opens
    // the device by its path.
    ::close(slave);
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
  }
  void TearDown() override {
    port_.Close_Port();
    if (master_ >= 0) ::close(master_);
  }

  // What the board received, up to want bytes or until a second has passed.
  std::string Board_Reads(std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      port_.Wait_Readable(20);
      got += port_.Read_Text();
    }
    return got;
  }

  int master_ = -1;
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
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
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
