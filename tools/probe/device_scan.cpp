/*
 * Finds which serial devices hold a balance. MachineSerialDevices and StableNames gather candidate
 * paths; Scan resolves and deduplicates them, runs Detect on up to `parallel` worker threads, and
 * hands each result to report on the calling thread in the order the results finish. Detect first
 * calls CheckAccess, which refuses missing, non-serial, busy or forbidden devices, then runs the
 * balance link's autodetection under a DeadlineClock until a reading comes, every family has
 * failed once, or the deadline passes, and checks access again before reporting that nothing
 * answered. ResultLine turns each result into a tab-separated line.
 */
#include "device_scan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

#include "device_kind.h"
#include "link/balance_link.h"
#include "link/clock.h"
#include "link/get_w.h"
#include "link/port_failure.h"
#include "link/port_holders.h"
#include "link/posix_serial.h"

namespace librato::probe {

namespace fs = std::filesystem;

namespace {

// Falls back to the path as given when it cannot be resolved, e.g. a missing device, so the later
// stat reports it.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path c = fs::canonical(path, ec);
  return ec ? path : c.string();
}

// What to do about a device the user may not open: join the serial group
// only when the device belongs to it; a device of any other group belongs
// to the system, and no group is named.
std::string AccessHint(const std::string& device) {
  // AdviseAccess fills advice, group and user from the device; only JoinGroup and LogInAgain name
  // a group, and every other advice gets the system-owned text.
  PortFailure f;
  f.device = device;
  AdviseAccess(f);
  switch (f.advice) {
    case AccessAdvice::JoinGroup:
      return "permission denied: join the group " + f.group + " (sudo adduser " + f.user + " " +
             f.group + "), then log out and in again";
    case AccessAdvice::LogInAgain:
      return "permission denied: you are in the group " + f.group +
             ", but this session began before; log out and in again";
    case AccessAdvice::SystemOwned:
    case AccessAdvice::None:
      break;
  }
  return "permission denied: the device belongs to the system, not to the serial ports users "
         "may open";
}

// The clock of one device's detection: real time until the deadline, then
// every reading lies a minute beyond the last, so that no detection window
// stays open (a driver kept linked by a device that never completes a
// reading is otherwise never given up).
class DeadlineClock final : public Clock {
 public:
  // The deadline is fixed at construction from the base clock's time.
  DeadlineClock(Clock& base, double seconds)
      : base_(base), deadline_(base.now() + Seconds(seconds)) {}
  DateTime now() override {
    const DateTime t = base_.now();
    if (t < deadline_) return t;
    // Each reading after the deadline adds another 60 s, so successive readings run 60, 120, 180 s
    // ahead of real time, and any wait timed by this clock ends at its next reading.
    skip_ += Seconds(60);
    return t + skip_;
  }
  void sleepMs(int ms) override { base_.sleepMs(ms); }
  // Reads the base clock, so the added minutes do not count.
  bool passed() { return base_.now() >= deadline_; }

 private:
  Clock& base_;
  DateTime deadline_;
  DateTime skip_ = 0;
};

ScanResult Detect(const std::string& device, const std::string& stable_name,
                  double deadline_seconds) {
  ScanResult r;
  r.device = device;
  r.stableName = stable_name;
  // A device refused here is never opened by the link.
  if (!CheckAccess(device, r)) return r;

  bool linked = false;
  {
    // The detection closes the device when it ends (the driver owns it).
    // The program's autodetection: the two original families as GetW
    // alternates them, then the text families.
    DeadlineClock clock(RealClock(), deadline_seconds);
    // The block ends the link's life, so the device is closed before CheckAccess runs again below.
    BalanceLink link(
        1, [device] { return std::make_unique<PosixSerialDevice>(device); }, clock, nullptr,
        LinkChoice{});
    double value = 0;
    UnitText unit{};
    std::uint8_t stable = 0;
    ModelText model{};
    std::int32_t serial = 0;
    std::int32_t decimals = 0;
    for (;;) {
      // True only when a complete reading came.
      if (link.Acquire(value, unit, stable, model, serial, decimals)) {
        r.answer = Answer::Balance;
        const BalanceIdentity& said = link.balanceIdentity();
        r.protocol = FamilyWord(FamilyOfProtocol(link.readingProtocol()));
        // MT-SICS and SBI give model, serial and capacity as text through balanceIdentity; the two
        // original families fill the fixed model and serial fields, and the capacity comes from
        // the program's model table.
        if (said.family == BalanceFamily::MtSics || said.family == BalanceFamily::Sbi) {
          r.model = said.model;
          r.serialText = said.serial;
          r.note = said.capacity.empty() ? "capacity not told" : "capacity " + said.capacity;
          return r;
        }
        r.model = Trimmed(model.data());
        r.serialText = std::to_string(serial);
        std::int32_t clearance = 0, capacity = 0;
        // Capacity is given in grams when the model is in the table.
        r.note = LookupModel(model, clearance, capacity, 2)
                     ? "capacity " + std::to_string(capacity) + " g"
                     : "model not in the program's table";
        return r;
      }
      // Remembered across rounds: once any round linked, the final answer is NoReading rather than
      // Silent.
      if (link.driver() && link.driver()->state == DriverState::Linked) linked = true;
      // Every family has been tried once.
      if (link.textRoundsFailed() > 0) break;
      if (clock.passed()) break;
    }
  }
  // Another program may have taken the device meanwhile.
  ScanResult again = r;
  // The copy keeps device and stable name; only a device refused now returns the copy, and r keeps
  // its fields otherwise.
  if (!CheckAccess(device, again)) return again;
  if (linked) {
    r.answer = Answer::NoReading;
    r.note = "something answers, but no complete reading came in any family";
  } else {
    r.answer = Answer::Silent;
    r.note = "no answer in any family: is the balance on, and its cable on this port?";
  }
  return r;
}

// ttyS10 after ttyS9.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Runs of digits compare as numbers: a shorter run is smaller, and runs of equal length compare
  // as text, so "9" in ttyS9 sorts before "10" in ttyS10.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // When one string runs out, the one with fewer characters left sorts first; equal strings give
  // false.
  return a.size() - i < b.size() - j;
}

}  // namespace

const char* AnswerWord(Answer answer) {
  switch (answer) {
    case Answer::Balance:
      return "balance";
    case Answer::Silent:
      return "silent";
    case Answer::NoReading:
      return "no-reading";
    case Answer::Missing:
      return "missing";
    case Answer::NoAccess:
      return "no-access";
    case Answer::Busy:
      return "busy";
    case Answer::NotSerial:
      return "not-serial";
    case Answer::Error:
      break;
  }
  return "error";
}

std::string Trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && static_cast<unsigned char>(s[start]) <= ' ') ++start;
  return s.substr(start);
}

std::string ResultLine(const ScanResult& r) {
  const auto field = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  const bool balance = r.answer == Answer::Balance;
  // Protocol, model and serial appear only for Balance; e.g. a silent device gives its path, "-",
  // "silent", three "-" fields and the note.
  return field(r.device) + '\t' + field(r.stableName) + '\t' + AnswerWord(r.answer) + '\t' +
         (balance ? field(r.protocol) : "-") + '\t' + field(balance ? r.model : "") + '\t' +
         (balance ? field(r.serialText) : "-") + '\t' + field(r.note);
}

std::map<std::string, std::string> StableNames(const std::string& by_id_dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  std::vector<std::string> names;
  // A directory that cannot be read ends the loop at once and yields an empty map.
  for (const fs::directory_entry& e : fs::directory_iterator(by_id_dir, ec))
    if (e.is_symlink(ec)) names.push_back(e.path().string());
  // Sorting makes the choice among several names for one device stable: emplace keeps the
  // alphabetically first.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // A name whose target does not resolve is skipped.
    const fs::path device = fs::canonical(name, ec);
    if (!ec) out.emplace(device.string(), name);  // the first name of a device wins
  }
  return out;
}

std::vector<std::string> MachineSerialDevices(const std::string& dev_dir,
                                              const std::string& by_id_dir,
                                              const std::string& sys_tty_dir) {
  // regex_match needs the whole name to match, so "ttyS" alone or a name with a suffix after the
  // digits is left out.
  static const std::regex kSerial("tty(S|USB|ACM)[0-9]+");
  std::set<std::string> devices;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dev_dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!std::regex_match(name, kSerial)) continue;
    if (name.rfind("ttyS", 0) == 0) {
      // The kernel makes ttyS names for ports that may not exist; type 0
      // means no UART behind the name.
      std::ifstream type(fs::path(sys_tty_dir) / name / "type");
      int t = -1;
      // A type file that cannot be read leaves t at -1, so the port is kept.
      if (type >> t && t == 0) continue;
    }
    devices.insert(e.path().string());
  }
  // The set merges a device found in dev_dir and through a stable name into one entry.
  for (const auto& [device, name] : StableNames(by_id_dir)) devices.insert(device);
  std::vector<std::string> out(devices.begin(), devices.end());
  std::sort(out.begin(), out.end(), NaturalLess);
  return out;
}

bool CheckAccess(const std::string& device, ScanResult& r) {
  struct stat st {};
  // stat follows symbolic links, so a stable name whose target is gone gives ENOENT, and the note
  // says where it points.
  if (::stat(device.c_str(), &st) != 0) {
    const int e = errno;
    std::error_code ec;
    if (e == ENOENT || e == ENOTDIR) {
      r.answer = Answer::Missing;
      r.note = fs::is_symlink(device, ec)
                   ? "the name points to " + fs::read_symlink(device, ec).string() +
                         ", which does not exist: is the adapter plugged in?"
                   : "no such device: is the adapter plugged in?";
    } else if (e == EACCES) {
      r.answer = Answer::NoAccess;
      r.note = std::string("cannot reach the device: ") + std::strerror(e);
    } else {
      r.answer = Answer::Error;
      r.note = std::strerror(e);
    }
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    r.answer = Answer::NotSerial;
    r.note = "not a character device";
    return false;
  }
  // Everything below is found out without opening the device: a device in
  // use, or no serial port at all, is never touched.
  const DeviceFacts facts = ClassifyDevice(device);
  if (!MayBeBalancePort(facts.kind)) {
    r.answer = Answer::NotSerial;
    r.note = facts.kind == DeviceKind::OtherTerminal
                 ? "a terminal device with no port behind it (" + facts.number + "); not touched"
                 : "not a serial device (" +
                       (facts.subsystem.empty() ? std::string("character") : facts.subsystem) +
                       " " + facts.number + "); not touched";
    return false;
  }
  if (const std::optional<PortHolder> holder = FindPortHolder(device)) {
    r.answer = Answer::Busy;
    r.note = holder->how == "console" ? "the system console; not touched"
                                      : "in use by " + DescribeHolder(*holder) + "; not touched";
    return false;
  }
  // errno is read only when access failed; any other failure falls through to the open, which
  // reports it.
  if (::access(device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    r.answer = Answer::NoAccess;
    r.note = AccessHint(device);
    return false;
  }
  // Opening (without changing anything) tells a device held exclusively.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM) {
      r.answer = Answer::NoAccess;
      r.note = AccessHint(device);
    } else if (e == EBUSY) {
      r.answer = Answer::Busy;
      r.note = "held by another program (opened exclusively)";
    } else if (e == ENXIO || e == ENODEV || e == EIO) {
      r.answer = Answer::Missing;
      r.note = "no serial port behind this name";
    } else {
      r.answer = Answer::Error;
      r.note = std::strerror(e);
    }
    return false;
  }
  termios tio{};
  // tty_errno matters only when one of the two calls failed; EIO means the name exists but no port
  // answers behind it.
  const bool tty = ::isatty(fd) && ::tcgetattr(fd, &tio) == 0;
  const int tty_errno = errno;
  if (!tty) {
    ::close(fd);
    r.answer = tty_errno == EIO ? Answer::Missing : Answer::NotSerial;
    r.note = tty_errno == EIO ? "no serial port behind this name" : "not a serial device";
    return false;
  }
  // A non-blocking exclusive lock that fails with EWOULDBLOCK means another process holds a lock
  // on the device; a lock that succeeds is dropped with the close.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    r.answer = e == EWOULDBLOCK ? Answer::Busy : Answer::Error;
    r.note = e == EWOULDBLOCK ? "held by another program (Librato, or another probe)"
                              : std::string("cannot be locked: ") + std::strerror(e);
    return false;
  }
  ::close(fd);
  return true;
}

void Scan(const std::vector<std::string>& devices, const ScanOptions& options,
          const std::function<void(const ScanResult&)>& report) {
  const std::map<std::string, std::string> stable = StableNames(options.byIdDir);
  // Compared lexically, so a path given directly in the by-id directory keeps the name it was
  // given as its stable name.
  const fs::path by_id = fs::path(options.byIdDir).lexically_normal();
  struct Item {
    std::string device, stableName;
  };
  std::vector<Item> items;
  std::set<std::string> seen;
  for (const std::string& given : devices) {
    const std::string device = Canonical(given);
    // Duplicates are detected after resolution: a by-id link and its target count once, with the
    // first name given.
    if (!seen.insert(device).second) continue;
    std::string name;
    if (fs::path(given).lexically_normal().parent_path() == by_id) {
      name = given;
    } else if (auto it = stable.find(device); it != stable.end()) {
      name = it->second;
    }
    items.push_back({device, name});
  }

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ScanResult> done;  // guarded by mutex
  std::size_t next = 0;         // guarded by mutex
  // At least one worker even when parallel is 0 or less, never more than the items; with no items
  // no thread starts and the report loop does nothing.
  const std::size_t workers =
      std::min(items.size(), static_cast<std::size_t>(std::max(options.parallel, 1)));
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    // Each worker takes the next index under the mutex, so every item is detected exactly once,
    // and Detect runs outside the lock.
    threads.emplace_back([&] {
      for (;;) {
        std::size_t i = 0;
        {
          std::lock_guard lock(mutex);
          if (next >= items.size()) return;
          i = next++;
        }
        ScanResult r = Detect(items[i].device, items[i].stableName, options.deadlineSeconds);
        std::lock_guard lock(mutex);
        done.push_back(std::move(r));
        arrived.notify_one();
      }
    });
  }
  // The calling thread reports exactly as many results as there are items, each as soon as one is
  // queued, so the order follows completion, not input.
  for (std::size_t reported = 0; reported < items.size(); ++reported) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return !done.empty(); });
    ScanResult r = std::move(done.front());
    done.pop_front();
    lock.unlock();
    report(r);
  }
  // Every result has been taken by now, so each worker has finished its last item and returns at
  // its next check of next.
  for (std::thread& t : threads) t.join();
}

}  // namespace librato::probe
