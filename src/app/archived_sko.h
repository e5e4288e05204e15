#pragma once
// A known standard deviation of the balance for the evaluation, taken from
// the archive: the latest finished determination run ("Определение СКО") of
// the same balance (same serial number), the standard deviation of its
// single differences pooled within its groups with its degrees of freedom
// (evaluation::PooledBalanceSko), never the spread of its group means.

#include <cstdint>
#include <optional>
#include <string>

namespace librato::archive {
class ArchiveStore;
}

namespace librato::app {

struct ArchivedSko {
  std::optional<double> sMg;  // none: not found, or the latest gives none
  std::optional<double> dof;  // ν of s
  // With a value: where it comes from ("определение СКО весов № … от …,
  // …, запись архива № …"); without: why there is none.
  std::string text;
};

ArchivedSko LatestBalanceSko(archive::ArchiveStore& store, std::int64_t serial);

}  // namespace librato::app
