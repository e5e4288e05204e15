#include "port_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "device_kind.h"
#include "link/port_failure.h"
#include "link/port_holders.h"
#include "link/port_names.h"

namespace librato::probe {

namespace fs = std::filesystem;

PortCheck CheckPort(int port) {
  PortCheck r;
  const PortRoute route = RoutePort(port);
  PortFailure f;
  f.device = route.device;
  f.link = route.link;
  r.device = route.device;
  const auto fail = [&](PortFault fault) {
    f.fault = fault;
    r.sentence = PortFailureSentence(port, f);
    return r;
  };
  if (route.dangling) {
    f.simulatorPid = route.simulatorPid;
    return fail(PortFault::LinkDangling);
  }
  std::error_code ec;
  if (!fs::exists(route.device, ec)) return fail(PortFault::NoDevice);
  // Nothing that is no serial port, and nothing in use, is opened.
  if (!MayBeBalancePort(ClassifyDevice(route.device).kind)) return fail(PortFault::NotSerial);
  if (const std::optional<PortHolder> holder = FindPortHolder(route.device)) {
    f.holderPid = holder->pid;
    f.holderName = holder->name;
    return fail(PortFault::Busy);
  }
  const int fd = ::open(route.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    f = FailureOfOpen(errno, route.device, route.link);
    r.sentence = PortFailureSentence(port, f);
    return r;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    return fail(PortFault::NotSerial);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return fail(PortFault::Busy);
  }
  ::close(fd);
  r.usable = true;
  return r;
}

}  // namespace librato::probe
