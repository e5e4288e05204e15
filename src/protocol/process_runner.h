#pragma once
// Runs a helper program (office suite, print spooler, desktop opener) with a
// time limit and collects what it printed.

#include <string>
#include <vector>

namespace librato {

struct ProcessResult {
  bool started = false;
  int startErrno = 0;     // why it did not start (ENOENT: program not installed)
  bool timedOut = false;  // killed at the time limit
  int exitCode = -1;      // -1 when ended by a signal
  std::string out, err;
  bool succeeded() const { return started && !timedOut && exitCode == 0; }
};

// argv[0] is looked up in PATH. The program gets its own process group, so a
// time-out ends it together with its children. `env` ("NAME=value") sets
// variables for the program on top of ours.
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeout_ms,
                         const std::vector<std::string>& env = {});

struct DetachedResult {
  bool started = false;
  int startErrno = 0;   // why it did not start (ENOENT: program not installed)
  bool exited = false;  // ended within the wait, with the status below
  int exitCode = -1;    // -1 when ended by a signal
  std::string err;      // what it wrote to its standard error
};

// The first line of a program's output, without the line end and trailing
// blanks: what an error message quotes.
std::string FirstLine(const std::string& output);

// Starts a program that may leave others running (a desktop opener starts
// the application): in a session of its own, with no pipe to the caller
// (standard input and output on /dev/null, standard error in an unnamed
// file), so whatever it leaves behind cannot hold the caller. Waits at most
// `wait_ms` for the program's own exit status; one still running then is
// reaped by a thread of its own whenever it ends.
DetachedResult RunDetached(const std::vector<std::string>& argv, int wait_ms);

}  // namespace librato
