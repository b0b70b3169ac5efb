#include "adapter/qt/serial_port.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include "core/text.h"

namespace {

QStringList Present_Ports() {
  QStringList names;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QString path = info.systemLocation();
    if (!path.isEmpty() && !names.contains(path)) names.push_back(path);
  }
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return Natural_Less(a.toStdString(), b.toStdString());
  });
  return names;
}

// Terminal devices that can carry a flash adapter. The controlling terminal
// (/dev/tty), the console and the virtual consoles are terminals too, but
// setting one of them to raw mode would take the user's screen away.
bool Looks_Like_Serial_Device(const QString& canonical) {
  static const QRegularExpression Excluded(
      QStringLiteral("^/dev/(tty|tty[0-9]+|console|ptmx|pts/ptmx)$"));
  if (Excluded.match(canonical).hasMatch()) return false;
  return canonical.startsWith(QLatin1String("/dev/tty")) ||
         canonical.startsWith(QLatin1String("/dev/pts/")) ||
         canonical.startsWith(QLatin1String("/dev/rfcomm"));
}

}  // namespace

Qt_Serial_Port::Qt_Serial_Port(QObject* parent) : QObject(parent) {
  connect(&port_, &QSerialPort::errorOccurred, this, &Qt_Serial_Port::On_Error);
  // Both when the event loop finds input (the idle window) and when a wait
  // loop fetches it.
  connect(&port_, &QSerialPort::readyRead, this, &Qt_Serial_Port::Take_Arrivals);
}

Qt_Serial_Port::~Qt_Serial_Port() { Close_Port(); }

QString Qt_Serial_Port::Device_Path(const std::string& name) {
  if (name.empty() || name == "aus" || name.find('\0') != std::string::npos) return {};
  QString path = QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
  if (!path.startsWith(u'/')) path = QStringLiteral("/dev/") + path;

  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return {};
  if (Looks_Like_Serial_Device(canonical)) return path;
  // A device the system lists as a serial port under another name.
  for (const QString& listed : Present_Ports()) {
    if (listed == path || QFileInfo(listed).canonicalFilePath() == canonical) return path;
  }
  return {};
}

bool Qt_Serial_Port::Open_Port(const std::string& name) {
  if (open_) Close_Port();
  const QString path = Device_Path(name);
  if (path.isEmpty()) return false;

  port_.setPortName(path);
  if (!port_.open(QIODevice::ReadWrite)) {
    port_.clearError();
    return false;
  }
  open_ = true;
  vanished_ = false;

  const int fd = port_.handle();
  int bits = 0;
  has_modem_lines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
  // Opening a terminal raises DTR and RTS; on the flash adapter that holds
  // the board in reset. Both low: the board runs in its normal mode.
  Set_Line(false, false);
  Set_Line(true, false);
  Set_Low_Latency();
  // Whatever the driver collected before this program owned the port is no
  // answer to anything it will send.
  port_.clear(QSerialPort::AllDirections);
  port_.clearError();
  received_.Clear();
  return true;
}

void Qt_Serial_Port::Close_Port() {
  if (port_.isOpen()) {
    // Closing drops the lines on most drivers anyway; doing it first makes
    // it the same everywhere: the board is left running normally.
    if (!vanished_) {
      Set_Line(false, false);
      Set_Line(true, false);
    }
    port_.close();
  }
  port_.clearError();
  received_.Clear();
  open_ = false;
  vanished_ = false;
  has_modem_lines_ = false;
}

bool Qt_Serial_Port::Apply_Settings(const std::string& settings) {
  const auto ls = Parse_Line_Settings(settings);
  if (!ls || !open_) return false;
  if (vanished_) return true;

  QSerialPort::Parity parity = QSerialPort::NoParity;
  switch (ls->parity) {
    case 'e': parity = QSerialPort::EvenParity; break;
    case 'o': parity = QSerialPort::OddParity; break;
    case 'm': parity = QSerialPort::MarkParity; break;
    case 's': parity = QSerialPort::SpaceParity; break;
    default: break;
  }
  const QSerialPort::StopBits stop = ls->stop_bits == 2.0   ? QSerialPort::TwoStop
                                     : ls->stop_bits == 1.5 ? QSerialPort::OneAndHalfStop
                                                            : QSerialPort::OneStop;
  bool ok = port_.setBaudRate(ls->baud);
  ok = port_.setDataBits(static_cast<QSerialPort::DataBits>(ls->data_bits)) && ok;
  ok = port_.setParity(parity) && ok;
  ok = port_.setStopBits(stop) && ok;
  ok = port_.setFlowControl(QSerialPort::NoFlowControl) && ok;
  port_.clearError();
  Set_Low_Latency();
  return ok;
}

void Qt_Serial_Port::Baud_Rate(int baud) {
  if (!open_ || vanished_ || baud <= 0) return;
  port_.setBaudRate(baud);
  port_.clearError();
  Set_Low_Latency();
}

void Qt_Serial_Port::Write_Bytes(const std::uint8_t* data, std::size_t count) {
  if (!open_ || vanished_ || data == nullptr || count == 0) return;
  port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
  Flush();
}

void Qt_Serial_Port::Flush() {
  // The driver normally takes everything at once; it only holds back when
  // its own buffer is full, which empties at the line speed.
  const int baud = std::max(port_.baudRate(), 50);
  const qint64 pending = port_.bytesToWrite();
  const qint64 line_ms = pending * 10 * 1000 / baud;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 + 2 * line_ms);
  while (!vanished_ && port_.isOpen() && port_.bytesToWrite() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    if (!port_.waitForBytesWritten(static_cast<int>(left))) break;
  }
  port_.clearError();
}

void Qt_Serial_Port::Fetch(int max_ms) {
  if (!open_ || vanished_ || !port_.isOpen()) return;
  pollfd p{port_.handle(), POLLIN, 0};
  const int r = ::poll(&p, 1, std::max(max_ms, 0));
  if (r <= 0) return;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // A terminal whose device went away reports a hang-up for ever.
    termios t{};
    if (::tcgetattr(port_.handle(), &t) != 0) {
      vanished_ = true;
      port_.close();
      return;
    }
  }
  if (p.revents & POLLIN) port_.waitForReadyRead(0);
  Take_Arrivals();
  port_.clearError();
  if (vanished_ && port_.isOpen()) port_.close();
}

std::size_t Qt_Serial_Port::Bytes_Waiting() {
  if (vanished_ && port_.isOpen()) port_.close();
  if (!open_ || vanished_) return 0;
  Fetch(0);
  return received_.Size();
}

std::size_t Qt_Serial_Port::Read_Bytes(std::uint8_t* data, std::size_t count) {
  if (vanished_ && port_.isOpen()) port_.close();
  if (!open_ || vanished_ || data == nullptr || count == 0) return 0;
  if (received_.Size() < count) Fetch(0);
  if (!port_.isOpen()) return 0;
  return received_.Take(data, count);
}

void Qt_Serial_Port::Take_Arrivals() {
  // QSerialPort reads the driver into storage of its own, a fresh piece for
  // each arrival; emptying it at once lets it use one piece over and over.
  char piece[16384];
  while (port_.isOpen() && port_.bytesAvailable() > 0) {
    const qint64 got = port_.read(piece, sizeof piece);
    if (got <= 0) break;
    received_.Append(reinterpret_cast<const std::uint8_t*>(piece), static_cast<std::size_t>(got));
  }
}

void Qt_Serial_Port::Set_Line(bool rts, bool on) {
  if (!open_ || vanished_ || !has_modem_lines_ || !port_.isOpen()) return;
  if (rts) {
    port_.setRequestToSend(on);
  } else {
    port_.setDataTerminalReady(on);
  }
  port_.clearError();
}

void Qt_Serial_Port::Mode_Line(bool on) { Set_Line(true, on); }

void Qt_Serial_Port::Reset_Line(bool on) { Set_Line(false, on); }

bool Qt_Serial_Port::Switch_Input() {
  if (!open_ || vanished_ || !has_modem_lines_ || !port_.isOpen()) return false;
  const QSerialPort::PinoutSignals s = port_.pinoutSignals();
  port_.clearError();
  return s.testFlag(QSerialPort::ClearToSendSignal);
}

int Qt_Serial_Port::Port_Count() {
  names_ = Present_Ports();
  names_read_ = true;
  return static_cast<int>(names_.size());
}

std::string Qt_Serial_Port::Port_Name(int index) {
  if (!names_read_) Port_Count();
  if (index < 0 || index >= names_.size()) return {};
  return QFile::encodeName(names_[index]).toStdString();
}

void Qt_Serial_Port::Wait_Readable(int max_ms) {
  if (vanished_ && port_.isOpen()) port_.close();
  if (!open_ || vanished_) {
    if (max_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(max_ms));
    return;
  }
  Take_Arrivals();
  if (received_.Size() > 0) return;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(max_ms, 0));
  Fetch(max_ms);
  // A hang-up found during the wait leaves nothing to wait on: let the rest
  // of the time pass so that the caller's loop does not spin.
  if (vanished_) std::this_thread::sleep_until(until);
}

void Qt_Serial_Port::Set_Low_Latency() {
  if (!port_.isOpen()) return;
  serial_struct ss{};
  const int fd = port_.handle();
  if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
  if (ss.flags & ASYNC_LOW_LATENCY) return;
  ss.flags |= ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &ss);
}

void Qt_Serial_Port::On_Error(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError: break;
    default: return;
  }
  if (!open_ || vanished_ || !port_.isOpen()) return;
  termios t{};
  if (::tcgetattr(port_.handle(), &t) == 0) return;
  // The device is gone. The port is released on the next call from outside
  // (or from the event loop), not here inside QSerialPort's own call.
  vanished_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (vanished_ && port_.isOpen()) port_.close();
      },
      Qt::QueuedConnection);
}
