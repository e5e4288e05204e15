#pragma once
// The laboratory's server numbers the certificates: one function of its
// schema (librato.allocate_certificate_number, schema version 2) gives the
// next sequence number of a series to the workstation that sent the run,
// under the series' row lock, so that two workstations asking at once get
// two numbers, and keeps every number given with its run and role.

#include <cstdint>
#include <string>

#include "archive/server/server_store.h"

namespace librato::archive {

// The run's header is sent first when the server lacks it (the server
// numbers certificates of runs it holds and the caller sent); then the next
// number of `series` ("<prefix>-<year>"), at least `atLeast`. A run another
// role sent, or that the server holds with another header, is refused
// (Conflict, the server's words).
Status AllocateCertificateNumber(ServerStore& server, const StoredRun& run,
                                 const std::string& series, std::int64_t atLeast,
                                 std::int64_t& sequence);

}  // namespace librato::archive
