#include "text_balance.h"

#include <algorithm>
#include <cmath>

#include "mt_sics_sim.h"
#include "sbi_sim.h"

namespace librato::sim {

namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

// What replaces the spaces of a spoiled line: neither digit, sign, point,
// comma, quote nor letter, so the line cannot pass for a reading or a state.
constexpr char kSpoilers[] = "#$%&'()*/:;<=>?@[\\]^_`{|}~!";

}  // namespace

std::string DecimalText(std::int64_t count, int decimals, bool comma) {
  std::uint64_t p = 1;
  for (int i = 0; i < decimals; ++i) p *= 10;
  const std::uint64_t a =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string text = std::to_string(a / p);
  if (decimals > 0) {
    const std::string frac = std::to_string(a % p);
    text += (comma ? ',' : '.') +
            std::string(static_cast<std::size_t>(decimals) - frac.size(), '0') + frac;
  }
  if (count < 0) text = "-" + text;
  return text;
}

TextBalance::TextBalance(const TextContext& context, DateTime start) : c_(context), rxFree_(start) {
  tx_.setSpan(CharacterSpan(*c_.config));
  sevenBits_ = c_.config->framing.dataBits == 7;
  hostEightBits_ = sevenBits_ && c_.config->hostFraming.dataBits == 8;
}

void TextBalance::receive(const std::uint8_t* data, std::size_t n, DateTime now) {
  const DateTime span = tx_.span();
  for (std::size_t i = 0; i < n; ++i) {
    // The last bit of a character is in one character time after its first.
    rxFree_ = std::max(rxFree_, now) + span;
    std::uint8_t c = data[i];
    bool intact = true;
    if (hostEightBits_) intact = ArrivesIntact(c, config().framing);
    // A 7-bit receiver takes seven data bits; the eighth is its parity bit.
    if (sevenBits_) c &= 0x7F;
    if (config().xonXoff && intact && (c == kXoff || c == kXon)) {
      if (c == kXoff) {
        tx_.hold(rxFree_);
      } else {
        tx_.resume(rxFree_);
      }
      continue;
    }
    // What fell due before this character has happened (a reply sent, a
    // wait ended), so the family judges the character against the present.
    runEvents(rxFree_);
    onCharacter(c, rxFree_, intact);
  }
}

void TextBalance::transmitUntil(DateTime now, std::vector<std::uint8_t>& out) {
  runEvents(now);
  const std::size_t from = out.size();
  tx_.transmitUntil(now, out);
  for (std::size_t i = from; i < out.size(); ++i) {
    if (hostEightBits_) {
      out[i] = AsReadWithEightBits(out[i], config().framing);
    } else if (sevenBits_) {
      out[i] &= 0x7F;
    }
  }
}

std::optional<DateTime> TextBalance::nextTransmitTime() const {
  const auto a = tx_.nextTime();
  const auto b = nextEvent();
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

void TextBalance::portOpened(DateTime now) {
  // "When a device is switched on, XON must be transmitted": to the host,
  // the balance comes on when the port opens.
  if (config().xonXoff) tx_.queue(std::string(1, static_cast<char>(kXon)), now);
}

void TextBalance::silenced(DateTime now) {
  tx_.dropUnstarted();
  onSilence(now);
}

TextBalance::Shown TextBalance::showAt(DateTime t) {
  Shown s;
  s.sample = model().sample(t);
  *c_.last = s.sample;
  if (s.sample.range == Range::Under) {
    s.state = State::Under;
  } else if (s.sample.range == Range::Over) {
    s.state = State::Over;
  } else if (!error_.empty()) {
    s.state = State::Error;
  } else if (adjustingAt(t)) {
    s.state = State::Adjusting;
  }
  return s;
}

void TextBalance::queueLine(std::string text, DateTime at) {
  if (silentAt(at)) return;
  tx_.queue(std::move(text), at);
}

void TextBalance::queueReading(const std::string& text, const std::string& lineEnd,
                               const Shown& shown, DateTime at) {
  if (silentAt(at)) return;
  std::string line = text + lineEnd;
  SentKind kind = SentKind::Intact;
  double value = 0;
  bool stable = false;
  switch (shown.state) {
    case State::Reading:
      value = valueOf(shown.sample.count);
      stable = shown.sample.stable;
      // Spaces replaced (the fields run together) or one character lost, as
      // a disturbed line delivers it; a line without check sums is only
      // recognisable as spoiled when its layout breaks.
      if (faults().uniform() < config().corruptRate) {
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (line[i] == ' ') line[i] = kSpoilers[faults().below(sizeof kSpoilers - 1)];
        }
        kind = SentKind::Corrupted;
      } else if (faults().uniform() < config().dropRate) {
        line.erase(faults().below(line.size()), 1);
        kind = SentKind::Dropped;
      }
      break;
    case State::Over:
      kind = SentKind::Overload;
      break;
    case State::Under:
      kind = SentKind::Underload;
      break;
    case State::Adjusting:
    case State::Error:
    case State::Busy:
      kind = SentKind::NoReading;
      break;
  }
  record(at, kind, value, stable);
  tx_.queue(std::move(line), at);
}

void TextBalance::queueGarbage(const std::string& lineEnd, DateTime at) {
  if (silentAt(at)) return;
  const std::size_t n = 6 + faults().below(35);
  std::string line;
  for (std::size_t i = 0; i < n; ++i) {
    // Printable, and on an 8-bit line the upper half; never space, CR, LF,
    // XON or XOFF.
    const std::uint64_t v = faults().below(sevenBits_ ? 94 : 94 + 127);
    line += static_cast<char>(v < 94 ? 0x21 + v : 0x80 + (v - 94));
  }
  record(at, SentKind::Garbage, 0, false);
  tx_.queue(line + lineEnd, at);
}

double TextBalance::valueOf(std::int64_t count) const {
  return static_cast<double>(count) / std::pow(10.0, config().decimals);
}

void TextBalance::record(DateTime t, SentKind kind, double value, bool stable) {
  if (c_.log) c_.log->push_back(SentRecord{t, kind, value, stable});
}

std::unique_ptr<TextBalance> MakeTextBalance(const TextContext& context, DateTime start) {
  if (context.config->protocol == kMtSics) return std::make_unique<MtSicsBalance>(context, start);
  return std::make_unique<SbiBalance>(context, start);
}

}  // namespace librato::sim
