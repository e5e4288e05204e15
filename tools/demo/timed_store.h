#pragma once
// The archive's store as the program opens it, with the time its appends
// (the commits of the run's entries) take added up for the timing report.
// Used on the window's thread once the window has taken the store over.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_store.h"

namespace librato::demo {

class TimedStore {
 public:
  std::unique_ptr<archive::ArchiveStore> wrap(std::unique_ptr<archive::ArchiveStore> inner) {
    return std::make_unique<Timed>(std::move(inner), ms_);
  }
  // The time the appends took since the last call, in ms.
  double takeMs() {
    const double ms = ms_;
    ms_ = 0;
    return ms;
  }

 private:
  class Timed final : public archive::ArchiveStore {
   public:
    Timed(std::unique_ptr<archive::ArchiveStore> inner, double& ms)
        : inner_(std::move(inner)), ms_(ms) {}
    std::string location() const override { return inner_->location(); }
    archive::Status createRun(const archive::RunHeader& h, const archive::Hash& hash,
                              archive::RunId& id) override {
      return inner_->createRun(h, hash, id);
    }
    archive::Status append(archive::RunId run,
                           const std::vector<archive::Entry>& entries) override {
      const auto t0 = std::chrono::steady_clock::now();
      archive::Status st = inner_->append(run, entries);
      ms_ +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      return st;
    }
    archive::Status head(archive::RunId run, std::int64_t& seq, archive::Hash& hash) override {
      return inner_->head(run, seq, hash);
    }
    archive::Status beginBatch() override { return inner_->beginBatch(); }
    archive::Status endBatch() override { return inner_->endBatch(); }
    archive::Status listRuns(const archive::RunFilter& f,
                             std::vector<archive::RunSummary>& out) override {
      return inner_->listRuns(f, out);
    }
    archive::Status lastRun(std::optional<archive::RunId>& id) override {
      return inner_->lastRun(id);
    }
    archive::Status loadRun(archive::RunId run, archive::StoredRun& out) override {
      return inner_->loadRun(run, out);
    }
    archive::Status checkStorage(std::vector<std::string>& problems) override {
      return inner_->checkStorage(problems);
    }
    archive::Status backup(const std::string& path) override { return inner_->backup(path); }

   private:
    std::unique_ptr<archive::ArchiveStore> inner_;
    double& ms_;
  };

  double ms_ = 0;
};

}  // namespace librato::demo
