/*
 * Presents a BalanceSimulator as a SerialDevice whose time comes from a Clock. A write hands the
 * bytes to the balance and buffers any replies. A read calls pump to pull what the balance has
 * sent up to now into a bounded buffer, sleeping on the clock until the balance's next
 * transmission or the read timeout. When the port's baud or parity does not match the balance,
 * reads get only a framing error and writes are lost as noise.
 */
#include "sim_device.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace librato::sim {

SimSerialDevice::SimSerialDevice(BalanceSimulator& balance, Clock& clock, int port)
    : balance_(balance), clock_(clock), port_(port) {}

// Protocol 1 expects 19200 baud with no parity, text families their configured baud and host
// parity, any other protocol 2400 baud with even parity; an unmapped parity becomes '?', which
// never matches.
bool SimSerialDevice::lineMatches() const {
  // A receiver at another baud rate or parity understands nothing of the balance.
  const SimConfig& c = balance_.config();
  if (c.protocol == 1) return line_.baud == 19200 && line_.parity == Parity::None;
  if (TextFamily(c.protocol)) {
    const char parity = line_.parity == Parity::Odd    ? 'o'
                        : line_.parity == Parity::Even ? 'e'
                        : line_.parity == Parity::None ? 'n'
                                                       : '?';
    return line_.baud == c.baud && parity == c.hostFraming.parity;
  }
  return line_.baud == 2400 && line_.parity == Parity::Even;
}

bool SimSerialDevice::open(int port, const LineSettings& line) {
  if (open_ || port != port_ || !balance_.connected()) return false;
  open_ = true;
  line_ = line;
  received_.clear();
  errors_ = 0;
  // What the balance sent while the port was closed is gone.
  std::vector<std::uint8_t> lost;
  // Drained into a throwaway buffer first, so the portOpened step starts from an empty line.
  balance_.transmitUntil(clock_.now(), lost);
  balance_.portOpened(clock_.now());
  return true;
}

bool SimSerialDevice::close() {
  open_ = false;
  received_.clear();
  return true;
}

void SimSerialDevice::pump() {
  std::vector<std::uint8_t> bytes;
  balance_.transmitUntil(clock_.now(), bytes);
  if (bytes.empty()) return;
  // The whole batch is discarded; only the flag records it.
  if (!lineMatches()) {
    errors_ |= line_error::kFraming;
    return;
  }
  for (const std::uint8_t b : bytes) {
    // On overflow the rest of this batch is lost.
    if (received_.size() >= kReceiveBuffer) {
      errors_ |= line_error::kRxOverflow;
      break;
    }
    received_.push_back(b);
  }
}

namespace {
// Sleeps on the clock until `until` (at least 1 ms when it lies ahead).
void SleepUntil(Clock& clock, DateTime until) {
  const double ms = ToSeconds(until - clock.now()) * 1000.0;
  // Rounded up and at least 1 ms, so the read loop always moves the clock forward.
  if (ms > 0) clock.sleepMs(std::max(1, static_cast<int>(std::ceil(ms))));
}
}  // namespace

int SimSerialDevice::read(std::uint8_t* buffer, int n) {
  if (!open_ || n <= 0) return 0;
  const DateTime start = clock_.now();
  // For example, readConstant 100 with multiplier 2 and n = 10 gives a deadline 120 ms after the
  // start.
  const DateTime deadline = start + Milliseconds(timeouts_.readConstant +
                                                 static_cast<double>(n) * timeouts_.readMultiplier);
  int got = 0;
  DateTime lastByte = start;
  for (;;) {
    if (!balance_.connected()) return got;  // hang-up: the transfer ends short
    pump();
    while (got < n && !received_.empty()) {
      buffer[got++] = received_.front();
      received_.pop_front();
      lastByte = clock_.now();
    }
    if (got == n) return got;
    DateTime limit = deadline;
    // The gap limit starts only after the first byte and is measured from the last one.
    if (got > 0 && timeouts_.readInterval > 0) {
      limit = std::min(limit, lastByte + Milliseconds(timeouts_.readInterval));
    }
    const DateTime now = clock_.now();
    if (now >= limit) return got;
    const auto next = balance_.nextTransmitTime();
    // With nothing due before the limit, it sleeps to the limit, pumps once more and returns what
    // it has.
    if (!next || *next > limit) {
      SleepUntil(clock_, limit);
      pump();
      while (got < n && !received_.empty()) {
        buffer[got++] = received_.front();
        received_.pop_front();
      }
      return got;
    }
    SleepUntil(clock_, *next);
  }
}

int SimSerialDevice::write(const std::uint8_t* buffer, int n) {
  if (!open_ || n <= 0 || !balance_.connected()) return 0;
  if (!lineMatches()) return n;  // went out, but the balance hears only noise
  std::vector<std::uint8_t> replies;
  balance_.receive(buffer, static_cast<std::size_t>(n), clock_.now(), replies);
  for (const std::uint8_t b : replies) {
    if (received_.size() >= kReceiveBuffer) {
      errors_ |= line_error::kRxOverflow;
      break;
    }
    received_.push_back(b);
  }
  return n;
}

std::uint32_t SimSerialDevice::takeErrors() {
  const std::uint32_t e = errors_;
  errors_ = 0;
  return e;
}

// The balance and clock are captured by reference, so they must outlive every device the factory
// makes.
SerialDeviceFactory SimDeviceFactory(BalanceSimulator& balance, Clock& clock, int port) {
  return [&balance, &clock, port]() -> std::unique_ptr<SerialDevice> {
    return std::make_unique<SimSerialDevice>(balance, clock, port);
  };
}

}  // namespace librato::sim
