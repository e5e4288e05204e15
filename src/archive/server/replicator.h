#pragma once
// The program's replication to the laboratory's server: a thread of its own
// with its own connection to the local archive file and its own connection
// to the server, so that a slow or absent server never holds up a step. The
// window's thread only wakes it after a commit (a flag and a notification)
// and reads its state. While the server cannot be reached the thread tries
// again after growing pauses; what waits is sent when it can be, the oldest
// run first.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "archive/forwarding_store.h"
#include "archive/replica_notes.h"
#include "archive/server/replication.h"

namespace librato::archive {

class Replicator {
 public:
  struct Options {
    std::string archivePath;
    std::string conninfo;
    // Pauses after a failure: the first, doubled up to the last.
    int firstRetryMs = 1000;
    int lastRetryMs = 15000;
    // Looks again this often unwoken: other programs write to the archive
    // too (the tools, a second window).
    int idleMs = 5000;
    // A server that takes the connection and does not answer is given up
    // after this (0: never; the program's close still ends the wait).
    int connectTimeoutMs = 10000;
    int statementTimeoutMs = 60000;
  };
  struct State {
    bool connected = false;  // the last attempt reached the server
    std::string problem;     // why the server or the archive cannot be used; empty: none
    // How the connection to the server travels, once one was made.
    Transport transport = Transport::Local;
    std::string sslMode;
    bool counted = false;  // backlog read at least once
    ReplicaBacklog backlog;
    std::int64_t sent = 0;         // headers and entries the server took since the start
    std::int64_t connections = 0;  // made to the server since the start
    // Passes that ended with everything sent that there was at their end:
    // once one has begun and ended after a commit, the backlog counts it.
    std::int64_t passes = 0;
  };
  // Both are called on the replicator's thread. The listener hears each run
  // the server refused, and each the check of the server's copies found
  // (altered, lost and sent again, held by another role), once; and a
  // server of another identity once (kind OtherServer, the sentence in
  // `reason`).
  using RefusalListener = std::function<void(const ReplicaRefusal&)>;

  explicit Replicator(Options options, RefusalListener refused = {}, SyncProgress progress = {});
  ~Replicator();
  Replicator(const Replicator&) = delete;
  Replicator& operator=(const Replicator&) = delete;

  // Something was committed: look now.
  void wake();
  // Ends the thread (a wait on the server is cut short); idempotent.
  void stop();
  State state() const;
  const std::string& conninfo() const { return options_.conninfo; }

 private:
  void run();
  // Waits `ms`; a wake ends it early when `wakeable`. False once stopping.
  bool pause(int ms, bool wakeable);
  bool stopping() const;
  void publish(const State& s);

  const Options options_;
  const RefusalListener refused_;
  const SyncProgress progress_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool woken_ = false;
  State state_;
  int stopFd_ = -1;               // readable once stopping: cuts a wait on the server short
  bool toldOtherServer_ = false;  // the replicator's thread only
  std::thread thread_;
};

// The program's own store, with a call after every commit that wakes the
// replicator (a flag and a notification: the commit is not held up).
class CommitNotifyingStore final : public ForwardingStore {
 public:
  CommitNotifyingStore(std::unique_ptr<ArchiveStore> inner, std::function<void()> committed)
      : ForwardingStore(*inner), owned_(std::move(inner)), committed_(std::move(committed)) {}
  Status createRun(const RunHeader& h, const Hash& hh, RunId& id) override {
    Status st = ForwardingStore::createRun(h, hh, id);
    if (st.ok() && committed_) committed_();
    return st;
  }
  Status append(RunId run, std::int64_t afterSeq, const Hash& afterHash,
                const std::vector<Entry>& entries) override {
    Status st = ForwardingStore::append(run, afterSeq, afterHash, entries);
    if (st.ok() && committed_) committed_();
    return st;
  }

 private:
  std::unique_ptr<ArchiveStore> owned_;
  std::function<void()> committed_;
};

}  // namespace librato::archive
