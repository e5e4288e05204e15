/*
 * Owns one SerialDevice and makes a channel of it. OpenPort opens the device with the fields'
 * set-up, keeps the failure reason, pauses after a failure and sets timeouts scaled to the baud
 * rate. ReadBytes and WriteBytes move bytes, refuse once the stop flag is up, and read the line
 * error bits only after a full transfer.
 */
#include "link/serko_com.h"

namespace librato {

std::uint32_t TimeoutMultiplier(std::uint32_t baud) {
  const std::uint32_t perTen = baud / 10;
  // Below 10 baud the classic formula divides by zero; such a line needs
  // more than a second per byte, so give it the largest step we can.
  if (perTen == 0) return 2;
  // Integer division: 9600 baud gives perTen 960 and 1/960 = 0, so 1; 15 baud gives perTen 1, so
  // 2.
  return 1 + (1 / perTen);
}

SerkoComA::SerkoComA(const SerialDeviceFactory& devices, Clock& clock)
    : clock_(clock), device_(devices ? devices() : nullptr) {}

SerkoComA::~SerkoComA() { ClosePort(); }

bool SerkoComA::portIsOpen() const { return device_ && device_->isOpen(); }

bool SerkoComA::OpenPort() {
  if (!device_) return false;
  const LineSettings line = lineSettings();
  const bool accepted = device_->open(portNumber, line);
  failure_ = accepted ? PortFailure{} : device_->openFailure();
  // A device left open that gives no reason of its own was refused the set-up, so SetupRefused is
  // recorded.
  if (!accepted && device_->isOpen() && failure_.fault == PortFault::None)
    failure_.fault = PortFault::SetupRefused;
  if (sink_) *sink_ = failure_;
  if (!accepted) {
    // In slices, so that a stop is not held up by the pause.
    for (int waited = 0; waited < kReopenPauseMs && !stopping(); waited += 20) clock_.sleepMs(20);
  }
  // A device that opened but refused the set-up still gets its timeouts, yet the result stays
  // false.
  if (!device_->isOpen()) return false;
  const std::uint32_t multiplier = TimeoutMultiplier(baudRate);
  timeouts_.readInterval = 1;
  timeouts_.readMultiplier = multiplier;
  timeouts_.readConstant = 1000;
  timeouts_.writeMultiplier = multiplier;
  timeouts_.writeConstant = 1000;
  device_->setTimeouts(timeouts_);
  return accepted;
}

void SerkoComA::setReadConstant(std::uint32_t ms) {
  timeouts_.readConstant = ms;
  if (portIsOpen()) device_->setTimeouts(timeouts_);
}

bool SerkoComA::ClosePort() {
  if (!device_) return false;
  return device_->close();
}

std::int32_t SerkoComA::ReadBytes(std::uint8_t* buffer, std::int32_t n) {
  if (!portIsOpen()) return read_result::kNotOpen;
  if (n < 0 || stopping()) return read_result::kShort;
  // A zero-byte read skips the device and is complete when no error bits are pending.
  const int moved = n == 0 ? 0 : device_->read(buffer, n);
  if (moved != n) return read_result::kShort;
  const std::uint32_t errors = device_->takeErrors();
  if (errors == 0 || errors == line_error::kParity) return read_result::kComplete;
  return read_result::kLineError;
}

bool SerkoComA::WriteBytes(const std::uint8_t* buffer, std::int32_t n) {
  if (!portIsOpen() || n < 0 || stopping()) return false;
  const int moved = n == 0 ? 0 : device_->write(buffer, n);
  if (moved != n) return false;
  const std::uint32_t errors = device_->takeErrors();
  // Any error bit makes the write false; a lone parity bit adds a 1 ms pause first.
  if (errors == line_error::kParity) clock_.sleepMs(1);
  return errors == 0;
}

}  // namespace librato
