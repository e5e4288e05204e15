// The program as it starts, with a probe: how long the first paint of its
// window (the splash picture) took from the launch, and the peak resident
// memory once the working area is shown; then it quits without the exit
// question and stores nothing. Usage:
//   librato_start_bench <launch time, nanoseconds since the epoch>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t launchNs = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 0;
  if (launchNs <= 0) {
    std::fprintf(stderr, "usage: librato_start_bench <launch time in ns since the epoch>\n");
    return 2;
  }
  int qargc = 1;
  return librato::app::RunProgram(qargc, argv, [launchNs](librato::app::TMainForm& window) {
    new StartProbe(window, launchNs);
  });
}
