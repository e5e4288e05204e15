#pragma once
// The desktop's opener behind DocumentOpener: xdg-open, started detached.
// Its own exit status decides, and what it means is said in Russian; an
// xdg-open still running after `wait_ms` (some desktops keep it while the
// application runs) counts as having handed the file over.

#include <string>

#include "protocol/protocol_platform.h"

namespace librato {

class DesktopOpener final : public DocumentOpener {
 public:
  explicit DesktopOpener(int wait_ms = 3000) : wait_ms_(wait_ms) {}
  std::string open(const std::string& path) override;

 private:
  int wait_ms_;
};

}  // namespace librato
