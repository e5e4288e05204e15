#pragma once
// The archive's store as the program opens it, with the time its appends
// (the commits of the run's entries) take added up for the timing report,
// and the run it created (the demo's own, whatever other programs add to
// the archive meanwhile). Used on the window's thread once the window has
// taken the store over.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/forwarding_store.h"

namespace librato::demo {

class TimedStore {
 public:
  std::unique_ptr<archive::ArchiveStore> wrap(std::unique_ptr<archive::ArchiveStore> inner) {
    return std::make_unique<Timed>(std::move(inner), ms_, created_);
  }
  // The last run created through a wrapped store; none yet.
  std::optional<archive::RunId> createdRun() const { return created_; }
  // The time the appends took since the last call, in ms.
  double takeMs() {
    const double ms = ms_;
    ms_ = 0;
    return ms;
  }

 private:
  class Timed final : public archive::ForwardingStore {
   public:
    Timed(std::unique_ptr<archive::ArchiveStore> inner, double& ms,
          std::optional<archive::RunId>& created)
        : ForwardingStore(*inner), owned_(std::move(inner)), ms_(ms), created_(created) {}
    archive::Status createRun(const archive::RunHeader& h, const archive::Hash& hh,
                              archive::RunId& id) override {
      archive::Status st = ForwardingStore::createRun(h, hh, id);
      if (st.ok()) created_ = id;
      return st;
    }
    archive::Status append(archive::RunId run, std::int64_t afterSeq,
                           const archive::Hash& afterHash,
                           const std::vector<archive::Entry>& entries) override {
      const auto t0 = std::chrono::steady_clock::now();
      archive::Status st = ForwardingStore::append(run, afterSeq, afterHash, entries);
      ms_ +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      return st;
    }

   private:
    std::unique_ptr<archive::ArchiveStore> owned_;
    double& ms_;
    std::optional<archive::RunId>& created_;
  };

  double ms_ = 0;
  std::optional<archive::RunId> created_;
};

}  // namespace librato::demo
