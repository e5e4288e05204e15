#include "desktop_opener.h"

#include <cerrno>
#include <system_error>

#include "process_runner.h"

namespace librato {

std::string DesktopOpener::open(const std::string& path) {
  // Detached: the application xdg-open starts inherits nothing of ours that
  // the window would have to wait for.
  const DetachedResult r = RunDetached({"xdg-open", path}, wait_ms_);
  if (!r.started)
    return r.startErrno == ENOENT ? "не установлена программа xdg-open"
                                  : std::system_category().message(r.startErrno);
  if (!r.exited || r.exitCode == 0) return {};
  const std::string why = FirstLine(r.err);
  return "xdg-open завершилась с кодом " + std::to_string(r.exitCode) +
         (why.empty() ? "" : ": " + why);
}

}  // namespace librato
