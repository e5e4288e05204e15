#include "link/sbi/sbi_balance.h"

namespace librato {

using namespace sbi;

SbiBalance::SbiBalance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock,
                       const FamilySetup& setup, bool streaming)
    : TextBalance(port, devices, clock, setup), streaming_(streaming) {
  identity.family = BalanceFamily::Sbi;
}

bool SbiBalance::Command(const char* command) {
  ForgetPartialLine();
  std::string bytes = "\x1B";
  bytes += command;
  if (setup_.commandCrLf) bytes += "\r\n";
  return Send(bytes);
}

bool SbiBalance::ReadData(Line& out, int ms) {
  const DateTime deadline = clock_.now() + Milliseconds(ms);
  std::string line;
  for (;;) {
    const int left = static_cast<int>(ToSeconds(deadline - clock_.now()) * 1000.0);
    if (left <= 0 || ReadLine(line, left) != LineRead::Line) return false;
    const Line l = DecodeLine(line, lastUnit_);
    if (l.kind == LineKind::Other) continue;
    out = l;
    return true;
  }
}

bool SbiBalance::ReadIdentity(std::string& out, int ms) {
  const DateTime deadline = clock_.now() + Milliseconds(ms);
  std::string line;
  for (;;) {
    const int left = static_cast<int>(ToSeconds(deadline - clock_.now()) * 1000.0);
    if (left <= 0 || ReadLine(line, left) != LineRead::Line) return false;
    if (DecodeLine(line, lastUnit_).kind != LineKind::Other) {
      // Identity replies interleave with a running autoprint stream.
      streaming_ = true;
      continue;
    }
    out = line;
    return true;
  }
}

bool SbiBalance::Identify() {
  std::string line;
  if (!streaming_) {
    // A stream shows itself within a line's time; a silent balance costs
    // this much once per connection.
    const DateTime deadline = clock_.now() + Milliseconds(kListenMs);
    for (;;) {
      const int left = static_cast<int>(ToSeconds(deadline - clock_.now()) * 1000.0);
      if (left <= 0 || ReadLine(line, left) != LineRead::Line) break;
      if (DecodeLine(line, lastUnit_).kind != LineKind::Other) {
        streaming_ = true;
        break;
      }
    }
  }
  // Model and serial number: silence is an answer too (not every model
  // knows these commands).
  if (Command("x1_") && ReadIdentity(line, kIdentityMs)) {
    identity.model = IdentityText(line);
    if (Command("x2_") && ReadIdentity(line, kIdentityMs)) identity.serial = SerialText(line);
  }
  if (stopping()) return false;
  // One data line proves the family: asked for, or from the stream.
  Line data;
  if (!streaming_ && !Command("P")) return false;
  return ReadData(data, kReadingMs);
}

void SbiBalance::Poll(double& value, UnitText& unit, std::uint8_t& stable, ModelText& model,
                      std::int32_t& serial) {
  switch (state) {
    case DriverState::Disconnected:
      askedAhead_ = false;
      if (ConnectSetup()) state = DriverState::PortOpen;
      break;
    case DriverState::PortOpen:
      if (Identify()) state = DriverState::Linked;
      break;
    case DriverState::Linked: {
      Line l;
      bool read = false;
      if (streaming_) {
        read = ReadData(l, kReadingMs);
      } else if (askedAhead_) {
        // Its line is due within the time-out from when it was asked for.
        askedAhead_ = false;
        const int left = kReadingMs - static_cast<int>(ToSeconds(clock_.now() - askedAt_) * 1000.0);
        read = left > 0 && ReadData(l, left);
      } else {
        read = Command("P") && ReadData(l, kReadingMs);
      }
      if (!read) {
        state = DriverState::PortOpen;
        break;
      }
      // The next ESC P at once: its line travels while the caller is busy
      // between two polls; still one request at a time.
      if (!streaming_ && Command("P")) {
        askedAhead_ = true;
        askedAt_ = clock_.now();
      }
      if (l.kind == LineKind::Weighing && l.stable) lastUnit_ = l.unit;
      CompleteReading({l.condition, l.errorCode,
                       l.kind == LineKind::Weighing && l.condition == ReadingCondition::None,
                       l.stable, l.grams, l.decimals},
                      value, unit, stable, model, serial);
      break;
    }
    case DriverState::ReadingComplete:
      break;
  }
}

void SbiBalance::Resume() { state = DriverState::Linked; }

}  // namespace librato
