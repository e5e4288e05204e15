#pragma once
// Why a port cannot be used, in words a technician can act on: absent device,
// dangling link, no permission, busy (and by whom), not a serial device; the
// sentences of the program's lost-link message (link/port_failure.h). A
// device that is no serial port or is in use is not opened.

#include <string>

namespace librato::probe {

struct PortCheck {
  bool usable = false;
  std::string device;    // the path that COM<n> opens
  std::string sentence;  // when not usable: what is wrong and what to do
};

PortCheck CheckPort(int port);

}  // namespace librato::probe
