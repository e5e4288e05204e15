/*
 * Checks simulator settings and fills in their defaults, builds the protocol-1 reply frames and
 * protocol-2 lines, and runs BalanceSimulator on top of BalanceModel. Every public member function
 * except valueOf takes the mutex. For the text families the constructor builds a TextBalance that
 * shares the config, model, fault generator, log, last sample and silence deadline through
 * pointers, and the wire calls go to it. For protocol 1, receive feeds each byte to exchange,
 * which walks one frame; the frame's bytes are prepared by startFrame from next_, which the
 * previous frame's command chose. For protocol 2, transmitUntil paces out line_, which startLine
 * composes, with faults drawn per line.
 */
#include "balance_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "text_balance.h"

namespace librato::sim {

namespace {

// The six bytes that open every protocol-1 request frame; exchange matches request positions 0 to
// 5 against them.
constexpr std::uint8_t kSimple[6] = {'S', 'i', 'm', 'p', 'l', 'e'};

// Indexed by the low three bits of a model code when bit 0x20 is set; used without suffixes.
const char* const kFirstFamily[8] = {"QZ71",   "QZ713",  "QZ722",   "QZ7312",
                                     "QZ7323", "QZ7334", "QZ74415", "QZ74426"};
// Indexed by the low three bits when bit 0x20 is clear; DesignationOfCode appends suffixes.
const char* const kSecondFamily[8] = {"LWQ7",  "LWR15",  "LWS25", "LWT35",
                                      "LWV65", "LWR150", "LWU55", "LWX250"};

// Gives 1 for n <= 0. CheckConfig bounds decimals to 0..6, so the product stays small.
std::int64_t PowerOfTen(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// NaN fails both comparisons and is rejected.
bool InRate(double r) { return r >= 0 && r <= 1; }

// Rejects C0 controls and DEL; bytes from 0x80 up pass because of the unsigned cast.
bool Printable(const std::string& text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
  }
  return true;
}

// Any other string gives 1; the callers reject other units before relying on this.
double UnitGrams(const std::string& unit) {
  if (unit == "kg") return 1000.0;
  if (unit == "mg") return 0.001;
  return 1.0;
}

// The text families' own settings; "" or a sentence.
std::string CheckTextConfig(SimConfig& c) {
  // Defaults are written into c before the checks, so c is changed even when an error is returned
  // later.
  const bool mt = c.protocol == kMtSics;
  if (c.model.empty()) c.model = mt ? "KB1005 Comparator" : "QS1005";
  if (c.serialText.empty()) c.serialText = std::to_string(c.serial);
  if (c.unit != "g" && c.unit != "kg" && c.unit != "mg") return "The unit must be g, kg or mg.";
  // The default of 1010 g is expressed in the display unit: kg gives 1.01, mg gives 1010000.
  if (c.capacity == 0) c.capacity = 1010.0 / UnitGrams(c.unit);
  // Written as !(x > 0) so that NaN is rejected too.
  if (!(c.capacity > 0) || c.capacity > 1e9) return "The capacity must be a positive number.";
  if (!Printable(c.model) || c.model.find('"') != std::string::npos) {
    return "The designation must not contain control characters or quotes.";
  }
  if (c.model.size() > (mt ? 40u : 20u)) {
    return mt ? "The type must be at most 40 characters long."
              : "The model must be at most 20 characters long (the balance cuts its lines there).";
  }
  if (c.serialText.size() > 20 || !Printable(c.serialText) ||
      c.serialText.find_first_of("\" ") != std::string::npos) {
    return "The serial number must be 1 to 20 characters without spaces or quotes.";
  }
  if (c.baud == 0) c.baud = 9600;
  static const std::uint32_t kBauds[] = {600, 1200, 2400, 4800, 9600, 19200, 38400};
  if (std::find(std::begin(kBauds), std::end(kBauds), c.baud) == std::end(kBauds)) {
    return "The baud rate must be one of 600, 1200, 2400, 4800, 9600, 19200 or 38400.";
  }
  if (c.framing.dataBits == 0) c.framing = mt ? Framing{8, 'n', 1} : Framing{8, 'o', 1};
  if (c.hostFraming.dataBits == 0) c.hostFraming = c.framing;
  // Only one mismatch passes: a 7-bit balance framing with parity against an 8n1 host. Balance 7e1
  // with host 8n1 is accepted; balance 8n1 with host 7e1 is not.
  if (!(c.hostFraming == c.framing) && !(c.framing.dataBits == 7 && c.framing.parity != 'n' &&
                                         c.hostFraming == Framing{8, 'n', 1})) {
    return "Of a host set otherwise than the balance, only a host at 8n1 reading a 7-bit line "
           "with parity (7o1, 7e1, 7o2, 7e2) can be shown.";
  }
  // Any negative value, not only -1, takes the family default.
  if (c.intervalMs < 0) c.intervalMs = mt ? 200 : 100;
  if (c.intervalMs > 3600e3) return "The interval must be from 0 to 3600000 ms.";
  if (!(c.replyDelayMs >= 0) || c.replyDelayMs > 60e3) {
    return "The reply delay must be from 0 to 60000 ms.";
  }
  if (!(c.adjustSeconds >= 0) || c.adjustSeconds > 3600) {
    return "The adjustment time must be from 0 to 3600 seconds.";
  }
  if (mt) {
    if (c.lineEnd != "\r\n" && c.lineEnd != "\r" && c.lineEnd != "\n") {
      return "The line end must be CR LF, CR or LF.";
    }
    if (c.valueWidth < 0 || c.valueWidth > 20) return "The value width must be from 0 to 20.";
    if (c.siId != "S" && c.siId != "SI") return "The identifier of SI replies must be S or SI.";
    if (!(c.stableTimeout >= 0) || c.stableTimeout > 3600) {
      return "The stability timeout must be from 0 to 3600 seconds.";
    }
  } else {
    if (c.lineLength != 16 && c.lineLength != 22) return "The line length must be 16 or 22.";
    // The capacity as a count of display steps: 1010 at 4 decimals gives 10100000. Its DecimalText
    // must fit the 9 characters.
    const auto top =
        static_cast<std::int64_t>(std::llround(c.capacity * std::pow(10.0, c.decimals)));
    if (DecimalText(top, c.decimals).size() > 9) {
      return "An SBI line holds at most 9 characters of value: lower the capacity or the decimals.";
    }
  }
  return "";
}

}  // namespace

// Case-sensitive; 0 marks an unknown name.
int ProtocolOfName(const std::string& name) {
  if (name == "1") return 1;
  if (name == "2") return 2;
  if (name == "mt-sics") return kMtSics;
  if (name == "sbi") return kSbi;
  return 0;
}

// The four known protocols map back to their names; any other value is printed as its number.
std::string ProtocolName(int protocol) {
  switch (protocol) {
    case kMtSics:
      return "mt-sics";
    case kSbi:
      return "sbi";
    default:
      return std::to_string(protocol);
  }
}

// Bits per character divided by the baud rate: 10 bits at 9600 baud is about 1.04 ms.
DateTime CharacterSpan(const SimConfig& c) {
  if (!c.pace || c.baud == 0) return 0;
  return Seconds(static_cast<double>(c.framing.bitsPerCharacter()) / c.baud);
}

// Code 0x94 gives index 4, "LWV65". Bit 0x80 adds "M", index above 3 adds "-1", and bit 0x10 adds
// "A", giving "LWV65M-1A". Bit 0x40 is never read, and with 0x20 set only the index counts.
std::string DesignationOfCode(int code) {
  const int index = code & 0x07;
  if (code & 0x20) return kFirstFamily[index];
  std::string text = kSecondFamily[index];
  if (code & 0x80) text += "M";
  text += index <= 3 ? "-01" : "-1";
  if (code & 0x10) text += "A";
  if (code & 0x08) text += "C";
  return text;
}

// Tries every byte value in ascending order, so it returns the lowest of the codes that share a
// designation; "QZ713" gives 0x21.
int ModelCodeOf(const std::string& designation) {
  for (int code = 0; code < 256; ++code) {
    if (DesignationOfCode(code) == designation) return code;
  }
  return -1;
}

// The common checks come first. Then the text families go to CheckTextConfig, and protocols 1 and
// 2 get their own rules. Defaults are written into c.
std::string CheckConfig(SimConfig& c) {
  if (c.protocol != 1 && c.protocol != 2 && !TextFamily(c.protocol)) {
    return "The protocol must be 1 or 2, or one of the text families mt-sics and sbi.";
  }
  if (c.decimals < 0 || c.decimals > 6) return "The number of decimals must be from 0 to 6.";
  // The negated comparisons reject NaN as well as out-of-range values.
  if (!(c.noiseSteps >= 0) || c.noiseSteps > 1000) {
    return "The noise must be a number of display steps from 0 to 1000.";
  }
  if (!(c.settleSeconds >= 0) || c.settleSeconds > 3600) {
    return "The settling time must be from 0 to 3600 seconds.";
  }
  if (!InRate(c.corruptRate) || !InRate(c.garbageRate) || !InRate(c.dropRate)) {
    return "A fault rate must be a fraction from 0 to 1 (0.05 means 5 %).";
  }
  if (!(c.byteSeconds > 0)) return "The time per byte must be positive.";
  if (!std::isfinite(c.driftSteps) || std::fabs(c.driftSteps) > 1e6) {
    return "The drift must be a number of display steps a minute.";
  }
  if (TextFamily(c.protocol)) return CheckTextConfig(c);
  // Each family gets its own default model when none is given.
  if (c.model.empty()) c.model = c.protocol == 1 ? "QZ713" : "PT300";
  // Here a capacity of 0 is allowed and means no limit.
  if (!(c.capacity >= 0) || c.capacity > 1e9) return "The capacity must be a positive number.";
  if (c.unit != "g") return "Protocols 1 and 2 weigh in grams.";
  if (c.protocol == 1) {
    // A protocol-1 balance sends only the code, so the designation must be one that a code
    // reproduces.
    if (ModelCodeOf(c.model) < 0) {
      return "\"" + c.model +
             "\" is not a designation that a protocol-1 balance reports; use one such as "
             "QZ713, QZ7334, LWR15-01 or LWR150M-1A.";
    }
    // The serial number travels in the three bytes r4..r6.
    if (c.serial < 0 || c.serial > 0xFFFFFF) {
      return "A protocol-1 balance reports serial numbers from 0 to 16777215.";
    }
  } else {
    for (const char ch : c.model) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
        return "The designation must not contain control characters.";
      }
    }
    if (c.serial < 0 || c.serial > 9999999) {
      return "A protocol-2 balance reports serial numbers of at most 7 digits (0 to 9999999).";
    }
    // For "PT300" with serial 123456: 8 value + 3 unit + 1 space + 5 + 1 space + 6 digits + 2 CR
    // LF gives 26 bytes.
    const std::size_t digits = std::to_string(c.serial).size();
    // The reader takes at most 50 bytes per line.
    if (8 + 3 + 1 + c.model.size() + 1 + digits + 2 > 50) {
      return "The designation is too long: a protocol-2 line holds at most 50 characters.";
    }
  }
  return "";
}

// The order matters, because r1 uses the new r2 and r0 uses the new r1. With r3..r6 = 1,2,3,4 the
// result is r2 = 246, r1 = 4, r0 = 3, and each window sums to 256. r7 enters no sum.
void FillCheckSums(Frame& r) {
  r[2] = static_cast<std::uint8_t>(-(r[3] + r[4] + r[5] + r[6]));
  r[1] = static_cast<std::uint8_t>(-(r[2] + r[3] + r[4] + r[5]));
  r[0] = static_cast<std::uint8_t>(-(r[1] + r[2] + r[3] + r[4]));
}

// An out-of-range count is pinned at the limit of its sign and loses its stable bit.
Frame WeighingReply(std::int64_t count, int decimals, bool stable, bool* overload) {
  const bool over = count > kMaxCount24 || count < kMinCount24;
  if (over) {
    count = count > 0 ? kMaxCount24 : kMinCount24;
    stable = false;
  }
  if (overload) *overload = over;
  // Two's complement truncated to 24 bits: -1 becomes 0xFFFFFF.
  const auto raw = static_cast<std::uint32_t>(count) & 0xFFFFFF;
  Frame r{};
  // Stable bit 0x80 plus 6 - decimals in the low three bits: 4 decimals, stable, gives 0x82.
  r[3] = static_cast<std::uint8_t>((stable ? 0x80 : 0x00) | ((6 - decimals) & 0x07));
  r[4] = static_cast<std::uint8_t>(raw >> 16);
  r[5] = static_cast<std::uint8_t>(raw >> 8);
  r[6] = static_cast<std::uint8_t>(raw);
  r[7] = 0x00;
  FillCheckSums(r);
  return r;
}

// The model code is cut to one byte and the serial number to its low 24 bits.
Frame IdentificationReply(int modelCode, std::int64_t serial) {
  Frame r{};
  r[3] = static_cast<std::uint8_t>(modelCode);
  r[4] = static_cast<std::uint8_t>(serial >> 16);
  r[5] = static_cast<std::uint8_t>(serial >> 8);
  r[6] = static_cast<std::uint8_t>(serial);
  r[7] = 0x01;
  FillCheckSums(r);
  return r;
}

// Only r3 and r4 carry data; the other bytes are zero apart from the check sums.
Frame AcknowledgeReply() {
  Frame r{};
  r[3] = 'S';
  r[4] = 'q';
  FillCheckSums(r);
  return r;
}

// The magnitude is taken in unsigned arithmetic, so even the lowest int64 negates without
// overflow. The fraction is left-padded with zeros. Count -12345 at 4 decimals gives " -1.2345";
// count 5 gives "  0.0005".
std::string ValueField(std::int64_t count, int decimals) {
  const std::int64_t p = PowerOfTen(decimals);
  const std::uint64_t a =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string text = std::to_string(a / static_cast<std::uint64_t>(p));
  if (decimals > 0) {
    std::string frac = std::to_string(a % static_cast<std::uint64_t>(p));
    text += "." + std::string(static_cast<std::size_t>(decimals) - frac.size(), '0') + frac;
  }
  if (count < 0) text = "-" + text;
  // A value longer than 8 characters returns "", which callers read as overload.
  if (text.size() > 8) return "";
  return std::string(8 - text.size(), ' ') + text;
}

std::string ReadingLine(std::int64_t count, int decimals, bool stable, const std::string& model,
                        std::int64_t serial) {
  const std::string value = ValueField(count, decimals);
  if (value.empty()) return "OVERLOAD\r\n";
  // The unit field is "g" and two blanks when stable, three blanks otherwise.
  return value + (stable ? "g  " : "   ") + " " + model + " " + std::to_string(serial) + "\r\n";
}

// modelCode_ is looked up only for protocol 1. The capacity is converted to grams for the model.
BalanceSimulator::BalanceSimulator(const SimConfig& config, DateTime start)
    : config_(config),
      modelCode_(config.protocol == 1 ? ModelCodeOf(config.model) : -1),
      model_(ModelSettings{config.decimals, config.noiseSteps, config.settleSeconds,
                           UnitGrams(config.unit), config.driftSteps,
                           config.capacity * UnitGrams(config.unit)},
             config.seed, start),
      // Faults draw from their own sequence, so a fault rate does not change the noise.
      faults_(config.seed ^ 0xA5A5A5A5F00DFACEull),
      nextByteAt_(start) {
  // The text balance keeps pointers into this object's members; the log pointer is null unless
  // keepLog is set.
  if (TextFamily(config_.protocol)) {
    text_ = MakeTextBalance(TextContext{&config_, &model_, &faults_,
                                        config_.keepLog ? &log_ : nullptr, &last_, &silentUntil_},
                            start);
  }
}

// Defined here, where TextBalance is complete, as the unique_ptr member requires.
BalanceSimulator::~BalanceSimulator() = default;

void BalanceSimulator::put(double grams, DateTime now) {
  std::lock_guard lock(mutex_);
  model_.put(grams, now);
}

void BalanceSimulator::remove(DateTime now) {
  std::lock_guard lock(mutex_);
  model_.remove(now);
}

void BalanceSimulator::zero(DateTime now) {
  std::lock_guard lock(mutex_);
  model_.zero(now);
}

// pos_ = -1 abandons a protocol-1 frame in progress. A protocol-2 line in progress still finishes,
// because transmitUntil waits for silentUntil_ only before starting a line.
void BalanceSimulator::silence(double seconds, DateTime now) {
  std::lock_guard lock(mutex_);
  silentUntil_ = now + Seconds(seconds);
  pos_ = -1;
  if (text_) text_->silenced(now);
}

// lift, adjust and showError return false for protocols 1 and 2 and leave the state untouched.
bool BalanceSimulator::lift(DateTime now) {
  std::lock_guard lock(mutex_);
  if (!text_) return false;
  model_.lift(now);
  return true;
}

bool BalanceSimulator::adjust(double seconds, DateTime now) {
  std::lock_guard lock(mutex_);
  if (!text_) return false;
  text_->adjust(seconds, now);
  return true;
}

bool BalanceSimulator::showError(const std::string& code) {
  std::lock_guard lock(mutex_);
  if (!text_) return false;
  text_->showError(code);
  return true;
}

void BalanceSimulator::unsettle(double seconds, DateTime now) {
  std::lock_guard lock(mutex_);
  model_.unsettle(now + Seconds(seconds));
}

// Only the text families react to the port being opened.
void BalanceSimulator::portOpened(DateTime now) {
  std::lock_guard lock(mutex_);
  if (connected_ && text_) text_->portOpened(now);
}

// No member sets connected_ back to true, so this lasts for the object's lifetime.
void BalanceSimulator::disconnect() {
  std::lock_guard lock(mutex_);
  connected_ = false;
}

bool BalanceSimulator::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::vector<SentRecord> BalanceSimulator::sent() const {
  std::lock_guard lock(mutex_);
  return log_;
}

Sample BalanceSimulator::lastSample() const {
  std::lock_guard lock(mutex_);
  return last_;
}

// A count as a value in the display unit: 12345 at 4 decimals gives 1.2345.
double BalanceSimulator::valueOf(std::int64_t count) const {
  return static_cast<double>(count) / static_cast<double>(PowerOfTen(config_.decimals));
}

void BalanceSimulator::record(DateTime t, SentKind kind, double value, bool stable) {
  if (config_.keepLog) log_.push_back(SentRecord{t, kind, value, stable});
}

// Text families take all bytes. Protocol 2 ignores them. For protocol 1 each byte may append one
// reply byte.
void BalanceSimulator::receive(const std::uint8_t* data, std::size_t n, DateTime now,
                               std::vector<std::uint8_t>& replies) {
  std::lock_guard lock(mutex_);
  if (connected_ && text_) {
    text_->receive(data, n, now);
    return;
  }
  if (!connected_ || config_.protocol != 1) return;
  for (std::size_t i = 0; i < n; ++i) exchange(data[i], now, replies);
}

// The frame is fixed before its first reply byte goes out, because r0..r2 depend on the later
// bytes.
void BalanceSimulator::startFrame(DateTime now) {
  pos_ = 0;
  dropAt_ = -1;
  echo_ = false;
  switch (next_) {
    case Next::Echo:
      echo_ = true;
      break;
    case Next::Acknowledge:
      frame_ = AcknowledgeReply();
      break;
    case Next::Identification:
      frame_ = IdentificationReply(modelCode_, config_.serial);
      break;
    case Next::Weighing: {
      Sample s = model_.sample(now);
      // Above the capacity: beyond what the frame carries, so an overload reply.
      if (s.range == Range::Over) s.count = 1000000000000000;
      // last_ holds the overload count as sampled, before pinning.
      last_ = s;
      bool over = false;
      frame_ = WeighingReply(s.count, config_.decimals, s.stable, &over);
      // The value the frame actually carries: an overload records the pinned limit, 8388607 at 4
      // decimals giving 838.8607.
      const std::int64_t carried = over ? (s.count > 0 ? kMaxCount24 : kMinCount24) : s.count;
      SentKind kind = over ? SentKind::Overload : SentKind::Intact;
      // Corruption and a drop are exclusive: the drop is drawn only when no corruption happened.
      // Overload frames can be corrupted too.
      if (faults_.uniform() < config_.corruptRate) {
        // Every byte r0..r6 enters a sum, so any change fails the frame.
        frame_[faults_.below(7)] ^= static_cast<std::uint8_t>(1 + faults_.below(255));
        kind = SentKind::Corrupted;
      } else if (faults_.uniform() < config_.dropRate) {
        // Any of the eight bytes, r7 included, may be the one withheld.
        dropAt_ = static_cast<int>(faults_.below(8));
        kind = SentKind::Dropped;
      }
      // An overload is recorded as unstable whatever the sample said.
      record(now, kind, valueOf(carried), !over && s.stable);
      break;
    }
  }
}

// Each request byte gets at most one reply byte at once; pos_ tracks the position inside a frame,
// with -1 meaning between frames.
void BalanceSimulator::exchange(std::uint8_t b, DateTime now, std::vector<std::uint8_t>& replies) {
  // Silence drops the frame in progress, and the first frame after it echoes.
  if (silentAt(now)) {
    pos_ = -1;
    next_ = Next::Echo;
    return;
  }
  if (pos_ >= 0) {
    // Positions 0..5 must match "Simple"; positions 6 and 7 accept any byte.
    if (pos_ >= 6 || b == kSimple[pos_]) {
      if (pos_ == 6) command_ = b;
      // Echo frames return the request byte. Otherwise the prepared byte goes out, so r0 leaves as
      // the 'S' arrives.
      const std::uint8_t reply = echo_ ? b : frame_[static_cast<std::size_t>(pos_)];
      const bool send = pos_ != dropAt_;
      // The command and the last byte choose the next frame's reply. After "Simple" A5 01, the
      // following frame carries the "Sq" acknowledgement; after "Simple" 00 01 or 47, the
      // following frame carries a weighing.
      if (pos_ == 7) {
        if (command_ == 0xA5) {
          next_ = Next::Acknowledge;
        } else if (command_ == '|') {
          next_ = Next::Identification;
        } else if (command_ == 0x47 || (command_ == 0x00 && b == 0x01)) {
          next_ = Next::Weighing;
        } else {
          next_ = Next::Echo;
        }
        pos_ = -1;
      } else {
        ++pos_;
      }
      if (send) replies.push_back(reply);
      return;
    }
    // The mismatching byte is handled again below as if no frame were open, so an 'S' starts a new
    // frame.
    pos_ = -1;  // not this frame: the byte starts afresh
  }
  // Between frames, 00 is echoed. 01 answers 02 and resets the sequence to echo.
  if (b == 0x00) {
    replies.push_back(0x00);
  } else if (b == 0x01) {
    replies.push_back(0x02);
    next_ = Next::Echo;
  } else if (b == 'S') {
    startFrame(now);
    // The call recurses once: pos_ is now 0, 'S' matches kSimple[0], and the silence check passes
    // as before.
    exchange(b, now, replies);
  }
  // Anything else is line noise to the balance: no reply.
}

// A garbage line is drawn first; only without one is the model sampled.
void BalanceSimulator::startLine(DateTime at) {
  linePos_ = 0;
  nextByteAt_ = at;
  if (faults_.uniform() < config_.garbageRate) {
    // Between 6 and 40 junk bytes.
    const std::size_t n = 6 + faults_.below(35);
    line_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      // Printable and upper half, never space, CR, LF or FF.
      std::uint64_t v = faults_.below(94 + 127);
      line_ += static_cast<char>(v < 94 ? 0x21 + v : 0x80 + (v - 94));
    }
    line_ += "\r\n";
    record(at, SentKind::Garbage, 0, false);
    return;
  }
  Sample s = model_.sample(at);
  // An oversize count makes ReadingLine produce the OVERLOAD line.
  if (s.range == Range::Over) s.count = 1000000000000000;
  last_ = s;
  line_ = ReadingLine(s.count, config_.decimals, s.stable, config_.model, config_.serial);
  // Overload lines are never corrupted.
  if (line_.rfind("OVERLOAD", 0) == 0) {
    record(at, SentKind::Overload, 0, false);
    return;
  }
  if (faults_.uniform() < config_.corruptRate) {
    // i + 2 < size spares the CR LF. Every space, padding included, becomes a printable non-space
    // character.
    for (std::size_t i = 0; i + 2 < line_.size(); ++i) {
      if (line_[i] == ' ') line_[i] = static_cast<char>(0x21 + faults_.below(94));
    }
    record(at, SentKind::Corrupted, valueOf(s.count), s.stable);
    return;
  }
  record(at, SentKind::Intact, valueOf(s.count), s.stable);
}

void BalanceSimulator::transmitUntil(DateTime now, std::vector<std::uint8_t>& out) {
  std::lock_guard lock(mutex_);
  if (connected_ && text_) {
    text_->transmitUntil(now, out);
    return;
  }
  if (!connected_ || config_.protocol != 2) return;
  const DateTime span = Seconds(config_.byteSeconds);
  // Nobody can hold more than a receive buffer of what went by unheard.
  const DateTime backlog = 4096 * span;
  // If the reader has fallen more than 4096 bytes behind (about 18.8 s at 11/2400 s a byte), time
  // jumps forward and the rest of the current line is dropped.
  if (now - nextByteAt_ > backlog) {
    nextByteAt_ = now - backlog;
    linePos_ = line_.size();
  }
  for (;;) {
    if (linePos_ >= line_.size()) {
      // A line starts no earlier than the end of silence, so silence never cuts a line short.
      const DateTime start = std::max(nextByteAt_, silentUntil_);
      if (start > now) break;
      startLine(start);
    }
    // Each byte leaves at nextByteAt_, which then advances by one byte time.
    if (nextByteAt_ > now) break;
    out.push_back(static_cast<std::uint8_t>(line_[linePos_++]));
    nextByteAt_ += span;
  }
}

// Uses the same start rule as transmitUntil: the next byte of the current line, or the later of
// the pacing time and the end of silence.
std::optional<DateTime> BalanceSimulator::nextTransmitTime() const {
  std::lock_guard lock(mutex_);
  if (connected_ && text_) return text_->nextTransmitTime();
  if (!connected_ || config_.protocol != 2) return std::nullopt;
  if (linePos_ < line_.size()) return nextByteAt_;
  return std::max(nextByteAt_, silentUntil_);
}

}  // namespace librato::sim
