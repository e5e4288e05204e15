/*
 * Drives replication on a thread of its own: the loop opens the archive file and then the server
 * as each is needed, checks the server's copies once per new connection, runs one sync pass,
 * publishes its state and waits. Other threads reach it only through wake, stop and state, whose
 * flags and state sit under mutex_. Failures wait with doubling pauses, and a completed pass
 * resets them.
 */
#include "archive/server/replicator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "archive/sqlite_store.h"

namespace librato::archive {

Replicator::Replicator(Options options, RefusalListener refused, SyncProgress progress)
    : options_(std::move(options)), refused_(std::move(refused)), progress_(std::move(progress)) {
  // A counter that stop sets to one, readable from then on; if creation fails it stays -1, and
  // every use checks for that.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

Replicator::~Replicator() {
  // The thread is joined inside stop before the descriptor closes, so no server wait is left
  // watching a closed one.
  stop();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void Replicator::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_one();
}

void Replicator::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (stopFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  // A second stop, such as the destructor's after an explicit one, finds the thread already joined
  // and returns.
  if (thread_.joinable()) thread_.join();
}

Replicator::State Replicator::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool Replicator::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void Replicator::publish(const State& s) {
  std::lock_guard lock(mutex_);
  state_ = s;
}

bool Replicator::pause(int ms, bool wakeable) {
  std::unique_lock lock(mutex_);
  // With the predicate, a wake or stop that came before the wait ends it at once instead of being
  // lost.
  changed_.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return stopping_ || (wakeable && woken_); });
  // Backoff waits leave woken_ set, so a commit made during one ends the next idle pause at once.
  if (wakeable) woken_ = false;
  return !stopping_;
}

void Replicator::run() {
  std::unique_ptr<ArchiveStore> local;
  std::unique_ptr<ServerStore> server;
  State s;
  int retryMs = options_.firstRetryMs;
  // Publishes the problem, waits, then doubles the pause up to the cap: with the defaults 1000,
  // 2000, 4000, 8000, then 15000 ms. Returns false once stopping.
  auto failed = [&](const Status& st) {
    s.problem = st.detail;
    publish(s);
    const bool going = pause(retryMs, false);
    retryMs = std::min(retryMs * 2, options_.lastRetryMs);
    return going;
  };
  while (!stopping()) {
    if (!local) {
      // Its own connection to the file, whose writes are notes only: they
      // wait for no disk.
      OpenOptions o;
      o.mode = OpenOptions::Mode::Companion;
      o.durable = false;
      OpenResult opened = OpenSqliteArchive(options_.archivePath, o);
      // A file that opens but keeps no notes is handled as a failure and tried again after the
      // pause.
      if (!opened.store || !opened.store->replicaNotes()) {
        if (!failed(opened.store ? Status::Error(Status::Code::Failed, "the archive keeps no notes")
                                 : opened.status))
          break;
        continue;
      }
      local = std::move(opened.store);
    }
    ReplicaNotes& notes = *local->replicaNotes();
    if (!server) {
      ServerStore::Options po;
      // Handing over the eventfd lets stop cut short a connect or statement wait on the server.
      po.wakeFd = stopFd_;
      po.connectTimeoutMs = options_.connectTimeoutMs;
      po.statementTimeoutMs = options_.statementTimeoutMs;
      ServerOpenResult opened = ServerStore::Open(options_.conninfo, po);
      if (!opened.store) {
        s.connected = false;
        // The backlog is read from the local notes, so it is counted even while the server cannot
        // be reached.
        s.counted = notes.backlog(s.backlog).ok();
        if (!failed(opened.status)) break;
        continue;
      }
      server = std::move(opened.store);
      ++s.connections;
      s.transport = server->connection().transport();
      s.sslMode = server->connection().sslMode();
      // What the server holds of this file's runs, checked against it once
      // a connection: a server of another identity is given nothing.
      std::vector<ReplicaRefusal> found;
      if (const Status st = ReconcileNotes(*local, notes, *server, found); !st.ok()) {
        // Another server's identity is told to the listener only once per replicator, although the
        // check fails again at each new connection.
        if (st.code == Status::Code::Conflict && !toldOtherServer_) {
          toldOtherServer_ = true;
          ReplicaRefusal other;
          other.kind = ReplicaRefusal::Kind::OtherServer;
          other.reason = st.detail;
          if (refused_) refused_(other);
        }
        // The check is made again with the next connection.
        server.reset();
        s.connected = false;
        if (!failed(st)) break;
        continue;
      }
      for (const ReplicaRefusal& f : found)
        if (refused_) refused_(f);
    }
    SyncReport report;
    const Status st = SyncArchive(
        *local, notes, *server, report, [this] { return stopping(); }, progress_);
    s.sent += report.items;
    for (const ReplicaRefusal& r : report.refused)
      if (refused_) refused_(r);
    s.counted = notes.backlog(s.backlog).ok();
    if (!st.ok()) {
      // A lost server is connected to again; anything else may be the
      // file's (moved, busy), which is opened again.
      if (server->broken()) {
        server.reset();
        s.connected = false;
      } else {
        local.reset();
      }
      if (!failed(st)) break;
      continue;
    }
    s.connected = true;
    // A run the server could not take now is tried again at the next pass.
    s.problem = report.skipped.empty()
                    ? std::string()
                    : "run " + report.skipped.front().uuid + ": " + report.skipped.front().reason;
    ++s.passes;
    publish(s);
    retryMs = options_.firstRetryMs;
    if (!pause(options_.idleMs, true)) break;
  }
}

}  // namespace librato::archive
