#pragma once
// What the protocol commands need of the platform: a desktop that opens a
// saved file, and a printer. The commands take these interfaces; the
// adapters (desktop_opener.h, lp_printing.h) implement them, tests fake them.

#include <string>

namespace librato {

// Opens a saved file with the desktop's default application.
class DocumentOpener {
 public:
  virtual ~DocumentOpener() = default;
  // Empty when the file was handed over, else why not.
  virtual std::string open(const std::string& path) = 0;
};

struct PrintOutcome {
  bool printed = false;   // the spooler accepted the job
  std::string requestId;  // its job name, e.g. "office-12"
  std::string error;      // why nothing was printed
};

// Prints a protocol file on the default printer. Slow (the office suite
// starts): the window calls it from a worker thread.
class ProtocolPrinter {
 public:
  virtual ~ProtocolPrinter() = default;
  virtual PrintOutcome print(const std::string& docx_path, const std::string& title) = 0;
};

}  // namespace librato
