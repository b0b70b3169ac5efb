// Memory of the program while its port stays open and nobody reads it, the
// board's firmware printing a log line all the while. Two idle states, each
// reached through the real operations on the real serial-port layer over a
// pseudo-terminal whose other side this benchmark plays:
//
//   failed-start  the firmware logs from the start and never answers the
//                 wake-up words: the bootloader start fails ("Initalisierung
//                 Bootlader fehlgeschlagen!") and the port stays open;
//   after-write   a bootloader takes a small image, then "r" restarts the
//                 firmware, which logs: a successful write without -END.
//
// Then the event loop runs as in the idle window for the given time, and the
// process's resident memory and the port's waiting bytes are printed at
// intervals. Two rates: "log", one 11-byte line every millisecond (115200
// baud's worth), and "flood", 11-byte writes as fast as the terminal takes
// them. Each state and rate runs in a process of its own. A benchmark, not a
// test: it prints figures and takes real time.
//
//   idle_port_bench [--seconds N] [--every N] [--state failed-start|after-write|both]
//                   [--rate log|flood|both]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter/qt/serial_port.h"
#include "bootloader/link/avr.h"
#include "core/clock.h"
#include "headless.h"
#include "temp_dir.h"

namespace {

constexpr long Block = 128;
constexpr long Image_Size = 16 * Block;
constexpr std::size_t Line_Length = 11;

enum class State { Failed_Start, After_Write };
enum class Rate { Log, Flood };

const char* Name(State s) { return s == State::Failed_Start ? "failed-start" : "after-write"; }
const char* Name(Rate r) { return r == Rate::Log ? "log" : "flood"; }

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double Resident_MB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// The idle window passes events; so does the bench while an operation runs.
class Event_Window : public Null_Window {
 public:
  void Process_Events() override { QCoreApplication::processEvents(); }
};

// The board on the master side of the pseudo-terminal.
class Board {
 public:
  Board(int master, State state, Rate rate)
      : master_(master), rate_(rate), logging_(state == State::Failed_Start) {}
  ~Board() { Stop(); }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Logging() const { return logging_; }
  long long Sent() const { return sent_; }

 private:
  void Run() {
    double next = Now();
    unsigned long long line = 0;
    while (!stop_) {
      Take_Input();
      if (!logging_) {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 5);
        continue;
      }
      if (rate_ == Rate::Log) {
        next += 0.001;
        const double wait = next - Now();
        if (wait > 0) {
          const timespec ts{0, static_cast<long>(wait * 1e9)};
          nanosleep(&ts, nullptr);
        }
      }
      // No "\r\n>" and no "BL_" in a log line: it answers nothing.
      char text[32];
      std::snprintf(text, sizeof text, "t=%07u\r\n", static_cast<unsigned>(line++ % 10000000));
      Send(text, Line_Length);
    }
  }

  // Writes all of it unless told to stop; the terminal takes what its
  // buffer holds and the rest waits for the reader.
  void Send(const char* data, std::size_t n) {
    while (n > 0 && !stop_) {
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t w = ::write(master_, data, n);
      if (w <= 0) continue;
      data += w;
      n -= static_cast<std::size_t>(w);
      sent_ += w;
    }
  }

  // Just enough of the AVR bootloader for a block write: "f" with four
  // address bytes and a block, "l" with 32 display characters, each
  // acknowledged by the prompt; "r" restarts the firmware.
  void Take_Input() {
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;
      if (logging_) continue;
      for (ssize_t i = 0; i < n; ++i) {
        const char b = buf[i];
        if (need_ > 0) {
          if (--need_ == 0) Send("\r\n>", 3);
          continue;
        }
        if (b == 'f')
          need_ = 4 + Block;
        else if (b == 'l')
          need_ = 32;
        else if (b == 'r')
          logging_ = true;
      }
    }
  }

  int master_;
  Rate rate_;
  std::atomic<bool> logging_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> sent_{0};
  long need_ = 0;
  std::thread thread_;
};

int Run(State state, Rate rate, int seconds, int every) {
  int argc = 1;
  char name[] = "idle_port_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  int master = -1, slave = -1;
  char path[256] = {};
  if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) return 1;
  ::close(slave);
  termios t{};
  ::tcgetattr(master, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(master, TCSANOW, &t);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  // Removed on every way out, failures included.
  const Temp_Dir work_dir("idle_port_bench_");
  const std::string work = work_dir.path;
  std::ofstream(work + "/boot.ini") << "[LCD]\r\nstart=Benchmark\r\nende=Fertig\r\n";

  Shared s;
  s.Program_Dir = work;
  s.Boot_Prompt = "\r\n>";
  s.Device.Flash_Baud_Settings = "115200,n,8,1";
  s.Device.Flash_Baud = "115200";
  s.Device.Block_Size = Block;
  s.Device.Mem_Size = Image_Size;
  s.Device.Boot_Cycles = 2;
  s.Device.Boot_Delay = 0.05;
  for (long i = 0; i < Image_Size; ++i)
    s.Image_Buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  s.Image_Last_Index = Image_Size - 1;
  Event_Window w;
  w.Set_Text(Ctl::CMB_COMPORT, path);
  Qt_Serial_Port port;
  System_Clock clock;
  Context c{s, w, port, clock};

  Board board(master, state, rate);
  board.Start();
  if (!port.Open_Port(path) || !port.Apply_Settings(s.Device.Flash_Baud_Settings)) {
    std::fprintf(stderr, "idle_port_bench: cannot open %s\n", path);
    return 1;
  }
  if (state == State::Failed_Start) {
    if (Start_Boot_Loader(c) != 1 || Get_Boot_Loader_Answer(c) != 0) {
      std::fprintf(stderr, "idle_port_bench: the bootloader start did not fail\n");
      return 1;
    }
  } else {
    s.Op_Start_Time = Whole_Seconds(clock.Seconds());
    if (Write_Flash_Atmel(c) != 1) {
      std::fprintf(stderr, "idle_port_bench: the write failed: %s\n",
                   w.Text(Ctl::LAB_Status).c_str());
      return 1;
    }
    port.Write_Raw("r");
  }
  const std::string status = w.Text(Ctl::LAB_Status);
  std::printf("%s, %s rate: \"%s\", port %s\n", Name(state), Name(rate),
              status.substr(0, status.find('\r')).c_str(), port.Port_Is_Open() ? "open" : "CLOSED");

  // From here on nobody reads: the window sits idle.
  const double start = Now();
  const double first_rss = Resident_MB();
  double peak = first_rss;
  std::size_t peak_waiting = 0;
  auto sample = [&] {
    const double rss = Resident_MB();
    const std::size_t waiting = port.Bytes_Waiting();
    peak = std::max(peak, rss);
    peak_waiting = std::max(peak_waiting, waiting);
    std::printf("  %5.0f s  RSS %7.1f MB  waiting %9zu bytes  board sent %11lld bytes\n",
                Now() - start, rss, waiting, board.Sent());
    std::fflush(stdout);
  };
  sample();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    sample();
    if (Now() - start >= seconds - 0.5) app.quit();
  });
  timer.start(every * 1000);
  app.exec();
  board.Stop();
  port.Close_Port();
  ::close(master);
  std::printf("  idle %d s: RSS %.1f -> peak %.1f MB (%+.1f MB), at most %zu bytes waiting\n",
              seconds, first_rss, peak, peak - first_rss, peak_waiting);
  return 0;
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: idle_port_bench [--seconds N] [--every N] [--state failed-start|after-write|both]\n"
      "                       [--rate log|flood|both]\n");
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int every = 5;
  std::vector<State> states = {State::Failed_Start, State::After_Write};
  std::vector<Rate> rates = {Rate::Log, Rate::Flood};
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string v = argv[i + 1];
    if (a == "--seconds")
      seconds = std::atoi(v.c_str());
    else if (a == "--every")
      every = std::atoi(v.c_str());
    else if (a == "--state" && v == "failed-start")
      states = {State::Failed_Start};
    else if (a == "--state" && v == "after-write")
      states = {State::After_Write};
    else if (a == "--state" && v == "both") {
    } else if (a == "--rate" && v == "log")
      rates = {Rate::Log};
    else if (a == "--rate" && v == "flood")
      rates = {Rate::Flood};
    else if (a == "--rate" && v == "both") {
    } else {
      Usage();
      return 2;
    }
  }
  if (seconds < 1 || every < 1) {
    Usage();
    return 2;
  }
  int result = 0;
  for (const State state : states) {
    for (const Rate rate : rates) {
      std::fflush(stdout);
      // A process of its own for each, so that no run inherits another's heap.
      const pid_t pid = fork();
      if (pid == 0) _exit(Run(state, rate, seconds, every));
      int status = 0;
      if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0)
        result = 1;
    }
  }
  return result;
}
