/*
 * Drives a balance of the first protocol through the driver state machine: Poll opens the port at
 * 19200 baud without parity, then needs both Synchronize and Identify to succeed before it reads
 * weighing frames byte by byte. Each exchange writes one byte and reads its reply into the same
 * place, so a buffer holds the request until the reply overwrites it. A lost frame drops the
 * driver back to PortOpen to synchronise again, and a delivered reading waits in ReadingComplete
 * until Resume.
 */
#include "link/b_balance/b_balance.h"

#include <algorithm>

namespace librato {

using namespace b_protocol;

namespace {
// A reply byte arrived (possibly with a line error) as opposed to not at all.
bool Arrived(std::int32_t r) { return r == read_result::kComplete || r == read_result::kLineError; }
}  // namespace

B_balance::B_balance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock)
    : CBalance(port, devices, clock) {}

// The first missing byte's code is kept once set, because Arrived(result) is then false, and it
// outranks any line error seen before or after it.
std::int32_t B_balance::Exchange(std::uint8_t* buffer, std::int32_t n, bool stopAtMissing) {
  std::int32_t result = read_result::kComplete;
  for (std::int32_t i = 0; i < n; ++i) {
    WriteBytes(buffer + i, 1);  // the reply decides, not the write
    const std::int32_t r = ReadBytes(buffer + i, 1);
    // A byte that did not arrive outweighs a line error on another byte.
    if (!Arrived(r)) {
      if (stopAtMissing) return r;
      if (Arrived(result)) result = r;
    } else if (r == read_result::kLineError && result == read_result::kComplete) {
      result = r;
    }
  }
  return result;
}

bool B_balance::Synchronize() {
  int zeros = 0;
  bool counted = false;
  // The balance must answer 15 zero bytes in a row within 40 exchanges; a nonzero reply restarts
  // the count, so 14 zeros and then a nonzero one need 15 more within what remains.
  for (int i = 0; i < 40; ++i) {
    std::uint8_t b = 0x00;
    if (!Arrived(Exchange(&b, 1))) return false;
    zeros = b == 0x00 ? zeros + 1 : 0;
    if (zeros >= 15) {
      counted = true;
      break;
    }
  }
  if (!counted) return false;
  // Once the zeros are counted, a request of 0x01 must be answered by 0x02, or the synchronisation
  // fails.
  std::uint8_t b = 0x01;
  if (!Arrived(Exchange(&b, 1))) return false;
  return b == 0x02;
}

bool B_balance::Identify() {
  // There are at most 20 attempts. A failed checksum pauses 100 ms before the next attempt, while
  // a reply that is not simple retries at once.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (stopping()) return false;  // not even the pause between attempts
    std::uint8_t first[kFirstIdentSize];
    std::copy(std::begin(kFirstIdentRequest), std::end(kFirstIdentRequest), first);
    Exchange(first, kFirstIdentSize);  // missing replies keep their request bytes
    switch (CheckFirstIdent(first)) {
      case FirstIdentCheck::SumsBad:
        clock_.sleepMs(100);
        continue;
      case FirstIdentCheck::NotSimple:
        continue;
      case FirstIdentCheck::Ok:
        break;
    }
    std::uint8_t ack[kFrameSize];
    std::copy(std::begin(kIdentAckRequest), std::end(kIdentAckRequest), ack);
    // From here a reply byte that does not arrive ends the identification
    // at once: the balance has gone, and each further byte would cost a
    // second.
    if (!Arrived(Exchange(ack, kFrameSize, true))) return false;
    std::uint8_t reply[kFrameSize];
    std::copy(std::begin(kIdentRequest), std::end(kIdentRequest), reply);
    if (!Arrived(Exchange(reply, kFrameSize, true))) return false;
    Identity id;
    // A reply that does not decode starts the next attempt from the first request again.
    if (DecodeIdentity(reply, id)) {
      serialNumber = id.serial;
      modelCode = id.modelCode;
      decimals = id.decimals;
      return true;
    }
  }
  return false;
}

FrameStatus B_balance::ReadFrame(Weighing& out) {
  std::uint8_t r[kFrameSize];
  std::copy(std::begin(kWeighRequest), std::end(kWeighRequest), r);
  // Unlike Exchange, any reply that is not complete, a line error included, loses the frame at
  // once.
  for (std::size_t i = 0; i < kFrameSize; ++i) {
    WriteBytes(r + i, 1);
    if (ReadBytes(r + i, 1) != read_result::kComplete) return FrameStatus::FrameLost;
  }
  return DecodeWeighing(r, out);
}

void B_balance::Poll(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
                     std::int32_t& serial) {
  switch (state) {
    case DriverState::Disconnected: {
      const bool connected = Connect(driverPortNumber, 19200, Parity::None);
      // Cleared at every connect, so model and serial are not written out until a fresh
      // identification sets it.
      modelCode = -1;
      if (connected) state = DriverState::PortOpen;
      break;
    }
    case DriverState::PortOpen:
      // Each Poll in PortOpen tries one full synchronisation and identification; on failure the
      // next Poll tries again.
      if (Synchronize() && Identify()) state = DriverState::Linked;
      break;
    case DriverState::Linked: {
      Weighing w;
      const FrameStatus status = ReadFrame(w);
      if (status == FrameStatus::FrameLost) {
        state = DriverState::PortOpen;
        break;
      }
      if (status == FrameStatus::FrameOk) {
        value = w.value;
        stable = w.stable ? 1 : 0;
        decimals = w.decimals;
        CopyText(unit, UnitName(w.unitIndex));
      } else {
        value = 0.0;
        stable = 1;
        CopyText(unit, UnitName(8));
      }
      // Without an identification the caller's model and serial stay as they were.
      if (modelCode >= 0) {
        CopyText(model, ModelName(modelCode));
        serial = serialNumber;
      }
      state = DriverState::ReadingComplete;
      break;
    }
    case DriverState::ReadingComplete:
      break;
  }
}

void B_balance::Resume() { state = DriverState::Linked; }

}  // namespace librato
