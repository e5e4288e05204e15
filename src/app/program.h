#pragma once
// The program entry's work: the application object with the toolkit's
// Russian texts, the run window on the platform's own services (serial
// ports, sound, desktop opener, printer, clock), the start-up sequence and
// the message loop.

#include <functional>
#include <string>
#include <vector>

namespace librato::app {

class TMainForm;

// The program's own command-line options; everything else is the toolkit's.
struct ProgramOptions {
  std::string startFolder;        // --start-folder DIR
  bool help = false;              // --help
  std::string error;              // why the command line cannot be used
  std::vector<std::string> rest;  // what the toolkit gets, the program's name first
};
ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

extern const char* const kProgramUsage;

// Returns the program's exit code. `created`, when given, sees the window
// after its construction and before its start-up sequence (the start-up
// benchmark measures through it; the program passes nothing).
int RunProgram(int argc, char** argv, const std::function<void(TMainForm&)>& created = {});

}  // namespace librato::app
