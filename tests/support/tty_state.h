#pragma once
// A terminal's state as another program sees it, for the tests that hand a
// port back: its line settings, whether it is in exclusive mode, whether
// anything was written to it.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace librato::testing {

// Sets the settings a terminal program leaves: cooked, echoing, 9600 baud.
// Returns them as the terminal holds them.
inline termios CookedAt9600(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD | HUPCL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(fd, TCSANOW, &t);
  termios held{};
  tcgetattr(fd, &held);
  return held;
}

inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// 1 when the terminal is in exclusive mode, 0 when not, -1 when it cannot
// be told. A normal user cannot open it then (EBUSY); root can, and asks.
inline int Exclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? 1 : -1;
  int on = -1;
  if (ioctl(fd, TIOCGEXCL, &on) != 0) on = -1;
  ::close(fd);
  return on;
}

// The bytes waiting at a pseudo-terminal's master: what was written to its
// terminal (nothing is waited for).
inline std::string Waiting(int master) {
  std::string out;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return out;
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace librato::testing
