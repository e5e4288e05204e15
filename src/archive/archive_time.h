#pragma once
// Times in the archive: the program's local date-time values (days since
// 1899-12-30) and their ISO 8601 texts with the local offset of that moment.

#include <optional>
#include <string>
#include <string_view>

#include "link/clock.h"

namespace librato::archive {

// "2024-05-03T10:15:30.123+03:00": the moment's local time with its offset
// from UTC, which together name the instant.
std::string IsoOf(const Moment& m);
// The local time t as above, its offset from the TZ rules of the C library
// (in the autumn hour, the occurrence nearest `nearUtcMs`, see MomentAt).
std::string IsoLocalTime(DateTime t, std::optional<std::int64_t> nearUtcMs = std::nullopt);

// The day number (0:00 local) of "YYYY-MM-DD"; none when the text is not a
// valid date.
std::optional<DateTime> DayOfDateText(std::string_view text);

}  // namespace librato::archive
