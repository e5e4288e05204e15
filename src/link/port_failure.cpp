#include "link/port_failure.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace librato {

namespace {

// The look-ups in the reentrant forms: the scan asks from several threads
// at once, and the acquisition thread while the window runs.
bool GroupId(const char* name, gid_t& gid) {
  group g{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrnam_r(name, &g, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  gid = g.gr_gid;
  return true;
}

bool UserOf(uid_t uid, std::string& name, gid_t& primary) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  name = pw.pw_name;
  primary = pw.pw_gid;
  return true;
}

}  // namespace

std::string SerialGroupName() {
  // Debian and its kin call it dialout; Arch, Gentoo and the BSDs uucp.
  gid_t gid = 0;
  for (const char* name : {"dialout", "uucp"})
    if (GroupId(name, gid)) return name;
  return {};
}

void AdviseAccess(PortFailure& f) {
  f.advice = AccessAdvice::SystemOwned;
  struct stat st {};
  if (::stat(f.device.c_str(), &st) != 0) return;
  const std::string serial = SerialGroupName();
  gid_t gid = 0;
  // Only a device the serial group may read and write is one to join it for.
  if (serial.empty() || !GroupId(serial.c_str(), gid) || gid != st.st_gid ||
      (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
    return;
  // Already in it in this session, and refused all the same: not a matter
  // of the group.
  std::vector<gid_t> mine(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  mine.resize(static_cast<std::size_t>(
      std::max(::getgroups(static_cast<int>(mine.size()), mine.data()), 0)));
  if (::getegid() == gid || std::find(mine.begin(), mine.end(), gid) != mine.end()) return;
  f.group = serial;
  f.advice = AccessAdvice::JoinGroup;
  gid_t primary = 0;
  if (!UserOf(::getuid(), f.user, primary)) {
    f.user = "$USER";
    return;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(f.user.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(f.user.c_str(), primary, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  if (std::find(groups.begin(), groups.end(), gid) != groups.end())
    f.advice = AccessAdvice::LogInAgain;
}

PortFailure FailureOfOpen(int error, const std::string& device, const std::string& link) {
  PortFailure f;
  f.error = error;
  f.device = device;
  f.link = link;
  switch (error) {
    case EACCES:
    case EPERM:
      f.fault = PortFault::NoPermission;
      AdviseAccess(f);
      break;
    case EBUSY:
    case EWOULDBLOCK:
      f.fault = PortFault::Busy;
      break;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
      f.fault = PortFault::NoDevice;
      break;
    case ENOTTY:
      f.fault = PortFault::NotSerial;
      break;
    default:
      f.fault = PortFault::Other;
      break;
  }
  return f;
}

namespace {

std::string Com(int port) { return "COM" + std::to_string(port); }

// "COM3 (/dev/ttyUSB0)", or the device alone when no port is meant.
std::string Named(int port, const PortFailure& f) {
  if (port <= 0) return f.device;
  return f.device.empty() ? Com(port) : Com(port) + " (" + f.device + ")";
}

std::string ErrorName(int error) {
  const char* name = ::strerrorname_np(error);
  return name ? name : std::to_string(error);
}

}  // namespace

std::string PortFailureSentence(int port, const PortFailure& f) {
  const std::string named = Named(port, f);
  switch (f.fault) {
    case PortFault::None:
      return {};
    case PortFault::NoPermission:
      switch (f.advice) {
        case AccessAdvice::JoinGroup:
          return named + " cannot be opened: permission denied. Join the group " + f.group +
                 " (sudo adduser " + f.user + " " + f.group + "), then log out and in again.";
        case AccessAdvice::LogInAgain:
          return named + " cannot be opened: permission denied. You are in the group " + f.group +
                 ", but this session began before: log out and in again.";
        case AccessAdvice::SystemOwned:
          return named +
                 " cannot be opened: permission denied. The device belongs to the system, not to "
                 "the serial ports users may open: choose another port.";
        case AccessAdvice::None:
          break;
      }
      return named + " cannot be opened: permission denied.";
    case PortFault::Busy:
      if (f.holderName.empty()) return named + " is busy: another program has it open.";
      if (f.holderPid <= 0) return named + " is busy: it is the system console.";
      return named + " is busy: in use by PID " + std::to_string(f.holderPid) + " " + f.holderName +
             ".";
    case PortFault::NoDevice:
      if (!f.link.empty() && port > 0)
        return Com(port) + " is not available: its link " + f.link + " leads to " + f.device +
               ", which does not exist. Is the adapter plugged in (or the simulator connected)?";
      return named + " is not available: no such device. Is the adapter plugged in?";
    case PortFault::LinkDangling:
      return (port > 0 ? Com(port) : f.device) + " is not available: its link " + f.link +
             " is dangling: the simulator that made it" +
             (f.simulatorPid > 0 ? " (PID " + std::to_string(f.simulatorPid) + ")" : "") +
             " has ended, so it is not followed. Start the simulator again or choose another "
             "port.";
    case PortFault::NotSerial:
      return named + " is not a serial port.";
    case PortFault::SetupRefused:
      return named + " opens but does not accept the serial line settings.";
    case PortFault::Other:
      break;
  }
  return named + " cannot be opened: " + std::strerror(f.error) + ".";
}

std::string PortFailureText(int port, const PortFailure& f) {
  const std::string named = Named(port, f);
  const std::string what = port > 0 ? "Порт " + named : "Устройство " + named;
  // Порт is masculine, устройство neuter.
  const std::string busy = port > 0 ? " занят" : " занято";
  const std::string unavailable = port > 0 ? " недоступен" : " недоступно";
  switch (f.fault) {
    case PortFault::None:
      return {};
    case PortFault::NoPermission:
      switch (f.advice) {
        case AccessAdvice::JoinGroup:
          return what + " не открывается: нет прав доступа. Добавьте пользователя в группу " +
                 f.group + " (sudo adduser " + f.user + " " + f.group +
                 ") и войдите в систему заново.";
        case AccessAdvice::LogInAgain:
          return what + " не открывается: нет прав доступа. Пользователь уже в группе " + f.group +
                 ", но сеанс начат раньше: выйдите из системы и войдите заново.";
        case AccessAdvice::SystemOwned:
          return what +
                 " не открывается: нет прав доступа. Устройство принадлежит системе, это не "
                 "последовательный порт для пользователей: выберите другой порт.";
        case AccessAdvice::None:
          break;
      }
      return what + " не открывается: нет прав доступа.";
    case PortFault::Busy:
      if (f.holderName.empty()) return what + busy + ": его открыла другая программа.";
      if (f.holderPid <= 0) return what + busy + ": это системная консоль.";
      return what + busy + ": его использует программа " + f.holderName + " (PID " +
             std::to_string(f.holderPid) + ").";
    case PortFault::NoDevice:
      if (!f.link.empty() && port > 0)
        return "Порт " + Com(port) + " недоступен: его ссылка " + f.link + " ведёт к устройству " +
               f.device + ", которого нет. Подключён ли адаптер (или имитатор весов)?";
      return what + unavailable + ": такого устройства нет. Подключён ли адаптер?";
    case PortFault::LinkDangling:
      return (port > 0 ? "Порт " + Com(port) : what) + unavailable + ": его ссылка " + f.link +
             " оборвана: имитатор весов, который её создал" +
             (f.simulatorPid > 0 ? " (PID " + std::to_string(f.simulatorPid) + ")" : "") +
             ", завершился, поэтому ссылка не используется. Запустите имитатор снова или "
             "выберите другой порт.";
    case PortFault::NotSerial:
      return what + " не является последовательным портом.";
    case PortFault::SetupRefused:
      return what + " открывается, но не принимает настройки линии.";
    case PortFault::Other:
      break;
  }
  return what + " не открывается (ошибка " + ErrorName(f.error) + ").";
}

}  // namespace librato
