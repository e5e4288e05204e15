#include "link/text_balance.h"

#include <algorithm>

#include "link/b_balance/b_frames.h"

namespace librato {

namespace {
// Reads are made in slices of this much, so a deadline is kept to about it.
constexpr int kSliceMs = 100;
}  // namespace

TextBalance::TextBalance(std::int32_t port, const SerialDeviceFactory& devices, Clock& clock,
                         const FamilySetup& setup)
    : CBalance(port, devices, clock), setup_(setup) {}

bool TextBalance::ConnectSetup() {
  assembler_.clear();
  lineError_ = false;
  return Connect(driverPortNumber, setup_.line);
}

bool TextBalance::Send(std::string_view bytes) {
  return WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<std::int32_t>(bytes.size()));
}

TextBalance::LineRead TextBalance::ReadLine(std::string& line, int ms) {
  const DateTime deadline = clock_.now() + Milliseconds(ms);
  const bool software = setup_.line.handshake == Handshake::XonXoff;
  for (;;) {
    if (stopping() || !portIsOpen()) return LineRead::Lost;
    const double left = ToSeconds(deadline - clock_.now()) * 1000.0;
    if (left <= 0) return LineRead::Timeout;
    setReadConstant(static_cast<std::uint32_t>(std::clamp(left, 1.0, double(kSliceMs))));
    std::uint8_t b = 0;
    const std::int32_t r = ReadBytes(&b, 1);
    if (r == read_result::kNotOpen) return LineRead::Lost;
    if (r == read_result::kShort) continue;
    if (r == read_result::kLineError) lineError_ = true;
    // The port drops them already; a device that does not (a fake, the
    // simulator's own) must not put them into a reply either.
    if (software && (b == kXon || b == kXoff)) continue;
    switch (assembler_.push(b)) {
      case text_line::LineAssembler::Result::More:
        break;
      case text_line::LineAssembler::Result::Overlong:
        lineError_ = false;
        break;
      case text_line::LineAssembler::Result::Line:
        if (lineError_) {
          lineError_ = false;  // a byte of it came damaged
          break;
        }
        line = assembler_.line();
        return LineRead::Line;
    }
  }
}

void TextBalance::CompleteReading(const TextReading& r, double& value, UnitText& unit,
                                  std::uint8_t& stable, ModelText& model, std::int32_t& serial) {
  condition = r.condition;
  conditionCode = r.code;
  if (r.weighing) {
    lastValue_ = r.grams;
    decimals = r.decimals;
  }
  value = lastValue_;
  stable = (r.condition == ReadingCondition::None && r.stable) ? 1 : 0;
  b_protocol::CopyText(unit, "g");
  b_protocol::CopyText(model, identity.model);
  serial = text_line::SerialNumberOf(identity.serial);
  state = DriverState::ReadingComplete;
}

}  // namespace librato
