// boardsim: serves a simulated board on a pseudo-terminal in real time, so
// that the real program (or a test, or the link benchmark) can talk to it
// through the ordinary serial-port layer.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "core/text.h"
#include "sim/board.h"
#include "sim/options.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_stats = 0;

void On_Stop(int) { g_stop = 1; }
void On_Stats(int) { g_stats = 1; }

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// A memory kept in a file: read at the start, every change written through
// at once, so the file can be compared at any moment.
class Memory_File {
 public:
  bool Open(const std::string& path, std::vector<std::uint8_t>& memory) {
    if (path.empty()) return true;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    std::size_t have = 0;
    while (have < memory.size()) {
      const ssize_t n =
          ::pread(fd_, memory.data() + have, memory.size() - have, static_cast<off_t>(have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    // The part the file did not hold is blank; the file gets it too.
    std::fill(memory.begin() + static_cast<std::ptrdiff_t>(have), memory.end(), 0xFF);
    return Write(memory, static_cast<std::int64_t>(have),
                 static_cast<std::int64_t>(memory.size() - have));
  }
  bool Write(const std::vector<std::uint8_t>& memory, std::int64_t address, std::int64_t count) {
    if (fd_ < 0) return true;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(count)) {
      const ssize_t n =
          ::pwrite(fd_, memory.data() + address + done, static_cast<std::size_t>(count) - done,
                   static_cast<off_t>(address + static_cast<std::int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  ~Memory_File() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

double Speed_Of(speed_t s) {
  struct Entry {
    speed_t code;
    double baud;
  };
  static const Entry Speeds[] = {
      {B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},
      {B150, 150},       {B200, 200},       {B300, 300},         {B600, 600},
      {B1200, 1200},     {B1800, 1800},     {B2400, 2400},       {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},     {B57600, 57600},
      {B115200, 115200}, {B230400, 230400}, {B460800, 460800},   {B500000, 500000},
      {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000},
  };
  for (const auto& e : Speeds) {
    if (e.code == s) return e.baud;
  }
  return -1;
}

void Print_Stats(const sim::Board& board) {
  const sim::Board_Stats& s = board.Stats();
  std::printf(
      "stats rx_bytes=%llu tx_bytes=%llu rx_wire=%.6f tx_wire=%.6f program=%.6f busy=%.6f "
      "blocks_written=%llu blocks_read=%llu out_of_range=%llu garbled=%llu\n",
      static_cast<unsigned long long>(s.rx_bytes), static_cast<unsigned long long>(s.tx_bytes),
      s.rx_wire, s.tx_wire, s.program, s.busy, static_cast<unsigned long long>(s.blocks_written),
      static_cast<unsigned long long>(s.blocks_read),
      static_cast<unsigned long long>(s.out_of_range), static_cast<unsigned long long>(s.garbled));
  std::fflush(stdout);
}

// When the bytes that have reached the host's side should be handed over:
// at the end of a burst, or after the hold-back time, whichever is first.
double Delivery_Time(const sim::Board& board, double chunk) {
  const auto& out = board.Pending_Output();
  if (out.empty()) return std::numeric_limits<double>::infinity();
  const double first = out.front().time;
  if (chunk <= 0) return first;
  const double gap = board.Byte_Time() * 1.5 + 1e-6;
  double last = first;
  for (const auto& b : out) {
    if (b.time - last > gap || b.time > first + chunk) break;
    last = b.time;
  }
  return std::min(last, first + chunk);
}

void Log(bool quiet, const std::string& text) {
  if (!quiet) std::fprintf(stderr, "boardsim: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const sim::Parsed_Options parsed =
      sim::Parse_Options(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::fputs(sim::Usage().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "boardsim: %s\n\n%s", parsed.error.c_str(), sim::Usage().c_str());
    return 2;
  }
  const sim::Server_Options& so = parsed.server;

  sim::Board board(parsed.board);
  Memory_File flash_file, eeprom_file;
  if (!flash_file.Open(so.flash_file, board.Flash()) ||
      !eeprom_file.Open(so.eeprom_file, board.Eeprom())) {
    std::fprintf(stderr, "boardsim: cannot use the memory files: %s\n", std::strerror(errno));
    return 1;
  }
  bool write_failed = false;
  board.on_memory = [&](sim::Memory m, std::int64_t address, std::int64_t count) {
    auto& file = m == sim::Memory::Flash ? flash_file : eeprom_file;
    auto& mem = m == sim::Memory::Flash ? board.Flash() : board.Eeprom();
    if (!file.Write(mem, address, count) && !write_failed) {
      write_failed = true;
      Log(false, std::string("cannot write a memory file: ") + std::strerror(errno));
    }
  };
  board.on_display = [&](const std::string& text) {
    std::string shown;
    for (char ch : text) shown.push_back(static_cast<unsigned char>(ch) < 0x20 ? '.' : ch);
    Log(so.quiet, "display \"" + Cp1252_To_Utf8(shown) + "\"");
  };
  board.on_state = [&](sim::State s) { Log(so.quiet, std::string("board ") + sim::State_Name(s)); };

  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "boardsim: openpty: %s\n", std::strerror(errno));
    return 1;
  }
  // The slave stays open here too, so the host may close and reopen it; and
  // it starts raw, so the line discipline neither echoes nor translates.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  struct sigaction sa {};
  sa.sa_handler = On_Stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = On_Stats;
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The line is emulated in real time: wake up when a byte is due, not up to
  // 50 microseconds later as the default timer slack allows.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  std::printf("%s\n", name);
  std::fflush(stdout);

  const double t0 = Now();
  auto now = [&] { return Now() - t0; };
  double baud = so.baud >= 0 ? so.baud : 9600;
  board.Set_Baud(baud, 0.0);

  std::string out;  // handed over by the board, not yet taken by the pty
  constexpr std::size_t Max_Held = 1 << 16;
  std::vector<std::uint8_t> buf(4096);
  bool gone = false;
  // Follows the speed the host has set on the pseudo-terminal.
  auto follow_baud = [&](double t) {
    if (so.baud >= 0) return;
    termios cur{};
    if (tcgetattr(slave, &cur) != 0) return;
    const double b = Speed_Of(cfgetospeed(&cur));
    if (b > 0 && b != baud) {
      baud = b;
      board.Set_Baud(baud, t);
    }
  };
  while (!g_stop) {
    const double t = now();
    follow_baud(t);
    board.Advance(t);
    if (t >= Delivery_Time(board, so.chunk)) board.Take_Output(t, out);
    if (board.Vanished()) {
      gone = true;
      break;
    }
    if (!out.empty()) {
      const ssize_t n = ::write(master, out.data(), out.size());
      if (n > 0) out.erase(0, static_cast<std::size_t>(n));
      // Nobody reads: a real line loses what the receiver cannot take.
      if (out.size() > Max_Held) out.erase(0, out.size() - Max_Held);
    }
    if (g_stats) {
      g_stats = 0;
      Print_Stats(board);
    }
    if (so.max_runtime > 0 && t >= so.max_runtime) break;

    double wake = std::min({Delivery_Time(board, so.chunk), board.Next_Timer(), t + 0.05});
    if (so.max_runtime > 0) wake = std::min(wake, so.max_runtime);
    double wait = std::max(0.0, wake - now());
    if (!out.empty()) wait = std::min(wait, 0.001);
    pollfd pfd{master, POLLIN, 0};
    timespec ts{static_cast<time_t>(wait),
                static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
    const int r = ppoll(&pfd, 1, &ts, nullptr);
    if (r > 0 && (pfd.revents & POLLIN)) {
      const ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) {
        // The host sets the speed before it sends: take the speed first.
        const double at = now();
        follow_baud(at);
        board.Host_Bytes(buf.data(), static_cast<std::size_t>(n), at);
      }
    }
  }

  if (gone) Log(so.quiet, "the adapter is pulled");
  ::close(master);
  ::close(slave);
  Print_Stats(board);
  return 0;
}
