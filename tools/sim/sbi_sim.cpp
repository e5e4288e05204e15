/*
 * Simulates a balance driven by ESC-prefixed commands and printing fixed-width lines ended by CR
 * LF. onCharacter parses ESC plus one capital letter, or ESC plus a token ended by '_', and queues
 * each with the reply delay. runEvents handles, in time order, queued commands, a print deferred
 * until the reading is stable, and stream slots that P can pause. The Sbi*Text helpers build the
 * reading, state and error lines at 16 or 22 characters with the CR LF.
 */
#include "sbi_sim.h"

#include <algorithm>

namespace librato::sim {

namespace {

// Every command starts with this byte. At any parser state it discards what was gathered and
// starts anew.
constexpr std::uint8_t kEscape = 0x1B;
// Longer commands are cut off, as the balances' manuals say (13 to 26
// characters by model).
constexpr std::size_t kMaxToken = 20;
constexpr const char* kEnd = "\r\n";

// "12.5" in 9 gets five leading spaces; longer text is kept whole.
std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string LeftAligned(const std::string& text, std::size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// The 6-character identifier of a 22-character line.
std::string Identifier(const std::string& id, int lineLength) {
  // "N" becomes "N" plus five spaces on 22-character lines; other lengths carry no identifier.
  return lineLength == 22 ? LeftAligned(id, 6) : "";
}

}  // namespace

std::string SbiReadingText(std::int64_t count, int decimals, bool stable, const std::string& unit,
                           int lineLength, bool comma) {
  // The sign is written separately, so only the magnitude is formatted.
  const std::string value = DecimalText(count < 0 ? -count : count, decimals, comma);
  // An empty result tells print the value is beyond the display.
  if (value.size() > 9) return "";
  // Position 2 is a space unless the value needs it.
  return Identifier("N", lineLength) + (count < 0 ? "-" : "+") + RightAligned(value, 9) + " " +
         (stable ? LeftAligned(unit, 3) : "   ");
}

// Without words the state is one letter (H, L or C). With words it becomes High, Low or Cal.Int.
// Either is padded after six spaces to 14 characters, or 20 with the identifier, so with CR LF the
// line is 16 or 22 long.
std::string SbiStateText(char code, int lineLength, bool words) {
  std::string text;
  if (!words) {
    text = std::string(1, code);
  } else if (code == 'H') {
    text = "High";
  } else if (code == 'L') {
    text = "Low";
  } else {
    // As one newer balance streams it during an internal adjustment.
    if (lineLength == 22) return "Stat     Cal.Int.   ";
    text = "Cal.Int.";
  }
  return Identifier("Stat", lineLength) + LeftAligned("      " + text, 14);
}

std::string SbiErrorText(const std::string& code, int lineLength) {
  // 20 or 14 characters, plus CR LF, as for the other lines.
  if (lineLength == 22) return LeftAligned("Stat     ERR " + code, 20);
  return LeftAligned("   Err  " + code, 14);
}

SbiBalance::SbiBalance(const TextContext& context, DateTime start)
    : TextBalance(context, start),
      streaming_(config().streaming),
      nextStreamAt_(start),
      interval_(Milliseconds(config().intervalMs)) {}

void SbiBalance::onCharacter(std::uint8_t c, DateTime at, bool intact) {
  if (silentAt(at)) {
    rx_ = Rx::Idle;
    return;
  }
  if (c == kEscape) {
    rx_ = Rx::AfterEscape;
    token_.clear();
    tokenIntact_ = intact;
    return;
  }
  const DateTime due = at + Milliseconds(config().replyDelayMs);
  // Space and control characters are not printable here, so they end a token.
  const bool printable = c > 0x20 && c < 0x7F;
  switch (rx_) {
    case Rx::Idle:
      // Line ends after a command, and whatever is not a command.
      return;
    case Rx::AfterEscape:
      // ESC followed by a capital, e.g. ESC P, is a whole command; anything printable else starts
      // a token, e.g. ESC k P _ gives "kP".
      if (c >= 'A' && c <= 'Z') {
        rx_ = Rx::Idle;
        // A command with a flagged character is dropped without a reply.
        if (tokenIntact_ && intact) commands_.push_back(Command{std::string(1, c), due});
      } else if (printable) {
        token_ = std::string(1, static_cast<char>(c));
        tokenIntact_ = tokenIntact_ && intact;
        rx_ = Rx::Token;
      } else {
        rx_ = Rx::Idle;
      }
      return;
    case Rx::Token:
      if (c == '_') {
        rx_ = Rx::Idle;
        if (tokenIntact_ && intact) commands_.push_back(Command{token_, due});
      } else if (printable && token_.size() < kMaxToken) {
        token_ += static_cast<char>(c);
        tokenIntact_ = tokenIntact_ && intact;
      } else {
        rx_ = Rx::Idle;
      }
      return;
  }
}

// The pending print is due when the model is next stable from printFrom_.
std::optional<DateTime> SbiBalance::printDue() const {
  if (!printFrom_) return std::nullopt;
  return model().stableFrom(*printFrom_);
}

// No slot while not streaming, while paused, or when the transmitter gives kNever.
std::optional<DateTime> SbiBalance::streamSlot() const {
  if (!streaming_ || paused_) return std::nullopt;
  const DateTime slot = freeAt(nextStreamAt_);
  if (slot >= LineTransmitter::kNever) return std::nullopt;
  return slot;
}

std::optional<DateTime> SbiBalance::nextEvent() const {
  std::optional<DateTime> next;
  const auto consider = [&next](std::optional<DateTime> t) {
    if (t) next = next ? std::min(*next, *t) : *t;
  };
  if (!commands_.empty()) consider(commands_.front().due);
  consider(printDue());
  consider(streamSlot());
  return next;
}

// Same ordering as nextEvent: a command wins a tie, then the deferred print, then the stream slot.
void SbiBalance::runEvents(DateTime now) {
  for (;;) {
    const DateTime command = commands_.empty() ? LineTransmitter::kNever : commands_.front().due;
    const DateTime printing = printDue().value_or(LineTransmitter::kNever);
    const DateTime slot = streamSlot().value_or(LineTransmitter::kNever);
    const DateTime t = std::min({command, printing, slot});
    if (t > now) return;
    if (t == command) {
      const Command c = commands_.front();
      commands_.pop_front();
      if (!silentAt(t)) execute(c.name, t);
    } else if (t == printing) {
      const Shown shown = showAt(t);
      if (shown.state == State::Reading && !shown.sample.stable) {
        // Unsettled again at the due time, the wait restarts from t.
        printFrom_ = t;  // unsettled again meanwhile
      } else {
        printFrom_.reset();
        print(t);
      }
    } else if (silentAt(t)) {
      nextStreamAt_ = silentUntil();
    } else {
      // The next slot is set first, so a slot spent on garbage or on a skipped unstable reading
      // still uses one interval.
      nextStreamAt_ = t + interval_;
      if (faults().uniform() < config().garbageRate) {
        queueGarbage(kEnd, t);
        continue;
      }
      // "Auto after stability" sends stable readings only.
      if (config().printStable) {
        const Shown shown = showAt(t);
        if (shown.state == State::Reading && !shown.sample.stable) continue;
      }
      print(t);
    }
  }
}

// Silence drops queued commands, the deferred print and any half-parsed command.
void SbiBalance::onSilence(DateTime) {
  commands_.clear();
  printFrom_.reset();
  rx_ = Rx::Idle;
}

void SbiBalance::print(DateTime t) {
  const Shown shown = showAt(t);
  const int length = config().lineLength;
  const bool words = config().wordCodes;
  std::string text;
  switch (shown.state) {
    case State::Reading:
      text = SbiReadingText(shown.sample.count, config().decimals, shown.sample.stable,
                            config().unit, length, config().decimalComma);
      if (!text.empty()) break;
      // A value the line cannot hold is beyond the display's range.
      {
        // An out-of-range value is recorded as Under for a negative count and Over otherwise, with
        // the L or H line.
        Shown beyond = shown;
        beyond.state = shown.sample.count < 0 ? State::Under : State::Over;
        queueReading(SbiStateText(beyond.state == State::Under ? 'L' : 'H', length, words), kEnd,
                     beyond, t);
      }
      return;
    case State::Over:
      text = SbiStateText('H', length, words);
      break;
    case State::Under:
      text = SbiStateText('L', length, words);
      break;
    case State::Adjusting:
    case State::Busy:
      text = SbiStateText('C', length, words);
      break;
    case State::Error:
      text = SbiErrorText(error(), length);
      break;
  }
  queueReading(text, kEnd, shown, t);
}

void SbiBalance::execute(const std::string& name, DateTime t) {
  const SimConfig& c = config();
  // While streaming, P only toggles the pause, and resuming sends at once. Otherwise it prints now
  // or, with printStable and an unstable reading, once stable; a second P during that wait is
  // ignored.
  if (name == "P" || name == "kP" || name == "p") {
    if (streaming_) {
      paused_ = !paused_;
      if (!paused_) nextStreamAt_ = t;
      return;
    }
    if (printFrom_) return;  // one print is already waiting
    const Shown shown = showAt(t);
    if (c.printStable && shown.state == State::Reading && !shown.sample.stable) {
      printFrom_ = t;
    } else {
      print(t);
    }
  } else if (name == "T" || name == "U" || name == "V" || name == "f3" || name == "f4") {
    // These commands zero the model and also resume a paused stream.
    model().zero(t);
    if (streaming_ && paused_) {
      paused_ = false;
      nextStreamAt_ = t;
    }
  } else if (name == "Z") {
    // Starts an internal adjustment of adjustSeconds; nothing is sent in reply.
    adjust(c.adjustSeconds, t);
  } else if (name == "x1") {
    queueLine((c.labelledIdentity ? LeftAligned(c.model, 20) : c.model) + kEnd, t);
  } else if (name == "x2") {
    // Labelled: "SerNo." plus 14 characters, 20 in all before CR LF.
    queueLine(
        (c.labelledIdentity ? "SerNo." + RightAligned(c.serialText, 14) : c.serialText) + kEnd, t);
  } else if (name == "x3") {
    const std::string version = "01-26-07";
    // Labelled, 4 plus 16 characters make 20, matching x1 and x2.
    queueLine((c.labelledIdentity ? "BAC:" + RightAligned(version, 16) : version) + kEnd, t);
  }
  // Everything else passes without a word.
}

}  // namespace librato::sim
