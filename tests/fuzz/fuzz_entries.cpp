/*
 * Implements the decoder entry points declared in the header. Each one shapes arbitrary fuzz bytes
 * into what one decoder takes: a zero-padded fixed frame, a byte stream cut into lines, or a first
 * byte that picks parameters followed by the payload. It then checks properties that must hold for
 * any input, aborting through Check when one fails. The text-line targets share EachLine, which
 * runs the stream through the line assembler and checks each line before passing it on, and
 * CheckGrams, the common bound on an accepted weighing in grams. ParmrkStream compares a chunked
 * decode against a one-shot decode of the same bytes.
 */
#include "fuzz_entries.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "link/b_balance/b_frames.h"
#include "link/get_w.h"
#include "link/mass_text.h"
#include "link/mt_sics/mt_reply.h"
#include "link/posix_serial.h"
#include "link/pt_balance/pt_line.h"
#include "link/sbi/sbi_line.h"
#include "link/text_line.h"

namespace librato::fuzz {

namespace {

// std::abort rather than a return or exception, so libFuzzer records a crash and the replay test
// dies on the failing seed.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Copies at most N bytes and leaves the rest zero, so short input is zero-padded and long input is
// cut; e.g. 5 bytes into N=8 gives those 5 bytes then three zeros.
template <std::size_t N>
std::array<std::uint8_t, N> Padded(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, N> a{};
  std::memcpy(a.data(), data, std::min(size, N));
  return a;
}

// True when a NUL lies anywhere in the fixed buffer, so the text a decoder left there ends within
// it.
template <std::size_t N>
bool Terminated(const std::array<char, N>& text) {
  return std::memchr(text.data(), 0, N) != nullptr;
}

}  // namespace

void WeighingReply(const std::uint8_t* data, std::size_t size) {
  const auto r = Padded<8>(data, size);
  b_protocol::Weighing w;
  const FrameStatus status = b_protocol::DecodeWeighing(r, w);
  Check(status == FrameStatus::FrameOk || status == FrameStatus::FrameBad);
  if (status == FrameStatus::FrameOk) {
    Check(std::isfinite(w.value));
    Check(w.decimals >= -1 && w.decimals <= 6);
    Check(w.unitIndex >= 0 && w.unitIndex <= 7);
    Check(std::abs(w.value) <= 8388608.0 * 10);
  }
  // Called on byte 3 whether or not the frame decoded, so every byte value reaches ModelName.
  const std::string name = b_protocol::ModelName(r[3]);
  Check(name.size() <= 15);
}

void IdentityReply(const std::uint8_t* data, std::size_t size) {
  const auto first = Padded<16>(data, size);
  b_protocol::CheckFirstIdent(first);
  // Bytes 16 onward feed the identification reply; input of 16 bytes or fewer feeds the same start
  // again.
  const auto r = Padded<8>(size > 16 ? data + 16 : data, size > 16 ? size - 16 : size);
  b_protocol::Identity id;
  if (b_protocol::DecodeIdentity(r, id)) {
    Check(id.serial >= 0 && id.serial < (1 << 24));
    Check(id.modelCode >= 0 && id.modelCode <= 255);
    Check(id.decimals == 3 || id.decimals == 4);
    // Every designation the first protocol can report is in the model table.
    ModelText model{};
    b_protocol::CopyText(model, b_protocol::ModelName(id.modelCode));
    // Started at -1, so the check below also fails a lookup that reports success without writing
    // both values.
    std::int32_t clearance = -1, capacity = -1;
    Check(LookupModel(model, clearance, capacity, 2));
    Check(clearance == 100 && capacity > 0);
  }
}

void PtLines(const std::uint8_t* data, std::size_t size) {
  pt_protocol::LineAssembler line;
  // Carried across lines because DecodeLine takes it by reference; a line that fails to decode
  // must leave it unchanged, which the else branch checks.
  std::int32_t decimals = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (!line.push(data[i])) continue;
    Check(line.line().size() <= pt_protocol::kLineBufferSize);
    pt_protocol::PtReading r;
    const std::int32_t before = decimals;
    if (pt_protocol::DecodeLine(line.line(), r, decimals) == FrameStatus::FrameOk) {
      // A reading comes only from a line with a digit in its value field and
      // no line end among its fixed fields.
      const auto l = line.line();
      Check(l.size() >= pt_protocol::kFixedFields + 2);
      bool digit = false;
      for (std::size_t k = 0; k < pt_protocol::kFixedFields; ++k) {
        Check(l[k] != '\r' && l[k] != '\n');
        if (k < 8 && l[k] >= '0' && l[k] <= '9') digit = true;
      }
      Check(digit);
      Check(Terminated(r.model));
      Check(r.serial >= 0 && r.serial <= 9999999);
      Check(std::isfinite(r.value) && std::abs(r.value) < 1e8);
      Check(decimals >= 0 && decimals <= 7);
    } else {
      Check(decimals == before);
    }
    // Cleared after each complete line, so the next line starts empty.
    line.clear();
  }
  // The decoder on the whole input as one line, whatever its length.
  pt_protocol::PtReading r;
  // The status is ignored and only the model terminator is checked; unlike the assembled lines,
  // this input is not limited to kLineBufferSize.
  pt_protocol::DecodeLine({data, size}, r, decimals);
  Check(Terminated(r.model));
}

namespace {

// What every weighing of a text family must be: a finite value in grams
// with a step the number routines can count in.
void CheckGrams(double grams, std::int32_t decimals) {
  Check(std::isfinite(grams));
  Check(decimals >= 0 && decimals <= text_line::kMaxGramDecimals);
  Check(std::abs(grams) < 1e16);
  // 0 == -0.0 is true, so only signbit can reject a negative zero.
  Check(!(grams == 0 && std::signbit(grams)));
}

// Cuts the stream into lines as the drivers do, and hands each one over.
template <class F>
void EachLine(const std::uint8_t* data, std::size_t size, F f) {
  text_line::LineAssembler a;
  for (std::size_t i = 0; i < size; ++i) {
    // Only Result::Line hands a line over; every other result is skipped.
    if (a.push(data[i]) != text_line::LineAssembler::Result::Line) continue;
    const std::string& line = a.line();
    Check(!line.empty() && line.size() <= text_line::kMaxLine);
    Check(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    f(line);
  }
}

}  // namespace

void MtSicsLines(const std::uint8_t* data, std::size_t size) {
  EachLine(data, size, [](const std::string& line) {
    for (const std::string& field : mt_sics::Fields(line)) Check(field.size() <= line.size());
    const mt_sics::GeneralError error = mt_sics::GeneralErrorOf(line);
    if (const std::optional<mt_sics::Weight> w = mt_sics::DecodeWeight(line)) {
      Check(error == mt_sics::GeneralError::None);
      // Only a reading with no condition carries grams; any other condition must report 0 grams.
      if (w->condition == ReadingCondition::None) {
        CheckGrams(w->grams, w->decimals);
        Check(text_line::GramExponent(w->unit).has_value());
      } else {
        Check(w->grams == 0);
      }
      // An error code other than -1 is allowed only with BalanceError.
      if (w->condition != ReadingCondition::BalanceError) Check(w->errorCode == -1);
    }
    if (const std::optional<mt_sics::SerialReply> s = mt_sics::DecodeSerial(line)) {
      Check(s->available == !s->serial.empty());
      Check(text_line::SerialNumberOf(s->serial) >= 0);
    }
    if (const std::optional<mt_sics::BalanceData> d = mt_sics::DecodeBalanceData(line)) {
      Check(d->type.size() <= line.size());
      Check(std::isfinite(d->capacityGrams) && d->capacityGrams >= 0);
      if (d->capacityGrams > 0) Check(!d->capacity.empty());
    }
  });
}

void SbiLines(const std::uint8_t* data, std::size_t size) {
  // Starts as "g" and takes the unit of each stable weighing through the captured reference, so
  // later lines decode with the latest stable unit.
  std::string unit = "g";
  EachLine(data, size, [&](const std::string& line) {
    const sbi::Line l = sbi::DecodeLine(line, unit);
    // E.g. a 14- or 20-character line must decode with fixedWidth set, and a 15-character one
    // without it.
    Check(l.fixedWidth == (line.size() == 14 || line.size() == 20));
    switch (l.kind) {
      case sbi::LineKind::Weighing:
        Check(l.condition == ReadingCondition::None || l.condition == ReadingCondition::NotGrams);
        Check(l.stable == !l.unit.empty());
        if (l.condition == ReadingCondition::None) CheckGrams(l.grams, l.decimals);
        // At most 8 digits: the value's field has 8 places.
        Check(std::count_if(l.value.begin(), l.value.end(),
                            [](char c) { return c >= '0' && c <= '9'; }) <= 8);
        if (l.stable) unit = l.unit;
        break;
      case sbi::LineKind::Condition:
        Check(l.condition == ReadingCondition::Overload ||
              l.condition == ReadingCondition::Underload ||
              l.condition == ReadingCondition::BalanceError ||
              l.condition == ReadingCondition::Adjusting);
        break;
      case sbi::LineKind::Other:
        Check(l.condition == ReadingCondition::None);
        break;
    }
    if (l.condition != ReadingCondition::BalanceError) Check(l.errorCode == -1);
    Check(sbi::IdentityText(line).size() <= line.size());
    Check(sbi::SerialText(line).size() <= line.size());
  });
}

void ParmrkStream(const std::uint8_t* data, std::size_t size) {
  // The parameter byte and at least one raw byte are needed.
  if (size < 2) return;
  // The first byte picks the room of every read (1..8) and the most raw
  // bytes the tty hands over at once (1..32); the rest is the raw stream.
  const int room = (data[0] & 0x07) + 1;
  // Worked example: data[0] = 0x2B gives room (0x2B & 7) + 1 = 4 and chunk ((0x2B >> 3) & 0x1F) +
  // 1 = 6.
  const std::size_t chunk = ((data[0] >> 3) & 0x1F) + 1;
  const std::uint8_t* raw = data + 1;
  const std::size_t rawSize = size - 1;

  // The reference decode: all raw bytes fed at once and drained in one take; the chunked run must
  // reproduce its output and error count.
  ParmrkDecoder whole;
  std::uint32_t wholeErrors = 0;
  whole.feed(raw, static_cast<int>(rawSize), wholeErrors);
  std::vector<std::uint8_t> expected(static_cast<std::size_t>(whole.available()));
  Check(whole.take(expected.data(), static_cast<int>(expected.size())) ==
        static_cast<int>(expected.size()));
  // Every decoded byte stands for at least one raw byte.
  Check(expected.size() <= rawSize);

  ParmrkDecoder d;
  std::uint32_t errors = 0;
  std::vector<std::uint8_t> got;
  std::size_t at = 0;
  // Drains before feeding. A take that returns bytes loops again, and only an empty take feeds the
  // next chunk; the loop ends on an empty take once all raw bytes are fed.
  for (;;) {
    // Exactly `room` bytes: a write past them is caught by the sanitizer.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(room));
    const int n = d.take(buffer.data(), room);
    Check(n >= 0 && n <= room);
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    if (n > 0) continue;
    if (at == rawSize) break;
    // The last chunk may be shorter; e.g. 10 raw bytes with chunk 4 are fed as 4, 4, 2.
    const std::size_t step = std::min(chunk, rawSize - at);
    d.feed(raw + at, static_cast<int>(step), errors);
    at += step;
  }
  Check(got == expected);
  // The error count after all chunks must equal the count from the single feed.
  Check(errors == wholeErrors);
}

void ModelLookup(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both start at -7, so a failed lookup can be checked to leave them untouched.
  std::int32_t clearance = -7, capacity = -7;
  if (LookupModel(text, clearance, capacity, 2)) {
    Check(clearance == 100);
    Check(capacity >= 0);
  } else {
    Check(clearance == -7 && capacity == -7);
  }
  // The same through the fixed model buffer.
  ModelText model{};
  // Long input is cut to the buffer and short input leaves trailing zeros; the result is not
  // checked, only that the lookup runs.
  std::memcpy(model.data(), data, std::min(size, model.size()));
  LookupModel(model, clearance, capacity, 2);
}

void MassTextCounts(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // liveDecimals runs from -1 (no reading yet) to 6 on either protocol.
  const int decimals = (data[0] & 0x07) - 1;
  // E.g. data[0] = 0x0A gives decimals 2 - 1 = 1, and bit 3 is set, so extra is 0.
  const int extra = (data[0] & 0x08) ? 0 : 2;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const MassText m(decimals, nullptr);
  // ConversionError is an accepted rejection of the text; any other exception escapes and fails
  // the run.
  try {
    m.GetLong(text, extra);
  } catch (const ConversionError&) {
  }
}

}  // namespace librato::fuzz
