#pragma once
// The program entry's work: the application object with the toolkit's
// Russian texts, the run window on the platform's own services (serial
// ports, sound, desktop opener, printer, clock), the start-up sequence and
// the message loop.

#include <functional>

namespace librato::app {

class TMainForm;

// Returns the program's exit code. `created`, when given, sees the window
// after its construction and before its start-up sequence (the start-up
// benchmark measures through it; the program passes nothing).
int RunProgram(int argc, char** argv, const std::function<void(TMainForm&)>& created = {});

}  // namespace librato::app
