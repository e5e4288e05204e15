#pragma once
// Port n of "COM" n on this platform: the device that a link COM<n> points
// to, else /dev/ttyS<n-1>.
//
// Two kinds of link. The laboratory's own (librato-probe --link) live in
// <config>/Norvane/ports, config being an absolute $XDG_CONFIG_HOME, else
// ~/.config of an absolute $HOME, else of the home folder in the password
// database: never a relative folder, never a shared one. A running
// simulator's links live in $XDG_RUNTIME_DIR/Norvane/ports (the private
// config folder when there is no runtime folder), each with a liveness mark
// beside it, <link>.lock, that the simulator keeps locked while it runs: a
// link whose simulator has ended is dangling and never followed, even when
// its pseudo-terminal's number has since been given to another terminal.

#include <string>

namespace librato {

// The folder of the laboratory's COM<n> links; empty when no home is known.
std::string PortLinkDir();
// The folder of running simulators' links: the runtime folder when it is
// private to this user (absolute, ours, mode 0700), else PortLinkDir().
std::string SimulatorLinkDir();
// The liveness mark of a simulator's link.
std::string SimulatorMarkPath(const std::string& link);
// True while the simulator that made `mark` runs; its pid from the mark.
bool SimulatorAlive(const std::string& mark, int* pid = nullptr);
// Makes the missing folders down to `dir`, private to this user (0700).
// "" on success, else a sentence.
std::string MakeLinkFolder(const std::string& dir);
// True when links in `dir` may be followed: it is ours (or root's), and no
// other user may write to it or to its parent.
bool PrivateFolder(const std::string& dir);

struct PortRoute {
  std::string device;      // what the port opens; empty when nothing may be
  std::string link;        // the link that leads there; empty for /dev/ttyS<n-1>
  bool simulator = false;  // the link of a simulator
  bool dangling = false;   // its simulator has ended: not followed
  int simulatorPid = 0;
};

// Where port n leads, looked up anew at every call: a simulator's link
// first, then the laboratory's, then /dev/ttyS<n-1>.
PortRoute RoutePort(int port);
// RoutePort(port).device.
std::string PortDevicePath(int port);

}  // namespace librato
