#pragma once
// A stored run's protocol through the same builder as the window's Save.

#include <string>
#include <vector>

#include "archive/archive_types.h"
#include "archive/stored_results.h"
#include "protocol/protocol_builder.h"

namespace librato::archive {

// The builder's inputs from a stored run and its table (which must outlive
// the inputs). The protocol's date is that of the run's latest saved
// protocol, else of its end, else of its start; its texts and balance those
// that protocol was built from, where they were kept, else the run's own;
// its evaluation table that of ProtocolEvaluationOf (none when the run has
// no evaluation).
// Throws ConversionError, as the window's Save ends, when the balance's
// standard deviation does not read.
ProtocolInputs ProtocolInputsOf(const StoredRun& run, const StoredTable& table,
                                const std::string& templatePath);

// The template a stored run's protocol is built with: the one its latest
// saved protocol was built from (path and SHA-256 kept in the archive) while
// that file is still there with the same bytes; else `current`, the one the
// program finds now.
struct StoredTemplate {
  enum class Kind {
    Recorded,     // the recorded template, unchanged
    NotRecorded,  // no saved protocol named one: the current template
    Missing,      // the recorded file is gone: the current template
    Changed,      // the recorded file has other bytes now: the current template
  };
  Kind kind = Kind::NotRecorded;
  std::string path;    // to build with
  std::string sha256;  // of that file now; empty when it does not read
  std::string recordedPath, recordedSha256;
  std::string recordedFileSha256;  // Changed: what the recorded path holds now
};
StoredTemplate TemplateForStoredRun(const StoredRun& run, const std::string& current);

// The lines after a stored run's tables, as the window wrote them when it
// saved the run's protocol: how far an unfinished run got, the simulated
// balance, and the archive line naming the run and the entry the protocol
// rests on (the one before the latest saved protocol, else the run's head
// before the calibration certificates that end it).
std::vector<std::string> ClosingLinesOf(const StoredRun& run, const StoredTable& table);
// The planned readings of a plan: its placements of A and B.
int PlannedReadings(const Plan& plan);

// The date a stored run's protocol carries: its latest saved protocol's, else
// its end's, else its start's.
DateTime ProtocolDayOf(const StoredRun& run);

}  // namespace librato::archive
