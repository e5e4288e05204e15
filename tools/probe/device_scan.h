#pragma once
// librato-probe --scan: which serial device of the machine has a balance on
// it. Every free device gets the program's own autodetection (the two
// original protocols in the program's alternation, then MT-SICS and SBI:
// it listens, writes a few request bytes and changes the line settings,
// which its close puts back), several devices at a time; a device in use or that cannot be used is
// named with the reason and what to do, and is not touched.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace librato::probe {

enum class Answer {
  Balance,    // a complete reading came
  Silent,     // nothing answered in any family
  NoReading,  // something answered, but no complete reading came
  Missing,    // no such device, or no port behind the name
  NoAccess,   // permission denied
  Busy,       // another program holds it
  NotSerial,  // not a serial device
  Error,      // any other failure
};

// The word of the answer column: "balance", "silent", ...
const char* AnswerWord(Answer answer);

struct ScanResult {
  std::string device;      // the device path (a stable name resolved)
  std::string stableName;  // its name under /dev/serial/by-id, empty when none
  Answer answer = Answer::Error;
  std::string protocol;  // the family of a balance: 1, 2, mt-sics or sbi
  std::string model;
  std::string serialText;  // as the balance said it (an SBI or MT-SICS one may hold letters)
  std::string note;        // the capacity of a known model, or why not and what to do
};

// One line: device, stable name, answer, protocol, model, serial, note,
// separated by tabs; "-" for an empty field.
std::string ResultLine(const ScanResult& r);

// A zero-terminated field of a balance reply without its surrounding blanks.
std::string Trimmed(const char* text);

// Device path (symbolic links resolved) -> the stable name that points to it.
std::map<std::string, std::string> StableNames(const std::string& by_id_dir);

// The serial devices of the machine: /dev/ttyS* that have a port behind them
// (their type in /sys/class/tty is not 0), /dev/ttyUSB*, /dev/ttyACM*, and
// the devices the stable names point to; in natural order.
std::vector<std::string> MachineSerialDevices(const std::string& dev_dir,
                                              const std::string& by_id_dir,
                                              const std::string& sys_tty_dir);

// Is the device a free serial port that this user may open? Checked in
// this order, and only the last check opens it (changing nothing): a
// serial port at all (from /sys, not opened), in use by any process (open,
// controlling terminal, console, lock, lock file: not opened), permission,
// then an open that finds exclusive holders. Fills `r`'s answer and note
// when not and returns false.
bool CheckAccess(const std::string& device, ScanResult& r);

struct ScanOptions {
  std::string byIdDir = "/dev/serial/by-id";
  int parallel = 32;  // devices probed at a time
  // Detection time of one device beyond which a device that keeps the
  // driver linked without a reading is given up.
  // A round of the original two families on a silent line takes about
  // 35 s, the text families about 10 s more.
  double deadlineSeconds = 60;
};

// Scans the devices (the same device named twice is scanned once); `report`
// is called on the calling thread for each result as it comes in.
void Scan(const std::vector<std::string>& devices, const ScanOptions& options,
          const std::function<void(const ScanResult&)>& report);

}  // namespace librato::probe
