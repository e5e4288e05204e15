#pragma once
// A protocol's print job in a worker thread: the conversion and the spooler
// take seconds, so the window that asked stays responsive with a busy cursor,
// and hears of the outcome back on the user-interface thread. The main
// window's "Печать" and the archive window's use the same worker.

#include <QObject>
#include <functional>
#include <optional>
#include <thread>

#include "protocol/protocol_commands.h"

namespace librato::app {

class PrintWorker final : public QObject {
 public:
  // The job and its outcome, on the user-interface thread.
  using Done = std::function<void(PrintJob job, const PrintOutcome& outcome)>;

  explicit PrintWorker(ProtocolPrinter& printer, QObject* parent = nullptr);
  // Waits for a job still under way; its outcome is dropped.
  ~PrintWorker() override;

  // A job is under way (from start until its `done` has been called).
  bool busy() const { return thread_.joinable(); }

  // Prints `job` in a worker thread under a busy cursor; `done` follows on
  // this object's thread. False (and nothing started) while another job is
  // under way.
  bool start(PrintJob job, Done done);

  // Waits for a job under way to end, without its `done` (shutdown).
  void wait();

 private:
  void finish(unsigned generation, const PrintOutcome& outcome);

  ProtocolPrinter& printer_;
  std::thread thread_;
  std::optional<PrintJob> job_;
  Done done_;
  bool busyCursor_ = false;
  unsigned generation_ = 0;  // of the job under way; user-interface thread only
};

}  // namespace librato::app
