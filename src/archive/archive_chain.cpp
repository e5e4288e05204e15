/*
 * Builds the hashed byte encodings of runs and journal entries and the SHA-256 chain over them.
 * Encoder writes fixed-width little-endian integers, doubles by bit pattern, and length-prefixed
 * texts, and HeaderBytes and EntryBytes lay out fields in a fixed order per format or kind.
 * EntryHash and LedgerHash digest the previous hash followed by the new bytes, and SealAfter
 * numbers and links a batch onto the current head. The file also makes random UUIDs and hex
 * SHA-256 of strings and files.
 */
#include "archive/archive_chain.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>

namespace librato::archive {

namespace {

// Length-prefixed, little-endian fields: no two different contents encode
// alike.
class Encoder {
 public:
  void u8(std::uint8_t v) { out_ += static_cast<char>(v); }
  void i64(std::int64_t v) {
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>((u >> (8 * i)) & 0xFF);
  }
  // The double's exact bit pattern, so -0.0, NaN payloads and every value hash distinctly and read
  // back unchanged.
  void f64(double v) { i64(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v))); }
  void text(std::string_view s) {
    // Length first: ("ab","c") and ("a","bc") encode differently.
    i64(static_cast<std::int64_t>(s.size()));
    out_.append(s);
  }
  void flag(bool b) { u8(b ? 1 : 0); }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// SHA-256 of a followed by b, without building the concatenation; HeaderHash passes an empty a.
Hash Digest(std::string_view a, std::string_view b) {
  Hash h{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
      EVP_DigestUpdate(ctx, b.data(), b.size()) == 1)
    EVP_DigestFinal_ex(ctx, h.data(), &len);
  EVP_MD_CTX_free(ctx);
  return h;
}

void Put(Encoder& e, const BalanceInfo& b) {
  e.i64(b.protocol);
  e.text(b.model);
  e.i64(b.serial);
  e.i64(b.capacity);
  e.i64(b.decimals);
}

}  // namespace

std::string HeaderBytes(const RunHeader& h) {
  Encoder e;
  // The format tag comes first and decides which fields follow; format 1 has no uuid, workstation
  // or simulated flag.
  if (h.format >= 2) {
    e.text("librato-run-2");
    e.text(h.uuid);
    e.text(h.workstation);
    e.flag(h.simulated);
  } else {
    e.text("librato-run-1");
  }
  e.text(h.programVersion);
  e.f64(h.started);
  e.text(h.startedIso);
  e.i64(static_cast<std::int64_t>(h.inputs.size()));
  for (const auto& [name, value] : h.inputs) {
    e.text(name);
    e.text(value);
  }
  e.i64(static_cast<std::int64_t>(h.weightNumbers.size()));
  for (const std::string& n : h.weightNumbers) e.text(n);
  e.i64(static_cast<std::int64_t>(h.plan.size()));
  // Each step as one byte; the decoder refuses values beyond ProcedureStep::Finish.
  for (ProcedureStep s : h.plan) e.u8(static_cast<std::uint8_t>(s));
  return e.bytes();
}

Hash HeaderHash(const RunHeader& h) { return Digest({}, HeaderBytes(h)); }

std::string EntryBytes(const Entry& x) {
  Encoder e;
  e.u8(static_cast<std::uint8_t>(x.kind));
  e.i64(x.seq);
  e.f64(x.at);
  e.text(x.atIso);
  switch (x.kind) {
    case EntryKind::Reading: {
      const ReadingRecord& r = x.reading;
      e.i64(r.row);
      e.f64(r.handover);
      e.f64(r.value);
      e.i64(r.decimals);
      e.flag(r.stable);
      e.flag(r.invalid);
      e.i64(r.aCount);
      e.i64(r.bCount);
      e.text(r.label);
      e.i64(r.number);
      // No count is written; the decoder reads back as many cells as a fresh ReadingRecord holds.
      for (const std::string& c : r.cells) e.text(c);
      break;
    }
    case EntryKind::Computation: {
      const ComputationRecord& c = x.computation;
      e.i64(static_cast<std::int64_t>(c.kind));
      e.i64(c.decimals);
      e.i64(c.lAp);
      e.f64(c.lastAWeight);
      e.i64(c.aCount);
      e.i64(c.bCount);
      // Counted, since the changed list can be empty; each cell is row, column, then text.
      e.i64(static_cast<std::int64_t>(c.changed.size()));
      for (const CellText& t : c.changed) {
        e.i64(t.row);
        e.i64(t.col);
        e.text(t.text);
      }
      e.flag(c.skoVisible);
      e.text(c.skoCaption);
      e.text(c.error);
      break;
    }
    case EntryKind::Balance:
      Put(e, x.balance);
      // What a balance of a text family said of itself, only when there is
      // any, so that balance entries written before stay as they were
      // hashed; the count before them keeps the encoding unambiguous.
      if (!x.inputs.empty()) {
        e.i64(static_cast<std::int64_t>(x.inputs.size()));
        for (const auto& [name, value] : x.inputs) {
          e.text(name);
          e.text(value);
        }
      }
      break;
    case EntryKind::Spans:
      e.f64(x.spans.placeMax);
      e.f64(x.spans.placeMin);
      e.f64(x.spans.removeMax);
      e.f64(x.spans.removeMin);
      break;
    case EntryKind::ProtocolSaved:
      e.text(x.path);
      e.text(x.sha256);
      // Only when kept, so that entries written before stay as they were
      // hashed; the count before them keeps the encoding unambiguous.
      if (!x.inputs.empty()) {
        e.i64(static_cast<std::int64_t>(x.inputs.size()));
        for (const auto& [name, value] : x.inputs) {
          e.text(name);
          e.text(value);
        }
      }
      break;
    case EntryKind::Printed:
    case EntryKind::TableCleared:
      break;
    case EntryKind::End:
      // The outcome as its word, not a number; the decoder maps it back with OutcomeOfWord.
      e.text(OutcomeWord(x.outcome));
      // Only on the end of an interrupted run, so that ends written before
      // stay as they were hashed.
      if (!x.marked.empty()) e.text(x.marked);
      break;
    case EntryKind::Gap:
      e.i64(x.count);
      e.text(x.note);
      break;
    case EntryKind::Evaluation:
    case EntryKind::RegisterData:
    case EntryKind::Exported:
    case EntryKind::RegisterAnswer:
    case EntryKind::Certificate:
      e.text(x.path);
      e.text(x.sha256);
      // Here the count is always written, even zero, unlike Balance and ProtocolSaved.
      e.i64(static_cast<std::int64_t>(x.inputs.size()));
      for (const auto& [name, value] : x.inputs) {
        e.text(name);
        e.text(value);
      }
      break;
  }
  return e.bytes();
}

// Chaining: changing any earlier entry changes previous, and so this hash and every one after.
Hash EntryHash(const Hash& previous, const Entry& x) {
  return Digest(std::string_view(reinterpret_cast<const char*>(previous.data()), previous.size()),
                EntryBytes(x));
}

void SealAfter(std::vector<Entry>& entries, std::int64_t& seq, Hash& hash) {
  for (Entry& e : entries) {
    // Pre-increment: a head at seq 5 numbers the batch 6, 7, 8. The hash is taken after seq is set
    // because seq is part of the bytes.
    e.seq = ++seq;
    e.hash = EntryHash(hash, e);
    hash = e.hash;
  }
}

Hash LedgerHash(const Hash& previous, const LedgerRecord& r) {
  Encoder e;
  e.text("librato-ledger-1");
  e.i64(r.seq);
  e.u8(static_cast<std::uint8_t>(r.kind));
  e.i64(r.run);
  e.text(r.uuid);
  e.i64(r.runSeq);
  // The run's head hash enters as length-prefixed raw bytes, binding the ledger record to that
  // run's chain at runSeq.
  e.text(std::string_view(reinterpret_cast<const char*>(r.runHash.data()), r.runHash.size()));
  e.text(r.atIso);
  return Digest(std::string_view(reinterpret_cast<const char*>(previous.data()), previous.size()),
                e.bytes());
}

std::string NewUuid() {
  unsigned char b[16];
  // Falls back to std::random_device when OpenSSL cannot supply random bytes.
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device device;
    for (unsigned char& c : b) c = static_cast<unsigned char>(device());
  }
  // Stamps the version and variant bits, leaving 122 random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

std::string HexOf(const Hash& h) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (unsigned char c : h) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string Sha256Hex(std::string_view bytes) { return HexOf(Digest({}, bytes)); }

bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  char buf[65536];
  // Reads 64 KiB at a time; the last short read still reports its gcount before the loop ends.
  while (ok && in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0)
      ok = EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(in.gcount())) == 1;
  }
  Hash h{};
  unsigned int len = 0;
  // The stream must have reached end of file; a read error that stops early fails rather than
  // hashing part of the file.
  ok = ok && in.eof() && EVP_DigestFinal_ex(ctx, h.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    error = "cannot read " + path;
    return false;
  }
  hex = HexOf(h);
  return true;
}

}  // namespace librato::archive
