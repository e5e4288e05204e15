#include "link/posix_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <vector>

#include "link/port_names.h"

namespace librato {

void ParmrkDecoder::put(std::uint8_t b) {
  if (sevenBits_) b &= 0x7F;
  if (dropFlow_ && (b == kXon || b == kXoff)) return;
  ready_.push_back(b);
}

void ParmrkDecoder::feed(const std::uint8_t* raw, int rawCount, std::uint32_t& errors) {
  for (int i = 0; i < rawCount; ++i) {
    const std::uint8_t b = raw[i];
    switch (state_) {
      case State::Plain:
        if (b == 0xFF)
          state_ = State::AfterFF;
        else
          put(b);
        break;
      case State::AfterFF:
        if (b == 0xFF) {
          put(0xFF);
          state_ = State::Plain;
        } else if (b == 0x00) {
          state_ = State::AfterFF00;
        } else {
          // Not an escape the tty makes; keep both bytes rather than lose one.
          put(0xFF);
          put(b);
          state_ = State::Plain;
        }
        break;
      case State::AfterFF00:
        put(b);
        errors |= line_error::kParity;
        state_ = State::Plain;
        break;
    }
  }
}

int ParmrkDecoder::take(std::uint8_t* out, int room) {
  int n = 0;
  while (n < room && !ready_.empty()) {
    out[n++] = ready_.front();
    ready_.pop_front();
  }
  return n;
}

void ParmrkDecoder::reset() {
  state_ = State::Plain;
  ready_.clear();
}

namespace {

bool BaudConstant(std::uint32_t baud, speed_t& speed) {
  switch (baud) {
    case 1200:
      speed = B1200;
      return true;
    case 2400:
      speed = B2400;
      return true;
    case 4800:
      speed = B4800;
      return true;
    case 9600:
      speed = B9600;
      return true;
    case 19200:
      speed = B19200;
      return true;
    case 38400:
      speed = B38400;
      return true;
    case 57600:
      speed = B57600;
      return true;
    case 115200:
      speed = B115200;
      return true;
    default:
      return false;
  }
}

}  // namespace

PosixSerialDevice::~PosixSerialDevice() { close(); }

bool PosixSerialDevice::open(int port, const LineSettings& line) {
  if (fd_ >= 0) return false;
  failure_ = {};
  std::string path = fixedPath_, link;
  if (path.empty()) {
    const PortRoute route = RoutePort(port);
    if (route.dangling) {
      failure_.fault = PortFault::LinkDangling;
      failure_.link = route.link;
      failure_.simulatorPid = route.simulatorPid;
      return false;
    }
    path = route.device;
    link = route.link;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure_ = FailureOfOpen(errno, path, link);
    return false;
  }
  // Exclusive: flock catches programs that honour advisory locks (and root,
  // whom TIOCEXCL lets in); TIOCEXCL keeps every other opener out.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    failure_ = FailureOfOpen(EBUSY, path, link);
    ::close(fd);
    return false;
  }
  // What to give back at close, taken before anything changes. A device
  // that is no terminal, or will not be ours alone, is closed untouched.
  termios saved{};
  if (tcgetattr(fd, &saved) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    const int e = errno;
    failure_ = FailureOfOpen(e == EINVAL ? ENOTTY : e, path, link);
    flock(fd, LOCK_UN);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  saved_ = saved;
  haveSaved_ = true;
  haveModem_ = ioctl(fd_, TIOCMGET, &savedModem_) == 0;
  hungUp_ = false;
  errors_ = 0;
  decoder_.reset();
  decoder_.configure(line.dataBits == 7, line.handshake == Handshake::XonXoff);
  sevenBitParity_ = line.dataBits == 7 ? line.parity : Parity::None;
  const auto refused = [&] {
    failure_.fault = PortFault::SetupRefused;
    failure_.device = path;
    failure_.link = link;
    return false;
  };
  tcflush(fd_, TCIOFLUSH);

  termios tio = saved_;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  if (line.dataBits == 8)
    tio.c_cflag |= CS8;
  else if (line.dataBits == 7)
    tio.c_cflag |= CS7;
  else
    return refused();
  if (line.stopBits == 2)
    tio.c_cflag |= CSTOPB;
  else if (line.stopBits != 1)
    return refused();
  if (line.parity == Parity::Even) {
    tio.c_cflag |= PARENB;
  } else if (line.parity == Parity::Odd) {
    tio.c_cflag |= PARENB | PARODD;
  } else if (line.parity != Parity::None) {
    return refused();  // mark and space parity are not offered here
  }
  // Report received-parity errors in-band, keep 0xFF distinguishable.
  tio.c_iflag &= ~(IGNPAR | ISTRIP | IGNBRK | BRKINT | IXON | IXOFF | IXANY);
  tio.c_iflag |= INPCK | PARMRK;
  // 7 bits: the tty strips the eighth bit (and then never doubles a 0xFF).
  if (line.dataBits == 7) tio.c_iflag |= ISTRIP;
  switch (line.handshake) {
    case Handshake::None:
      break;
    case Handshake::XonXoff:
      // The tty stops our output on XOFF and consumes the flow bytes it
      // receives; IXOFF sends XOFF when its own input fills up.
      tio.c_iflag |= IXON | IXOFF;
      break;
    case Handshake::RtsCts:
      tio.c_cflag |= CRTSCTS;
      break;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t speed;
  if (!BaudConstant(line.baud, speed)) return refused();
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) return refused();

  // DTR up while open; a pseudo-terminal has no modem lines (ENOTTY).
  int dtr = TIOCM_DTR;
  ioctl(fd_, TIOCMBIS, &dtr);

  serial_icounter_struct counters{};
  haveCounters_ = ioctl(fd_, TIOCGICOUNT, &counters) == 0;
  if (haveCounters_) {
    counters_[0] = counters.frame;
    counters_[1] = counters.overrun;
    counters_[2] = counters.parity;
    counters_[3] = counters.brk;
    counters_[4] = counters.buf_overrun;
  }
  return true;
}

void PosixSerialDevice::setTimeouts(const CommTimeouts& timeouts) { timeouts_ = timeouts; }

bool PosixSerialDevice::close() {
  if (fd_ < 0) return false;
  return release();
}

bool PosixSerialDevice::release() {
  const int fd = fd_;
  fd_ = -1;
  // After a hang-up the tty refuses these; it is going away then anyway.
  if (haveSaved_) tcsetattr(fd, TCSANOW, &saved_);
  if (haveModem_ && !(savedModem_ & TIOCM_DTR)) {
    int dtr = TIOCM_DTR;
    ioctl(fd, TIOCMBIC, &dtr);
  }
  ioctl(fd, TIOCNXCL);
  haveSaved_ = haveModem_ = false;
  flock(fd, LOCK_UN);
  return ::close(fd) == 0;
}

bool PosixSerialDevice::waitFor(short events, Clock::time_point deadline) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
    pollfd p{fd_, events, 0};
    const int r = ppoll(&p, 1, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      hungUp_ = true;  // a failing poll would fail again at once
      return false;
    }
    if (r == 0) return false;
    if (p.revents & events) return true;  // data first; a hang-up shows on the read
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      hungUp_ = true;
      return false;
    }
  }
}

int PosixSerialDevice::read(std::uint8_t* buffer, int n) {
  if (fd_ < 0 || n <= 0) return 0;
  if (hungUp_) return decoder_.take(buffer, n);  // what came before the hang-up
  using std::chrono::milliseconds;
  const auto start = Clock::now();
  const auto total = start + milliseconds(timeouts_.readConstant) +
                     milliseconds(std::int64_t{timeouts_.readMultiplier} * n);
  const bool useInterval = timeouts_.readInterval > 0;
  const auto interval = milliseconds(timeouts_.readInterval);
  int got = 0;
  Clock::time_point lastByte{};
  std::uint8_t raw[256];
  while (got < n) {
    // Bytes decoded by an earlier read come first.
    got += decoder_.take(buffer + got, n - got);
    if (got == n) break;
    auto deadline = total;
    // Once the first byte is in, a gap longer than the interval ends the read.
    if (got > 0 && useInterval && lastByte + interval < deadline) deadline = lastByte + interval;
    // Ask the tty first: bytes may already wait, and the deadline may be due.
    const int want = std::min<int>(n - got, static_cast<int>(sizeof raw));
    const ssize_t r = ::read(fd_, raw, static_cast<std::size_t>(want));
    if (r > 0) {
      decoder_.feed(raw, static_cast<int>(r), errors_);
      lastByte = Clock::now();
      continue;
    }
    if (r == 0) {
      // With VMIN = VTIME = 0 an empty read is either "nothing yet" or a
      // hang-up; poll tells them apart.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
        hungUp_ = true;
        break;
      }
    } else if (errno != EAGAIN && errno != EINTR) {
      hungUp_ = true;  // EIO after a hang-up, or any other refusal
      break;
    }
    if (!waitFor(POLLIN, deadline)) {
      if (!hungUp_) break;  // timed out
      // Bytes that came before the hang-up are still worth taking.
      const ssize_t last = ::read(fd_, raw, static_cast<std::size_t>(want));
      if (last > 0) decoder_.feed(raw, static_cast<int>(last), errors_);
      got += decoder_.take(buffer + got, n - got);
      break;
    }
  }
  collectCounterErrors();
  return got;
}

namespace {

// A 7-bit character with its parity in the eighth bit. A UART set to 7 data
// bits sends only the low seven and makes the parity itself; a peer that
// frames in software (a simulator on a pseudo-terminal, which carries 8 bits
// and no parity) reads the eighth bit as the parity bit, as the line would
// carry it.
std::uint8_t WithParityBit(std::uint8_t b, Parity parity) {
  b &= 0x7F;
  const bool oddOnes = (std::popcount(b) & 1) != 0;
  const bool set = parity == Parity::Odd ? !oddOnes : oddOnes;
  return static_cast<std::uint8_t>(b | (set ? 0x80 : 0));
}

}  // namespace

int PosixSerialDevice::write(const std::uint8_t* buffer, int n) {
  if (fd_ < 0 || n <= 0 || hungUp_) return 0;
  std::vector<std::uint8_t> framed;
  if (sevenBitParity_ == Parity::Odd || sevenBitParity_ == Parity::Even) {
    framed.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) framed.push_back(WithParityBit(buffer[i], sevenBitParity_));
    buffer = framed.data();
  }
  using std::chrono::milliseconds;
  const auto deadline = Clock::now() + milliseconds(timeouts_.writeConstant) +
                        milliseconds(std::int64_t{timeouts_.writeMultiplier} * n);
  int sent = 0;
  while (sent < n) {
    const ssize_t r = ::write(fd_, buffer + sent, static_cast<std::size_t>(n - sent));
    if (r > 0) {
      sent += static_cast<int>(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) {
      if (errno == EIO) hungUp_ = true;
      break;
    }
    if (!waitFor(POLLOUT, deadline)) break;
  }
  return sent;
}

void PosixSerialDevice::collectCounterErrors() {
  if (!haveCounters_ || fd_ < 0) return;
  serial_icounter_struct c{};
  if (ioctl(fd_, TIOCGICOUNT, &c) != 0) return;
  const int now[5] = {c.frame, c.overrun, c.parity, c.brk, c.buf_overrun};
  static constexpr std::uint32_t kBits[5] = {line_error::kFraming, line_error::kOverrun,
                                             line_error::kParity, line_error::kBreak,
                                             line_error::kRxOverflow};
  for (int i = 0; i < 5; ++i) {
    if (now[i] != counters_[i]) errors_ |= kBits[i];
    counters_[i] = now[i];
  }
}

std::uint32_t PosixSerialDevice::takeErrors() {
  collectCounterErrors();
  const std::uint32_t e = errors_;
  errors_ = 0;
  return e;
}

SerialDeviceFactory PosixSerialFactory() {
  return [] { return std::make_unique<PosixSerialDevice>(); };
}

}  // namespace librato
