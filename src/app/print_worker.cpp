#include "app/print_worker.h"

#include <QApplication>

namespace librato::app {

PrintWorker::PrintWorker(ProtocolPrinter& printer, QObject* parent)
    : QObject(parent), printer_(printer) {}

PrintWorker::~PrintWorker() { wait(); }

bool PrintWorker::start(PrintJob job, Done done) {
  if (busy()) return false;
  job_ = std::move(job);
  done_ = std::move(done);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  busyCursor_ = true;
  ProtocolPrinter* printer = &printer_;
  const PrintJob* running = &*job_;
  const unsigned generation = ++generation_;
  thread_ = std::thread([this, printer, running, generation] {
    PrintOutcome outcome = ProtocolCommands::runPrint(*printer, *running);
    // Finished on the user-interface thread; dropped if the worker is gone
    // (its destructor has joined this thread by then).
    QMetaObject::invokeMethod(
        this, [this, outcome, generation] { finish(generation, outcome); }, Qt::QueuedConnection);
  });
  return true;
}

void PrintWorker::finish(unsigned generation, const PrintOutcome& outcome) {
  // The end of a job that wait() already took is not this job's end.
  if (generation != generation_) return;
  if (thread_.joinable()) thread_.join();
  if (busyCursor_) {
    QApplication::restoreOverrideCursor();
    busyCursor_ = false;
  }
  if (!job_) return;
  PrintJob job = std::move(*job_);
  job_.reset();
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(std::move(job), outcome);
}

void PrintWorker::wait() {
  if (thread_.joinable()) thread_.join();
  if (busyCursor_) {
    QApplication::restoreOverrideCursor();
    busyCursor_ = false;
  }
  job_.reset();
  done_ = nullptr;
  ++generation_;
}

}  // namespace librato::app
