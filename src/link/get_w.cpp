/*
 * Alternates two balance drivers on one port across calls to Acquire, and maps a model designation
 * to a capacity. A call in phase 1 only advances protocol 1→2→1, replaces the driver and returns
 * false. A call in phase 2 polls that driver through one window, and a failed window puts the next
 * call back in phase 1. So a caller sees make, window, make, window, each window for the other
 * family. LookupModel matches the designation against the two tables or a "PT" number, and derives
 * the clearance from the exponent.
 */
#include "link/get_w.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "link/b_balance/b_balance.h"
#include "link/pt_balance/pt_balance.h"

namespace librato {

GetW::GetW(std::int32_t port, SerialDeviceFactory devices, Clock& clock,
           const std::atomic<bool>* stop)
    : portNumber_(port), devices_(std::move(devices)), clock_(clock), stop_(stop) {}

GetW::~GetW() = default;

bool GetW::Acquire(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
                   std::int32_t& serial, std::int32_t& decimals) {
  // A phase-1 call never reads, so each family needs at least two calls.
  if (phase_ == 1) {
    protocol_ = protocol_ + 1;
    if (protocol_ > 2) protocol_ = 1;
    driver_.reset();  // closes its port before the next driver opens it
    if (protocol_ == 1)
      driver_ = std::make_unique<B_balance>(portNumber_, devices_, clock_);
    else
      driver_ = std::make_unique<PT_balance>(portNumber_, devices_, clock_);
    driver_->watchStop(stop_);
    driver_->reportOpenFailures(&failure_);
    phase_ = 2;
    return false;
  }

  bool result = false;
  DateTime windowStart = clock_.now();
  // The time is tested only between polls, and the first poll always runs.
  do {
    driver_->Poll(value, unit, stable, model, serial);
    decimals = driver_->decimals;
    // The optional hook is checked before the state. A true answer ends the window with no result,
    // even on a poll that has just completed a reading.
    if (giveUp_ && giveUp_(*driver_)) break;
    // The window restarts on every Linked report, so it ends only after kWindow without a link.
    if (driver_->state == DriverState::Linked) windowStart = clock_.now();
    if (driver_->state == DriverState::ReadingComplete) {
      result = true;
      driver_->Resume();
      break;
    }
    // A linked driver is never given up by time: a stop must end the window.
    if (stop_ && stop_->load()) break;
  } while (clock_.now() - windowStart < kWindow);
  // The next call switches to the other family's driver.
  if (!result) phase_ = 1;
  return result;
}

namespace {

bool IsTrimmed(unsigned char c) { return c <= 0x20 || c == 0x7F; }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

struct Row {
  std::string_view name;
  std::int32_t capacity;
};

constexpr Row kFirstFamily[] = {{"QZ71", 20},       {"QZ713", 100},    {"QZ722", 200},
                                {"QZ7312", 1000},   {"QZ7323", 2000},  {"QZ7334", 5000},
                                {"QZ74415", 10000}, {"QZ74426", 20000}};
constexpr Row kSecondFamily[] = {{"LWR150", 1200}, {"LWX250", 2200}, {"LWR15", 120}, {"LWS25", 210},
                                 {"LWT35", 310},   {"LWV65", 600},   {"LWU55", 510}, {"LWQ7", 60}};

// The first table needs an exact match, and only for text starting with 'Q'. The second table
// matches as a prefix of the untrimmed text. Otherwise, trimmed text "PT" plus digits gives ten
// times the number; for example "PT300" gives 3000.
bool Find(std::string_view text, std::int32_t& capacity) {
  if (!text.empty() && text[0] == 'Q') {
    for (const Row& row : kFirstFamily) {
      if (text == row.name) {
        capacity = row.capacity;
        return true;
      }
    }
  }
  if (StartsWith(text, "LW")) {
    // Longest designations first, so LWR150 wins over LWR15.
    for (std::size_t length : {6u, 5u, 4u}) {
      for (const Row& row : kSecondFamily) {
        if (row.name.size() == length && StartsWith(text, row.name)) {
          capacity = row.capacity;
          return true;
        }
      }
    }
  }
  std::size_t first = 0, last = text.size();
  while (first < last && IsTrimmed(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && IsTrimmed(static_cast<unsigned char>(text[last - 1]))) --last;
  const std::string_view trimmed = text.substr(first, last - first);
  if (StartsWith(trimmed, "PT")) {
    // No digits, or a number too large for the capacity, is not a model.
    std::int64_t number = 0;
    std::size_t i = 2;
    for (; i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9'; ++i) {
      number = number * 10 + (trimmed[i] - '0');
      // Digits stop counting once ten times the number would pass the int32 maximum, and the
      // lookup fails.
      if (number * 10 > std::numeric_limits<std::int32_t>::max()) return false;
    }
    // "PT" with no digit after it fails.
    if (i == 2) return false;
    capacity = static_cast<std::int32_t>(number * 10);
    return true;
  }
  return false;
}

}  // namespace

bool LookupModel(std::string_view text, std::int32_t& clearance, std::int32_t& capacity,
                 int exponent) {
  // Designations are zero-terminated texts.
  if (const auto zero = text.find('\0'); zero != std::string_view::npos)
    text = text.substr(0, zero);
  std::int32_t found = 0;
  if (!Find(text, found)) return false;
  capacity = found;
  // The clearance is ten to the power of `exponent`, capped at the int32 maximum; a negative
  // exponent gives 0. Example: exponent 3 gives 1000.
  std::int64_t power = exponent >= 0 ? 1 : 0;
  for (int i = 0; i < exponent && power <= std::numeric_limits<std::int32_t>::max(); ++i)
    power *= 10;
  clearance = static_cast<std::int32_t>(
      std::min<std::int64_t>(power, std::numeric_limits<std::int32_t>::max()));
  return true;
}

bool LookupModel(const ModelText& text, std::int32_t& clearance, std::int32_t& capacity,
                 int exponent) {
  // The fixed-size text need not hold a zero, so strnlen stops at its size.
  return LookupModel(std::string_view(text.data(), strnlen(text.data(), text.size())), clearance,
                     capacity, exponent);
}

}  // namespace librato
