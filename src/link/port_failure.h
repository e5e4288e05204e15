#pragma once
// Why a port could not be opened, kept from the failed open until the link
// is given up, and said in words the operator can act on: in Russian for
// the window, in English for the command-line tools, sentence for sentence
// the same.

#include <string>

namespace librato {

enum class PortFault : unsigned char {
  None = 0,
  NoPermission,  // EACCES, EPERM
  Busy,          // EBUSY, or the lock of another program
  NoDevice,      // ENOENT, ENXIO, ENODEV, or a link that leads nowhere
  LinkDangling,  // a simulator's link whose simulator has ended: never followed
  NotSerial,     // not a terminal device
  SetupRefused,  // opened, but the line settings were refused
  Other,         // any other errno
};

// What the user may do about a device he may not open.
enum class AccessAdvice : unsigned char {
  None,         // not worked out
  JoinGroup,    // the device belongs to the serial group: join it
  LogInAgain,   // already in that group, but the session began before
  SystemOwned,  // another group: the device belongs to the system
};

struct PortFailure {
  PortFault fault = PortFault::None;
  int error = 0;         // errno of the failed call; 0 when none
  std::string device;    // the path that was (or would have been) opened
  std::string link;      // the COM<n> link that led there; empty when none
  int simulatorPid = 0;  // for a dangling simulator link
  // Busy: who holds it, when that could be found: a process, or the
  // system console (holderName "console", holderPid 0).
  int holderPid = 0;
  std::string holderName;
  // No permission: what to do, the serial group's name and the user's name.
  AccessAdvice advice = AccessAdvice::None;
  std::string group;
  std::string user;
};

// The serial group of this system, found by name (dialout on Debian, uucp
// elsewhere); empty when there is none.
std::string SerialGroupName();

// Fills the advice for a device the user may not open: join the serial
// group only when the device belongs to it; otherwise it belongs to the
// system and no group is named.
void AdviseAccess(PortFailure& failure);

// A failed open(2) of `device` (reached through `link`, may be empty) with
// errno `error`, classified; advice filled for a refused permission.
PortFailure FailureOfOpen(int error, const std::string& device, const std::string& link);

// The reason in one or two sentences. `port` is the COM number, 0 for a
// device given by its path.
std::string PortFailureSentence(int port, const PortFailure& failure);  // English
std::string PortFailureText(int port, const PortFailure& failure);      // Russian

}  // namespace librato
