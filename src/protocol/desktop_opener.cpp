#include "desktop_opener.h"

#include <cerrno>

#include "process_runner.h"
#include "system_error_text.h"

namespace librato {

std::string DesktopOpener::open(const std::string& path) {
  // Detached: the application xdg-open starts inherits nothing of ours that
  // the window would have to wait for.
  const DetachedResult r = RunDetached({"xdg-open", path}, wait_ms_);
  if (!r.started)
    return r.startErrno == ENOENT
               ? "не установлена программа xdg-open"
               : "программа xdg-open не запускается: " + SystemErrorText(r.startErrno);
  if (!r.exited || r.exitCode == 0) return {};
  // The opener's exit statuses as its manual gives them; what it printed is
  // English and names tools the operator never chose, so it is not quoted.
  switch (r.exitCode) {
    case -1:
      return "программа xdg-open прервана";
    case 1:
      return "программа xdg-open не приняла команду (код 1)";
    case 2:
      return "файл не найден (xdg-open, код 2)";
    case 3:
      return "на компьютере нет программы, которая открывает такие файлы (xdg-open, код 3)";
    case 4:
      return "программа, которая открывает такие файлы, не запустилась (xdg-open, код 4)";
    default:
      return "программа xdg-open завершилась с кодом " + std::to_string(r.exitCode);
  }
}

}  // namespace librato
