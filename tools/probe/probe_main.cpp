// librato-probe: which serial device has the balance (--scan), which device
// the program's COM<n> opens (--link, --links, --unlink), and does a balance
// answer on COM<n> (--port: the program's own autodetection for a few
// seconds, every reading printed).

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_scan.h"
#include "link/balance_link.h"
#include "link/clock.h"
#include "link/get_w.h"
#include "link/port_failure.h"
#include "link/port_holders.h"
#include "link/port_names.h"
#include "link/posix_serial.h"
#include "port_check.h"
#include "port_links.h"

namespace {

const char* const kUsage =
    "usage: librato-probe --scan [DEVICE...]\n"
    "       librato-probe --link COM<n> DEVICE\n"
    "       librato-probe --links\n"
    "       librato-probe --unlink COM<n>\n"
    "       librato-probe --port <n> [--seconds <s>]\n"
    "\n"
    "--scan [DEVICE...]   Look for a balance on every serial device of the machine\n"
    "                     (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*),\n"
    "                     or only on the DEVICEs given, with the program's\n"
    "                     autodetection (protocols 1 and 2, then MT-SICS and SBI),\n"
    "                     several at a time. One line per device, fields separated by\n"
    "                     tabs: device, stable name, answer (balance, silent,\n"
    "                     no-reading, missing, no-access, busy, not-serial, error),\n"
    "                     protocol (1, 2, mt-sics, sbi), model, serial number, note\n"
    "                     (capacity). A silent device takes about 50 s.\n"
    "                     The scan writes a few request bytes to each free serial\n"
    "                     device it tries and changes its line settings while it\n"
    "                     tries, then puts them back. A device any process has open\n"
    "                     (a terminal program, a login prompt, the console) is left\n"
    "                     untouched and shown as busy, \"in use by PID NAME\".\n"
    "                     Run it as the operator, not as root: root may open devices\n"
    "                     that are not meant for the balance, and sees no permission\n"
    "                     problem the operator would have.\n"
    "--link COM<n> DEVICE Make the program's port COM<n> open DEVICE, through its stable\n"
    "                     name under /dev/serial/by-id when it has one. Only a serial\n"
    "                     port or a pseudo-terminal is accepted (told from /sys, the\n"
    "                     device is not opened).\n"
    "--links              List the links: port, target, the device it leads to now\n"
    "                     (\"missing\", or \"dangling\" for a simulator's link whose\n"
    "                     simulator has ended, which is then removed), note.\n"
    "--unlink COM<n>      Remove the link of COM<n>; it then opens /dev/ttyS<n-1>.\n"
    "--port <n>           Look for a balance on COM<n> for s seconds (--seconds, default\n"
    "                     10) and print one line per reading: protocol (1, 2, mt-sics,\n"
    "                     sbi), value, unit, stable (1/0 as the balance said),\n"
    "                     decimals, model, serial number; a balance's state in place of\n"
    "                     a weighing (overload, underload, error, adjusting, busy,\n"
    "                     not-grams) stands where the value would; then a summary.\n"
    "--help               This text.\n";

const char* const kByIdDir = "/dev/serial/by-id";

const char* ConditionWord(librato::ReadingCondition c) {
  using librato::ReadingCondition;
  switch (c) {
    case ReadingCondition::Busy:
      return "busy";
    case ReadingCondition::Overload:
      return "overload";
    case ReadingCondition::Underload:
      return "underload";
    case ReadingCondition::BalanceError:
      return "error";
    case ReadingCondition::Adjusting:
      return "adjusting";
    case ReadingCondition::NotGrams:
      return "not-grams";
    case ReadingCondition::None:
      break;
  }
  return "-";
}

int ScanCommand(const std::vector<std::string>& given) {
  using namespace librato::probe;
  const std::vector<std::string> devices =
      given.empty() ? MachineSerialDevices("/dev", kByIdDir, "/sys/class/tty") : given;
  if (devices.empty()) {
    std::fprintf(stderr, "librato-probe: no serial device found on this machine.\n");
    return 1;
  }
  if (::geteuid() == 0)
    std::fprintf(stderr,
                 "librato-probe: running as root; scan as the operator instead, who sees the "
                 "permission problems the program would meet.\n");
  std::fprintf(stderr, "librato-probe: scanning %zu device(s); a silent one takes about 50 s.\n",
               devices.size());
  const auto start = std::chrono::steady_clock::now();
  std::printf("#device\tstable name\tanswer\tprotocol\tmodel\tserial\tnote\n");
  std::fflush(stdout);
  int balances = 0;
  std::string first;
  ScanOptions options;
  options.byIdDir = kByIdDir;
  Scan(devices, options, [&](const ScanResult& r) {
    std::printf("%s\n", ResultLine(r).c_str());
    std::fflush(stdout);
    if (r.answer == Answer::Balance && balances++ == 0)
      first = r.stableName.empty() ? r.device : r.stableName;
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "librato-probe: %d balance(s) found in %.1f s.\n", balances, seconds);
  if (balances > 0) {
    // A running simulator's balance has its port already.
    int offered = 0;
    for (const PortLink& l : ListLinks())
      if (l.simulator && !l.dangling && !l.device.empty() && l.device == first) offered = l.port;
    if (offered > 0)
      std::fprintf(stderr,
                   "librato-probe: it is a running simulator's balance, offered as COM%d.\n",
                   offered);
    else
      std::fprintf(stderr,
                   "librato-probe: to use it as COM3 (any of COM1..COM255): "
                   "librato-probe --link COM3 %s\n",
                   first.c_str());
  }
  return balances > 0 ? 0 : 1;
}

int LinkCommand(const std::string& com, const std::string& device) {
  using namespace librato::probe;
  const int port = ParsePort(com);
  if (port == 0) {
    std::fprintf(stderr, "librato-probe: %s is not a port COM1..COM255.\n", com.c_str());
    return 2;
  }
  std::string target;
  if (std::string why = MakeLink(port, device, kByIdDir, target); !why.empty()) {
    std::fprintf(stderr, "librato-probe: %s\n", why.c_str());
    return 1;
  }
  std::printf("COM%d -> %s\n", port, target.c_str());
  // Said without opening the device.
  if (const auto holder = librato::FindPortHolder(target)) {
    std::fprintf(stderr, "librato-probe: the link is made, but %s is in use by %s.\n",
                 target.c_str(), librato::DescribeHolder(*holder).c_str());
  } else if (::access(target.c_str(), R_OK | W_OK) != 0) {
    librato::PortFailure f = librato::FailureOfOpen(errno, target, "");
    std::fprintf(stderr, "librato-probe: the link is made, but %s\n",
                 librato::PortFailureSentence(0, f).c_str());
  }
  return 0;
}

int LinksCommand() {
  using namespace librato::probe;
  const std::string laboratory = librato::PortLinkDir();
  const std::string simulators = librato::SimulatorLinkDir();
  for (const std::string& dir : {simulators, laboratory}) {
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(dir, ec) && !librato::PrivateFolder(dir))
      std::fprintf(stderr,
                   "librato-probe: the links in %s are not followed: the folder belongs to "
                   "another user or others may write to it.\n",
                   dir.c_str());
  }
  const std::vector<PortLink> links = ListLinks();
  if (links.empty()) {
    if (laboratory.empty())
      std::printf(
          "No folder for port links (no home folder known): COM<n> opens /dev/ttyS<n-1>.\n");
    else
      std::printf("No links in %s: COM<n> opens /dev/ttyS<n-1>.\n", laboratory.c_str());
  }
  for (const PortLink& l : links) {
    std::string now = l.dangling ? "dangling" : l.device.empty() ? "missing" : l.device;
    std::string note = "-";
    const std::string pid =
        l.simulatorPid > 0 ? " (PID " + std::to_string(l.simulatorPid) + ")" : "";
    if (l.dangling) {
      const std::string why = RemoveDangling(l);
      note = "its simulator" + pid + " has ended; " +
             (why.empty() ? std::string("the link is removed") : "it could not be removed: " + why);
    } else if (l.simulator) {
      note = "simulator" + pid;
    }
    std::printf("COM%d\t%s\t%s\t%s\n", l.port, l.target.c_str(), now.c_str(), note.c_str());
  }
  return 0;
}

int UnlinkCommand(const std::string& com) {
  using namespace librato::probe;
  const int port = ParsePort(com);
  if (port == 0) {
    std::fprintf(stderr, "librato-probe: %s is not a port COM1..COM255.\n", com.c_str());
    return 2;
  }
  if (std::string why = RemoveLink(port); !why.empty()) {
    std::fprintf(stderr, "librato-probe: %s\n", why.c_str());
    return 1;
  }
  std::printf("COM%d unlinked: it opens /dev/ttyS%d.\n", port, port - 1);
  return 0;
}

bool ReadPositive(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end && *end == '\0' && end != text && value > 0 && value < 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace librato;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const auto wrong = [&](const char* what) {
      std::fprintf(stderr, "librato-probe: %s %s.\n%s", command.c_str(), what, kUsage);
      return 2;
    };
    if (command == "--scan") return ScanCommand(rest);
    if (command == "--link")
      return rest.size() == 2 ? LinkCommand(rest[0], rest[1]) : wrong("needs COM<n> and DEVICE");
    if (command == "--links") return rest.empty() ? LinksCommand() : wrong("takes no argument");
    if (command == "--unlink")
      return rest.size() == 1 ? UnlinkCommand(rest[0]) : wrong("needs COM<n>");
  }
  int port = 0;
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "librato-probe: the option %s needs a value.\n%s", name.c_str(), kUsage);
      return 2;
    }
    const char* value = argv[++i];
    double x = 0;
    if (name == "--port" && ReadPositive(value, x) && x == static_cast<int>(x) && x <= 255) {
      port = static_cast<int>(x);
    } else if (name == "--seconds" && ReadPositive(value, x)) {
      seconds = x;
    } else {
      std::fprintf(stderr, "librato-probe: %s %s is not usable.\n%s", name.c_str(), value, kUsage);
      return 2;
    }
  }
  if (port == 0) {
    std::fprintf(
        stderr,
        "librato-probe: say what to do: --scan, --link, --links, --unlink or --port <n>.\n%s",
        kUsage);
    return 2;
  }

  // Say plainly why a port cannot be used before trying the protocols on it.
  const auto unusable = [](const std::string& sentence) {
    std::fprintf(stderr, "librato-probe: %s\n", sentence.c_str());
    std::printf("readings: 0; protocol: none; model: ; recognised: no\n");
    return 1;
  };
  const probe::PortCheck check = probe::CheckPort(port);
  if (!check.usable) return unusable(check.sentence);
  {
    PosixSerialDevice device;
    if (!device.open(port, LineSettings{19200, Parity::None})) {
      return unusable("COM" + std::to_string(port) + " (" + check.device +
                      ") opens but does not accept the serial line settings.");
    }
    device.close();
  }

  // The detection runs on its own thread: one call can block far longer than
  // the probe should (a silent line costs about 32 s per protocol-2 attempt).
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;          // guarded by mutex
  long long count = 0;        // guarded by mutex
  std::string lastProtocol;   // guarded by mutex
  bool lastText = false;      // guarded by mutex: a text family's balance
  std::string lastModel;      // guarded by mutex
  ModelText lastModelText{};  // guarded by mutex
  std::atomic<bool> stop{false};

  std::thread worker([&] {
    // With the stop flag a transfer in flight ends at once, so the port is
    // closed (and given back as it was) before the probe ends.
    BalanceLink link(port, PosixSerialFactory(), RealClock(), &stop, LinkChoice{});
    double value = 0;
    UnitText unit{};
    std::uint8_t stable = 0;
    ModelText model{};
    std::int32_t serial = 0;
    std::int32_t decimals = 0;
    while (!stop) {
      unit.fill(0);
      if (!link.Acquire(value, unit, stable, model, serial, decimals) || stop) continue;
      std::lock_guard lock(mutex);
      ++count;
      const BalanceFamily family = FamilyOfProtocol(link.readingProtocol());
      const bool text = family == BalanceFamily::MtSics || family == BalanceFamily::Sbi;
      lastProtocol = FamilyWord(family);
      lastModel = text ? link.balanceIdentity().model : probe::Trimmed(model.data());
      lastModelText = model;
      lastText = text;
      const std::string serialText = text ? link.balanceIdentity().serial : std::to_string(serial);
      // A state of the balance in place of a weighing: its word where the
      // value stands, not stable.
      const ReadingCondition condition = link.readingCondition();
      if (condition != ReadingCondition::None) {
        std::printf("%s	%s	-	0	%d	%s	%s\n", lastProtocol.c_str(),
                    ConditionWord(condition), decimals, lastModel.c_str(), serialText.c_str());
      } else {
        std::printf("%s	%.*f	%s	%d	%d	%s	%s\n", lastProtocol.c_str(),
                    decimals >= 0 && decimals <= 9 ? decimals : 6, value,
                    probe::Trimmed(unit.data()).c_str(), stable ? 1 : 0, decimals,
                    lastModel.c_str(), serialText.c_str());
      }
      std::fflush(stdout);
    }
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });

  std::unique_lock lock(mutex);
  finished.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; });
  stop = true;
  // Let a reading in progress finish; a protocol-2 synchronisation on a silent
  // line is not waited for.
  const bool ended = finished.wait_for(lock, std::chrono::seconds(2), [&] { return done; });
  std::int32_t clearance = 0, capacity = 0;
  // A text family's balance names itself; the original families' models
  // are looked up in the program's table.
  const bool recognised =
      count > 0 && (lastText || LookupModel(lastModelText, clearance, capacity, 2));
  std::printf("readings: %lld; protocol: %s; model: %s; recognised: %s\n", count,
              lastProtocol.empty() ? "none" : lastProtocol.c_str(), lastModel.c_str(),
              recognised ? "yes" : "no");
  std::fflush(stdout);
  const int status = count > 0 ? 0 : 1;
  lock.unlock();
  if (!ended) {
    // The detection thread is blocked in a read; the port closes with the process.
    worker.detach();
    std::_Exit(status);
  }
  worker.join();
  return status;
}
