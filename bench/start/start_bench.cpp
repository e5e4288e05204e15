// The program as it starts, with a probe: how long the first paint of its
// window (the splash picture) took from the launch, and the peak resident
// memory once the working area is shown; then it quits without the exit
// question and stores nothing. Usage:
//   librato_start_bench <launch time, nanoseconds since the epoch>
//                       [--stalls] [--splash-ms N]
// --stalls: instead, how long the window's thread went without turning to
// its events (a heartbeat every millisecond, its longest gap) from the event
// loop's first turn until the start-up is over (the archive taken over),
// and when that was. --splash-ms: the splash ends after N ms instead of the
// program's 3.5 s (a check of the archive that outlasts the splash, as on a
// slow disk, shown with the archive at hand).

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main_form.h"
#include "app/program.h"

namespace {

std::int64_t NowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// Peak resident set of this process in megabytes (VmHWM), -1 when unknown.
double PeakRssMb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("VmHWM:")) continue;
    bool ok = false;
    const double kb = line.mid(6).trimmed().split(' ').value(0).toDouble(&ok);
    return ok ? kb / 1024.0 : -1;
  }
  return -1;
}

class StartProbe final : public QObject {
 public:
  StartProbe(QWidget& window, std::int64_t launchNs)
      : QObject(&window),
        launchNs_(launchNs),
        picture_(window.findChild<QWidget*>("Image1")),
        main_(window.findChild<QWidget*>("plMain")) {
    if (picture_) picture_->installEventFilter(this);
    if (main_) main_->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == picture_ && event->type() == QEvent::Paint && firstPaintMs_ < 0) {
      firstPaintMs_ = static_cast<double>(NowNs() - launchNs_) / 1e6;
    } else if (watched == main_ && event->type() == QEvent::Paint && !reported_) {
      reported_ = true;
      QTimer::singleShot(0, this, [this] { report(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void report() {
    std::printf("first paint after %.1f ms; peak RSS %.1f MB\n", firstPaintMs_, PeakRssMb());
    std::fflush(stdout);
    // Straight out of the loop: no exit question, nothing stored.
    QCoreApplication::exit(0);
  }

  std::int64_t launchNs_;
  QWidget* picture_;
  QWidget* main_;
  double firstPaintMs_ = -1;
  bool reported_ = false;
};

// The window's thread between two turns to its events: a timer due every
// millisecond measures the gaps between its ticks.
class StallProbe final : public QObject {
 public:
  StallProbe(librato::app::TMainForm& window, std::int64_t launchNs)
      : QObject(&window), launchNs_(launchNs) {
    beat_.setInterval(1);
    beat_.setTimerType(Qt::PreciseTimer);
    connect(&beat_, &QTimer::timeout, this, [this] { tick(); });
    // From the event loop's first turn: what comes before it (the window
    // made and laid out) is the first paint's own figure.
    QTimer::singleShot(0, this, [this] {
      last_ = Steady::now();
      beat_.start();
    });
    connect(&window, &librato::app::TMainForm::startedUp, this, [this] {
      tick();
      startedMs_ = static_cast<double>(NowNs() - launchNs_) / 1e6;
      // A last turn after the start-up's own work, then out.
      QTimer::singleShot(0, this, [this] { report(); });
    });
  }

 private:
  using Steady = std::chrono::steady_clock;

  void tick() {
    if (!beat_.isActive()) return;
    const Steady::time_point now = Steady::now();
    const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
    if (gap > longestMs_) longestMs_ = gap;
    last_ = now;
  }
  void report() {
    tick();
    std::printf("window thread: longest stall %.1f ms; started up after %.1f ms\n", longestMs_,
                startedMs_);
    std::fflush(stdout);
    QCoreApplication::exit(0);
  }

  std::int64_t launchNs_;
  QTimer beat_;
  Steady::time_point last_;
  double longestMs_ = 0;
  double startedMs_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t launchNs = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 0;
  bool stalls = false;
  int splashMs = -1;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stalls") == 0) {
      stalls = true;
    } else if (std::strcmp(argv[i], "--splash-ms") == 0 && i + 1 < argc) {
      splashMs = std::atoi(argv[++i]);
    } else {
      splashMs = -2;
      break;
    }
  }
  if (launchNs <= 0 || splashMs < -1) {
    std::fprintf(stderr,
                 "usage: librato_start_bench <launch time in ns since the epoch> [--stalls] "
                 "[--splash-ms N]\n");
    return 2;
  }
  int qargc = 1;
  return librato::app::RunProgram(
      qargc, argv, [launchNs, stalls, splashMs](librato::app::TMainForm& window) {
        if (splashMs >= 0) window.control<QTimer>("timerShowMain")->setInterval(splashMs);
        if (stalls)
          new StallProbe(window, launchNs);
        else
          new StartProbe(window, launchNs);
      });
}
