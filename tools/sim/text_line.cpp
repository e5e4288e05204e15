/*
 * Parses and prints the character framing, computes parity bits, and paces the balance's
 * transmitter. Queued lines sit in a deque with the moment each may begin, and transmitUntil moves
 * characters out one span apart, advancing the cursor to the end of each sent character. nextStart
 * picks each character's start from the cursor, the front line's earliest moment and the XOFF
 * holds. freeAt replays that same walk without sending, so both must stay in step.
 */
#include "text_line.h"

#include <algorithm>

namespace librato::sim {

std::string Framing::text() const {
  return std::to_string(dataBits) + parity + std::to_string(stopBits);
}

bool ParseFraming(const std::string& text, Framing& framing) {
  if (text.size() != 3) return false;
  const char bits = text[0];
  // Setting 0x20 lowercases a letter, so "7O1" and "7o1" both parse.
  const char parity = static_cast<char>(text[1] | 0x20);
  const char stop = text[2];
  if ((bits != '7' && bits != '8') || (parity != 'n' && parity != 'o' && parity != 'e') ||
      (stop != '1' && stop != '2'))
    return false;
  framing = Framing{bits - '0', parity, stop - '0'};
  return true;
}

int ParityBit(std::uint8_t c, int bits, char parity) {
  int ones = 0;
  for (int i = 0; i < bits; ++i) ones += (c >> i) & 1;
  // Odd parity: the ones including the parity bit are odd; even: even.
  return parity == 'o' ? (ones % 2 == 0 ? 1 : 0) : ones % 2;
}

std::uint8_t AsReadWithEightBits(std::uint8_t c, const Framing& line) {
  const std::uint8_t data = c & 0x7F;
  return static_cast<std::uint8_t>(data | (ParityBit(data, 7, line.parity) << 7));
}

bool ArrivesIntact(std::uint8_t c, const Framing& line) {
  return ((c >> 7) & 1) == ParityBit(c & 0x7F, 7, line.parity);
}

DateTime LineTransmitter::skipHolds(DateTime t) const {
  for (const auto& [from, to] : holds_) {
    // Holds are oldest first, so a jump out of one hold is still checked against the later ones.
    if (t >= from && t < to) t = to;
  }
  return t;
}

DateTime LineTransmitter::nextStart() const {
  DateTime t = cursor_;
  // Only a line not yet begun waits for its own moment; the next character of a line already begun
  // follows the cursor.
  if (pos_ == 0) t = std::max(t, lines_.front().notBefore);
  return skipHolds(t);
}

DateTime LineTransmitter::queue(std::string bytes, DateTime at) {
  const DateTime start = std::max(freeAt(at), at);
  lines_.push_back(Line{std::move(bytes), at});
  return start;
}

DateTime LineTransmitter::freeAt(DateTime at) const {
  if (held()) return kNever;
  if (lines_.empty()) return std::max(cursor_, at);
  // Character by character, as transmitUntil will send them.
  DateTime t = cursor_;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // On the front line, the characters before pos_ have already gone.
    for (std::size_t k = i == 0 ? pos_ : 0; k < line.bytes.size(); ++k) {
      if (k == 0) t = std::max(t, line.notBefore);
      t = skipHolds(t);
      t += span_;
    }
  }
  return std::max(t, at);
}

void LineTransmitter::transmitUntil(DateTime now, std::vector<std::uint8_t>& out) {
  while (!lines_.empty()) {
    const DateTime t = nextStart();
    // The receiver has a character once its last bit is in.
    if (t + span_ > now) break;
    const Line& line = lines_.front();
    out.push_back(static_cast<std::uint8_t>(line.bytes[pos_++]));
    cursor_ = t + span_;
    if (pos_ >= line.bytes.size()) {
      lines_.pop_front();
      pos_ = 0;
    }
  }
  // Holds the wire has passed are done with.
  while (!holds_.empty() && holds_.front().second <= cursor_) holds_.pop_front();
}

std::optional<DateTime> LineTransmitter::nextTime() const {
  if (lines_.empty()) return std::nullopt;
  const DateTime t = nextStart();
  // Inside an open hold, skipHolds returns kNever.
  if (t >= kNever) return std::nullopt;
  return t + span_;
}

void LineTransmitter::hold(DateTime at) {
  if (held()) return;
  holds_.emplace_back(at, kNever);
}

void LineTransmitter::resume(DateTime at) {
  if (!held()) return;
  // The end is never earlier than the start of its own hold.
  holds_.back().second = std::max(at, holds_.back().first);
}

void LineTransmitter::dropUnstarted() {
  if (lines_.empty()) return;
  if (pos_ > 0) {
    lines_.erase(lines_.begin() + 1, lines_.end());
  } else {
    lines_.clear();
  }
}

void LineTransmitter::clear() {
  lines_.clear();
  // The cursor and the holds stay, so an open XOFF and the wire's busy time carry over.
  pos_ = 0;
}

}  // namespace librato::sim
