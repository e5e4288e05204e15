#include "pty_balance.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "link/port_names.h"

namespace librato::sim {

namespace fs = std::filesystem;

PtyBalance::PtyBalance(BalanceSimulator& balance, Clock& clock)
    : balance_(balance), clock_(clock) {}

PtyBalance::~PtyBalance() {
  stop();
  unlink();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

bool PtyBalance::open(std::string& error) {
  int slave = -1;
  char name[128] = {};
  if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
    error = std::string("Could not create a pseudo-terminal: ") + std::strerror(errno) + ".";
    return false;
  }
  termios t{};
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  // Our copy of the slave goes: the master then sees when the program has the
  // port open (no POLLHUP) and when it closes it again.
  ::close(slave);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  int pipe[2];
  if (::pipe2(pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = std::string("Could not create a pipe: ") + std::strerror(errno) + ".";
    return false;
  }
  wakeRead_ = pipe[0];
  wakeWrite_ = pipe[1];
  devicePath_ = name;
  masterOpen_ = true;
  return true;
}

namespace {

// Takes the liveness mark: creates it if need be and locks it for the life
// of the descriptor. -1 with `holder` set when another simulator holds it.
int TakeMark(const std::string& mark, int& holder, std::string& error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(mark.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = "Could not create " + mark + " (" + std::strerror(errno) + ").";
      return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      ::close(fd);
      SimulatorAlive(mark, &holder);
      return -1;
    }
    // The mark may have been removed by its previous simulator meanwhile:
    // a lock on a file that is gone marks nothing.
    struct stat held {
    }, now{};
    if (::fstat(fd, &held) == 0 && ::stat(mark.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) == 0 &&
          ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()))
        return fd;
    }
    ::close(fd);
  }
  error = "Could not take the port link's mark " + mark + ".";
  return -1;
}

}  // namespace

bool PtyBalance::linkAs(int port, std::string& error) {
  const std::string com = "COM" + std::to_string(port);
  const std::string dirText = SimulatorLinkDir();
  if (dirText.empty()) {
    error = "No folder for the port link: set XDG_RUNTIME_DIR, XDG_CONFIG_HOME or HOME.";
    return false;
  }
  const fs::path dir = dirText;
  if (std::string why = MakeLinkFolder(dir.string()); !why.empty()) {
    error = "Could not make the port link folder " + dir.string() + ": " + why +
            "; make it writable or set XDG_RUNTIME_DIR to a private folder.";
    return false;
  }
  if (!PrivateFolder(dir.string())) {
    error = "The port link folder " + dir.string() +
            " belongs to another user or others may write to it; the program would not follow "
            "links there.";
    return false;
  }
  const fs::path link = dir / com;
  const std::string mark = SimulatorMarkPath(link.string());
  const std::string laboratory = PortLinkDir();
  std::error_code ec;

  // The laboratory's own link of this port is never shadowed nor replaced.
  if (!laboratory.empty()) {
    const fs::path own = fs::path(laboratory) / com;
    const bool isLink = fs::is_symlink(fs::symlink_status(own, ec));
    const bool simulators = fs::exists(fs::symlink_status(SimulatorMarkPath(own), ec));
    if (fs::exists(fs::symlink_status(own, ec)) && !(isLink && simulators)) {
      error = isLink ? com + " already points to " + fs::read_symlink(own, ec).string() + " (" +
                           own.string() +
                           "); choose another port number or remove that link "
                           "(librato-probe --unlink " +
                           com + ")."
                     : own.string() +
                           " exists and is not a link; remove it or choose another "
                           "port number.";
      return false;
    }
  }
  int holder = 0;
  const int fd = TakeMark(mark, holder, error);
  if (fd < 0) {
    if (error.empty())
      error = com + " is offered by another running simulator" +
              (holder > 0 ? " (PID " + std::to_string(holder) + ")" : "") +
              "; choose another port number.";
    return false;
  }
  // Holding the mark, any link left here is one whose simulator has ended.
  const auto status = fs::symlink_status(link, ec);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    ::close(fd);
    error = link.string() + " exists and is not a link; remove it or choose another port number.";
    return false;
  }
  // Made beside the link and renamed over it, so COM<n> never dangles half-made.
  const fs::path temporary = dir / ("." + com + "." + std::to_string(::getpid()));
  fs::remove(temporary, ec);
  fs::create_symlink(devicePath_, temporary, ec);
  if (!ec) fs::rename(temporary, link, ec);
  if (ec) {
    fs::remove(temporary, ec);
    ::close(fd);
    error =
        "Could not create the port link " + link.string() + " (is " + dir.string() + " writable?).";
    return false;
  }
  if (markFd_ >= 0) ::close(markFd_);
  markFd_ = fd;
  markPath_ = mark;
  linkPath_ = link.string();
  linkTarget_ = devicePath_;
  return true;
}

void PtyBalance::unlink() {
  std::error_code ec;
  if (!linkPath_.empty() && fs::is_symlink(linkPath_, ec) &&
      fs::read_symlink(linkPath_, ec) == linkTarget_) {
    fs::remove(linkPath_, ec);
  }
  linkPath_.clear();
  if (markFd_ >= 0) {
    fs::remove(markPath_, ec);
    ::close(markFd_);
    markFd_ = -1;
  }
  markPath_.clear();
}

void PtyBalance::start() {
  if (thread_.joinable() || master_ < 0) return;
  thread_ = std::thread([this] { serve(); });
}

void PtyBalance::wake() {
  const char b = 1;
  [[maybe_unused]] const auto n = ::write(wakeWrite_, &b, 1);
}

bool PtyBalance::disconnect() {
  if (!masterOpen_) return false;
  balance_.disconnect();
  if (!thread_.joinable()) {
    closeMaster();
  } else {
    std::unique_lock lock(mutex_);
    disconnectRequested_ = true;
    wake();
    done_.wait(lock, [this] { return !disconnectRequested_; });
  }
  // The pty's number is free again and the next pseudo-terminal anyone opens
  // may get it: point COM<n> at a device that does not exist, as an unplugged
  // adapter leaves it, so the program never reaches someone else's terminal.
  if (!linkPath_.empty()) {
    const fs::path link = linkPath_;
    const fs::path gone = link.parent_path() / ("." + link.filename().string() + ".unplugged");
    const fs::path temporary =
        link.parent_path() / ("." + link.filename().string() + "." + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove(temporary, ec);
    fs::create_symlink(gone, temporary, ec);
    if (!ec) fs::rename(temporary, link, ec);
    if (!ec) linkTarget_ = gone.string();
  }
  return true;
}

void PtyBalance::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopRequested_ = true;
    }
    wake();
    thread_.join();
  }
  closeMaster();
}

void PtyBalance::closeMaster() {
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
  masterOpen_ = false;
}

void PtyBalance::serve() {
  std::vector<std::uint8_t> out;
  std::uint8_t in[512];
  bool listening = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopRequested_) return;
      if (disconnectRequested_) {
        closeMaster();
        disconnectRequested_ = false;
        done_.notify_all();
      }
    }
    // Wait for a request, the next byte of a line, or a command; to the
    // microsecond, as a character at 38400 baud takes a quarter millisecond.
    long timeoutUs = 100000;
    if (const auto next = balance_.nextTransmitTime()) {
      const double us = ToSeconds(*next - clock_.now()) * 1e6;
      timeoutUs = static_cast<long>(std::clamp(std::ceil(us), 0.0, 100000.0));
    }
    const timespec timeout{timeoutUs / 1000000, (timeoutUs % 1000000) * 1000};
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, POLLIN, 0}};
    const nfds_t count = master_ >= 0 ? 2 : 1;
    ::ppoll(fds, count, &timeout, nullptr);
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    if (master_ < 0) continue;
    // POLLHUP: nobody has the port open. Requests still waiting are read and
    // forgotten; lines go by unheard.
    const bool listener = !(fds[1].revents & POLLHUP);
    if (listener && !listening) balance_.portOpened(clock_.now());
    listening = listener;
    out.clear();
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(master_, in, sizeof in);
      if (n > 0 && listener) balance_.receive(in, static_cast<std::size_t>(n), clock_.now(), out);
    }
    balance_.transmitUntil(clock_.now(), out);
    if (listener && !out.empty()) {
      // A full receive buffer on the other side drops the rest, as a UART overruns.
      [[maybe_unused]] const ssize_t w = ::write(master_, out.data(), out.size());
    }
    if (!listener) {
      // poll() does not block while the slave is closed; look again shortly.
      pollfd wakeOnly{wakeRead_, POLLIN, 0};
      ::poll(&wakeOnly, 1, 2);
    }
  }
}

}  // namespace librato::sim
