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
// that protocol was built from, where they were kept, else the run's own.
// Throws ConversionError, as the window's Save ends, when the balance's
// standard deviation does not read.
ProtocolInputs ProtocolInputsOf(const StoredRun& run, const StoredTable& table,
                                const std::string& templatePath);

// The lines after a stored run's tables, as the window wrote them when it
// saved the run's protocol: how far an unfinished run got, the simulated
// balance, and the archive line naming the run and the entry the protocol
// rests on (the one before the latest saved protocol, else the run's head).
std::vector<std::string> ClosingLinesOf(const StoredRun& run, const StoredTable& table);
// The planned readings of a plan: its placements of A and B.
int PlannedReadings(const Plan& plan);

// The date a stored run's protocol carries: its latest saved protocol's, else
// its end's, else its start's.
DateTime ProtocolDayOf(const StoredRun& run);

}  // namespace librato::archive
