#pragma once
// librato-probe --link/--links/--unlink: the COM<n> links that tell the
// program which device port n opens (link/port_names.h): the laboratory's
// own, and those of running simulators.

#include <string>
#include <vector>

namespace librato::probe {

// "COM3", "com3" or "3" -> 3; 0 when not a port number 1..255.
int ParsePort(const std::string& text);

// What a link for `device` should point to: its stable name under
// `by_id_dir` when there is one (the link then survives re-plugging), else
// the device as an absolute path.
std::string LinkTarget(const std::string& device, const std::string& by_id_dir);

// Makes COM<port> open `device`, a serial port or a pseudo-terminal (told
// from /sys without opening it). Never replaces a running simulator's link.
// "" on success with the link's target in `target`, else a sentence.
std::string MakeLink(int port, const std::string& device, const std::string& by_id_dir,
                     std::string& target);

struct PortLink {
  int port = 0;
  std::string link;    // the link's own path
  std::string target;  // as written in the link
  std::string device;  // where it leads now; empty when nothing is there
  bool simulator = false;
  bool dangling = false;  // its simulator has ended
  int simulatorPid = 0;
};

// The links of both folders, by port number (a simulator's before the
// laboratory's of the same port).
std::vector<PortLink> ListLinks();

// Removes a dangling link and its mark. "" on success, else a sentence.
std::string RemoveDangling(const PortLink& link);

// Removes the link of COM<port>. "" on success, else a sentence.
std::string RemoveLink(int port);

}  // namespace librato::probe
