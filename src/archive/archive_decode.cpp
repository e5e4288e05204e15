// The hashed encodings read back (the inverses of HeaderBytes and
// EntryBytes in archive_chain.cpp): a copy of the archive that keeps the
// bytes it received, as the laboratory's server does, gives back the run the
// program recorded. Strict: anything the encoder would not have written
// reads as nothing, so a decoded value always encodes to the bytes it came
// from.
#include <bit>
#include <climits>
#include <cstdint>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"

namespace librato::archive {

namespace {

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : in_(bytes) {}

  bool u8(std::uint8_t& v) {
    if (!need(1)) return false;
    v = static_cast<std::uint8_t>(in_[pos_++]);
    return true;
  }
  bool i64(std::int64_t& v) {
    if (!need(8)) return false;
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
      u |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
    pos_ += 8;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  // An int field as the encoder widened it.
  bool i32(int& v) {
    std::int64_t w = 0;
    if (!i64(w) || w < INT_MIN || w > INT_MAX) return fail();
    v = static_cast<int>(w);
    return true;
  }
  bool f64(double& v) {
    std::int64_t w = 0;
    if (!i64(w)) return false;
    v = std::bit_cast<double>(static_cast<std::uint64_t>(w));
    return true;
  }
  bool text(std::string& s) {
    std::int64_t n = 0;
    if (!i64(n) || n < 0 || static_cast<std::uint64_t>(n) > in_.size() - pos_) return fail();
    s.assign(in_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool flag(bool& b) {
    std::uint8_t v = 0;
    if (!u8(v) || v > 1) return fail();
    b = v == 1;
    return true;
  }
  // A count of items that each take at least `itemBytes`: a count the rest
  // cannot hold is refused before anything is reserved for it.
  bool count(std::int64_t& n, std::size_t itemBytes) {
    if (!i64(n) || n < 0 || static_cast<std::uint64_t>(n) > (in_.size() - pos_) / itemBytes)
      return fail();
    return true;
  }
  bool pairs(std::vector<std::pair<std::string, std::string>>& out, std::int64_t n) {
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      std::string name, value;
      if (!text(name) || !text(value)) return false;
      out.emplace_back(std::move(name), std::move(value));
    }
    return true;
  }
  bool atEnd() const { return ok_ && pos_ == in_.size(); }
  bool more() const { return ok_ && pos_ < in_.size(); }

 private:
  bool need(std::size_t n) {
    if (!ok_ || in_.size() - pos_ < n) return fail();
    return true;
  }
  bool fail() {
    ok_ = false;
    return false;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

bool ReadingOf(Decoder& d, ReadingRecord& r) {
  if (!d.i32(r.row) || !d.f64(r.handover) || !d.f64(r.value) || !d.i32(r.decimals) ||
      !d.flag(r.stable) || !d.flag(r.invalid) || !d.i32(r.aCount) || !d.i32(r.bCount) ||
      !d.text(r.label) || !d.i32(r.number))
    return false;
  for (std::string& c : r.cells)
    if (!d.text(c)) return false;
  return true;
}

bool ComputationOf(Decoder& d, ComputationRecord& c) {
  std::int64_t kind = 0, n = 0;
  if (!d.i64(kind) || (kind != static_cast<std::int64_t>(ComputationKind::CalcMultiple) &&
                       kind != static_cast<std::int64_t>(ComputationKind::Calc)))
    return false;
  c.kind = static_cast<ComputationKind>(kind);
  // A changed cell takes at least its row, its column and its text's length.
  if (!d.i32(c.decimals) || !d.i32(c.lAp) || !d.f64(c.lastAWeight) || !d.i32(c.aCount) ||
      !d.i32(c.bCount) || !d.count(n, 24))
    return false;
  c.changed.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    CellText t;
    if (!d.i32(t.row) || !d.i32(t.col) || !d.text(t.text)) return false;
    c.changed.push_back(std::move(t));
  }
  return d.flag(c.skoVisible) && d.text(c.skoCaption) && d.text(c.error);
}

}  // namespace

std::optional<RunHeader> HeaderOfBytes(std::string_view bytes) {
  Decoder d(bytes);
  RunHeader h;
  std::string tag;
  if (!d.text(tag)) return std::nullopt;
  if (tag == "librato-run-2") {
    h.format = 2;
    if (!d.text(h.uuid) || !d.text(h.workstation) || !d.flag(h.simulated)) return std::nullopt;
  } else if (tag == "librato-run-1") {
    h.format = 1;
  } else {
    return std::nullopt;
  }
  std::int64_t n = 0;
  if (!d.text(h.programVersion) || !d.f64(h.started) || !d.text(h.startedIso) || !d.count(n, 16) ||
      !d.pairs(h.inputs, n) || !d.count(n, 8))
    return std::nullopt;
  h.weightNumbers.resize(static_cast<std::size_t>(n));
  for (std::string& w : h.weightNumbers)
    if (!d.text(w)) return std::nullopt;
  if (!d.count(n, 1)) return std::nullopt;
  h.plan.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint8_t step = 0;
    if (!d.u8(step) || step > static_cast<std::uint8_t>(ProcedureStep::Finish)) return std::nullopt;
    h.plan.push_back(static_cast<ProcedureStep>(step));
  }
  if (!d.atEnd()) return std::nullopt;
  h.params = ParamsOf(h.inputs);
  return h;
}

std::optional<Entry> EntryOfBytes(std::string_view bytes) {
  Decoder d(bytes);
  Entry e;
  std::uint8_t kind = 0;
  if (!d.u8(kind) || kind < static_cast<std::uint8_t>(EntryKind::Reading) ||
      kind > static_cast<std::uint8_t>(EntryKind::Certificate))
    return std::nullopt;
  e.kind = static_cast<EntryKind>(kind);
  if (!d.i64(e.seq) || !d.f64(e.at) || !d.text(e.atIso)) return std::nullopt;
  std::int64_t n = 0;
  bool ok = true;
  switch (e.kind) {
    case EntryKind::Reading:
      ok = ReadingOf(d, e.reading);
      break;
    case EntryKind::Computation:
      ok = ComputationOf(d, e.computation);
      break;
    case EntryKind::Balance:
      ok = d.i32(e.balance.protocol) && d.text(e.balance.model) && d.i64(e.balance.serial) &&
           d.i32(e.balance.capacity) && d.i32(e.balance.decimals);
      // What the balance said of itself follows only when it said anything.
      if (ok && d.more()) ok = d.count(n, 16) && n > 0 && d.pairs(e.inputs, n);
      break;
    case EntryKind::Spans:
      ok = d.f64(e.spans.placeMax) && d.f64(e.spans.placeMin) && d.f64(e.spans.removeMax) &&
           d.f64(e.spans.removeMin);
      break;
    case EntryKind::ProtocolSaved:
      ok = d.text(e.path) && d.text(e.sha256);
      // The texts it was built from follow only when there were any: an
      // empty list is never written.
      if (ok && d.more()) ok = d.count(n, 16) && n > 0 && d.pairs(e.inputs, n);
      break;
    case EntryKind::Printed:
    case EntryKind::TableCleared:
      break;
    case EntryKind::End: {
      std::string word;
      ok = d.text(word);
      const std::optional<Outcome> o = ok ? OutcomeOfWord(word) : std::nullopt;
      ok = o.has_value();
      if (ok) e.outcome = *o;
      // The moment of marking follows only on an interrupted run's end.
      if (ok && d.more()) ok = d.text(e.marked) && !e.marked.empty();
      break;
    }
    case EntryKind::Gap:
      ok = d.i64(e.count) && d.text(e.note);
      break;
    case EntryKind::Evaluation:
    case EntryKind::RegisterData:
    case EntryKind::Exported:
    case EntryKind::RegisterAnswer:
    case EntryKind::Certificate:
      ok = d.text(e.path) && d.text(e.sha256) && d.count(n, 16) && d.pairs(e.inputs, n);
      break;
  }
  if (!ok || !d.atEnd()) return std::nullopt;
  return e;
}

}  // namespace librato::archive
