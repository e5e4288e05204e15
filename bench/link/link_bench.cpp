// Link figures over a pseudo-terminal with the simulated balance:
// (a) readings per second the acquisition loop publishes from a protocol-1
//     balance answering without wire delay (the program's own cost per reading);
// (b) the share of a protocol-2 balance's lines that become readings;
// (c) the time from the loop's start to its first protocol-2 reading
//     (protocol 1 is tried first);
// (d) the MT-SICS and SBI simulators alone: a host of ours on the pty asks
//     (or listens) as fast as it can, against what the line's baud rate,
//     framing and reply length allow;
// (e) the loop on the MT-SICS and SBI simulators in each mode: the family
//     chosen, the first reading after Start and readings per second (settle
//     time 0); with autodetection, the time to the first reading.
// The loop is the acquisition thread's own body (AcquisitionLoop::run) on a
// thread of ours, reading through BalanceLink (GetW alone for the two
// original families) on the POSIX serial device; a counting wrapper tells
// when readings come.

#include <stdlib.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "balance_sim.h"
#include "link/acquisition.h"
#include "link/acquisition_loop.h"
#include "link/balance_link.h"
#include "link/clock.h"
#include "link/get_w.h"
#include "link/port_names.h"
#include "link/posix_serial.h"
#include "pty_balance.h"

namespace {

using namespace librato;
using namespace librato::sim;
using Steady = std::chrono::steady_clock;

constexpr int kPort = 17;

class CountingSource final : public ReadingSource {
 public:
  CountingSource(Steady::time_point start, const LinkChoice& choice)
      : start_(start), link_(kPort, PosixSerialFactory(), RealClock(), nullptr, choice) {}
  bool Acquire(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
               std::int32_t& serial, std::int32_t& decimals) override {
    const bool ok = link_.Acquire(value, unit, stable, model, serial, decimals);
    if (ok) {
      const double t = std::chrono::duration<double>(Steady::now() - start_).count();
      if (readings_.fetch_add(1) == 0) first_ = t;
      last_ = t;
    }
    return ok;
  }
  std::int32_t readingProtocol() const override { return link_.readingProtocol(); }
  ReadingCondition readingCondition() const override { return link_.readingCondition(); }
  std::int64_t readings() const { return readings_; }
  double first() const { return first_; }
  double last() const { return last_; }

 private:
  Steady::time_point start_;
  BalanceLink link_;
  std::atomic<std::int64_t> readings_{0};
  std::atomic<double> first_{-1};
  std::atomic<double> last_{-1};
};

struct Run {
  std::int64_t readings = 0;
  double first = -1;  // seconds after the start
  double last = -1;
  std::vector<SentRecord> sent;
  DateTime start = 0;
};

// Runs the acquisition loop on the simulator for `seconds`, or until the first
// reading when `untilFirst`.
// With `choice` autodetection (the default) or a family chosen by name.
Run Measure(SimConfig config, double seconds, bool untilFirst, const LinkChoice& choice = {}) {
  config.keepLog = true;
  config.noiseSteps = 0.3;
  const std::string error = CheckConfig(config);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  BalanceSimulator balance(config, RealClock().now());
  PtyBalance pty(balance, RealClock());
  std::string problem;
  if (!pty.open(problem) || !pty.linkAs(kPort, problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::exit(1);
  }
  pty.start();
  balance.put(100.0, RealClock().now());

  AcquisitionShared shared;
  Run run;
  run.start = RealClock().now();
  const auto start = Steady::now();
  auto source = std::make_unique<CountingSource>(start, choice);
  CountingSource* counter = source.get();
  AcquisitionLoop loop(shared, AcquisitionConfig{kPort, 3}, std::move(source), RealClock());
  std::thread thread([&loop] { loop.run(); });
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Steady::now() < end && !(untilFirst && counter->readings() > 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.readings = counter->readings();
  run.first = counter->first();
  run.last = counter->last();
  {
    std::lock_guard lock(shared.SnapshotLock);
    shared.stopRequested = true;
  }
  thread.join();
  run.sent = balance.sent();
  pty.stop();
  pty.unlink();
  return run;
}

// A mode of a text family's simulator, and how a host asks it for a reading.
struct TextMode {
  const char* name;
  std::function<void(SimConfig&)> tweak;
  std::string ask;  // "" when the balance streams
  int askChars;     // characters until the balance has the whole command
};

std::vector<TextMode> TextModes() {
  return {
      {"mt-sics command 9600 8n1", [](SimConfig& c) { c.protocol = kMtSics; }, "SI\r\n", 3},
      {"mt-sics sir 9600 8n1",
       [](SimConfig& c) {
         c.protocol = kMtSics;
         c.streaming = true;
         c.intervalMs = 0;
       },
       "", 0},
      {"sbi request 16 9600 8o1", [](SimConfig& c) { c.protocol = kSbi; }, "\x1bP", 2},
      {"sbi request 22 19200 8o1",
       [](SimConfig& c) {
         c.protocol = kSbi;
         c.lineLength = 22;
         c.baud = 19200;
       },
       "\x1bP", 2},
      {"sbi autoprint 16 1200 7o1",
       [](SimConfig& c) {
         c.protocol = kSbi;
         c.streaming = true;
         c.intervalMs = 0;
         c.baud = 1200;
         c.framing = Framing{7, 'o', 1};
       },
       "", 0},
  };
}

SimConfig TextConfig(const TextMode& mode) {
  SimConfig c;
  mode.tweak(c);
  c.settleSeconds = 0;
  c.noiseSteps = 0.3;
  const std::string error = CheckConfig(c);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", mode.name, error.c_str());
    std::exit(1);
  }
  return c;
}

// Reads one line (up to LF); "" when none came within a second.
std::string HostLine(int fd) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return "";
    char c = 0;
    if (::read(fd, &c, 1) != 1) return "";
    line += c;
    if (c == '\n') return line;
  }
}

// (d): readings per second a host of ours gets from the simulator on its pty,
// and what the line allows for the reply length seen.
void MeasureSimulator(const TextMode& mode, double seconds) {
  const SimConfig config = TextConfig(mode);
  BalanceSimulator balance(config, RealClock().now());
  PtyBalance pty(balance, RealClock());
  std::string problem;
  if (!pty.open(problem) || !pty.linkAs(kPort, problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::exit(1);
  }
  balance.put(100.0, RealClock().now());
  pty.start();
  const int fd = ::open(PortDevicePath(kPort).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  if (mode.ask.empty()) HostLine(fd);  // a stream is met mid-line
  const auto start = Steady::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::int64_t readings = 0;
  std::size_t length = 0;
  Steady::time_point first, last;
  while (Steady::now() < end) {
    if (!mode.ask.empty()) {
      [[maybe_unused]] const auto n = ::write(fd, mode.ask.data(), mode.ask.size());
    }
    const std::string line = HostLine(fd);
    if (line.empty()) break;
    last = Steady::now();
    if (readings++ == 0) first = last;
    length = line.size();
  }
  ::close(fd);
  pty.stop();
  pty.unlink();
  const double span = std::chrono::duration<double>(last - first).count();
  const double rate = readings > 1 && span > 0 ? static_cast<double>(readings - 1) / span : 0;
  const double characters = static_cast<double>(length) + mode.askChars;
  const double allows =
      static_cast<double>(config.baud) / config.framing.bitsPerCharacter() / characters;
  std::printf("simulator %s: %.1f readings/s; the line allows %.1f/s (%.1f %%)\n", mode.name, rate,
              allows, allows > 0 ? 100.0 * rate / allows : 0);
}

}  // namespace

int main(int argc, char** argv) {
  double p1Seconds = 5, p2Seconds = 20, textSeconds = 3;
  int firstRuns = 3;
  double familySeconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      p1Seconds = 2;
      p2Seconds = 5;
      textSeconds = 1;
      firstRuns = 1;
      familySeconds = 4;
    } else {
      std::fprintf(stderr, "usage: bench_link [--quick]\n");
      return 2;
    }
  }
  // Port links go to a private folder, never the user's.
  char dir[] = "/tmp/librato-bench-link-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("XDG_CONFIG_HOME", dir, 1);

  // (a) Protocol 1, no wire delay: readings per second after the first.
  SimConfig p1;
  p1.protocol = 1;
  const Run a = Measure(p1, p1Seconds, false);
  const double rate =
      a.readings > 1 && a.last > a.first ? (a.readings - 1) / (a.last - a.first) : 0;
  std::printf("protocol 1: %lld readings in %.2f s after the first (first after %.3f s)\n",
              static_cast<long long>(a.readings), a.last - a.first, a.first);

  // (b) Protocol 2 at 2400 baud: lines begun after the first reading's line
  // and finished by the last reading, against the readings in that span.
  SimConfig p2;
  p2.protocol = 2;
  const Run b = Measure(p2, p2Seconds, false);
  const double lineSeconds = 25 * p2.byteSeconds;  // "100.0000g   PT300 123456" CR LF
  std::int64_t lines = 0;
  for (const auto& r : b.sent) {
    const double at = ToSeconds(r.time - b.start);
    if (at > b.first - lineSeconds + 1e-3 && at + lineSeconds <= b.last + 1e-3) ++lines;
  }
  const std::int64_t readingsAfterFirst = b.readings - 1;
  const double share = lines > 0 ? 100.0 * static_cast<double>(readingsAfterFirst) / lines : 0;
  std::printf("protocol 2: %lld readings from %lld lines in %.2f s\n",
              static_cast<long long>(readingsAfterFirst), static_cast<long long>(lines),
              b.last - b.first);

  // (c) Protocol 2: time to the first reading, worst of a few starts.
  double worst = b.first;
  std::printf("first protocol-2 reading after %.3f s", b.first);
  for (int i = 1; i < firstRuns; ++i) {
    const Run c = Measure(p2, 10, true);
    std::printf(", %.3f s", c.first);
    worst = std::max(worst, c.first < 0 ? 1e9 : c.first);
  }
  std::printf("\n");

  // (d) The text families' simulators alone.
  for (const TextMode& mode : TextModes()) MeasureSimulator(mode, textSeconds);

  // (e) The loop on them, the family chosen by name: the first reading
  // after Start and the rate after it, with no settling; then with
  // autodetection, the time to its first reading.
  for (const TextMode& mode : TextModes()) {
    const SimConfig config = TextConfig(mode);
    LinkChoice chosen;
    chosen.family = config.protocol == kMtSics ? BalanceFamily::MtSics : BalanceFamily::Sbi;
    // The laboratory's set-up is the balance's.
    FamilySetup& setup = chosen.family == BalanceFamily::MtSics ? chosen.mtSics : chosen.sbi;
    setup.line.baud = config.baud;
    setup.line.dataBits = static_cast<std::uint8_t>(config.framing.dataBits);
    setup.line.parity = config.framing.parity == 'o'   ? Parity::Odd
                        : config.framing.parity == 'e' ? Parity::Even
                                                       : Parity::None;
    const Run r = Measure(config, familySeconds, false, chosen);
    const double perSecond =
        r.readings > 1 && r.last > r.first ? (r.readings - 1) / (r.last - r.first) : 0;
    LinkChoice automatic;
    automatic.mtSics = chosen.mtSics;
    automatic.sbi = chosen.sbi;
    const Run d = Measure(config, 60, true, automatic);
    std::printf("%s: first reading after Start %.0f ms, readings %.1f/s, detection %.0f ms\n",
                mode.name, r.first * 1000, perSecond, d.first < 0 ? -1.0 : d.first * 1000);
  }

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::printf(
      "protocol 1: %.1f readings/s; protocol 2: %.1f %% of lines; first protocol-2 "
      "reading after %.2f s\n",
      rate, share, worst);
  return 0;
}
