// The hashed encodings read back: every entry kind (with and without its
// optional trailing fields) and both header forms come back field for field
// as they were made, and bytes the encoder would never write read as
// nothing. The malformed bytes are built here from the encoding's rules
// (little-endian 64-bit fields, texts with their length first), not from
// the encoder.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive_walker.h"

namespace librato::archive {
namespace {

// Compares every field the encoding carries. The time is compared by its bit pattern, so a double
// that reads back as a different value of equal comparison, such as -0.0 for 0.0, still fails. The
// hash is expected at its default because the decoder gets it from no byte.
void ExpectSame(const Entry& got, const Entry& want) {
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.seq, want.seq);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.at), std::bit_cast<std::uint64_t>(want.at));
  EXPECT_EQ(got.atIso, want.atIso);
  const ReadingRecord &g = got.reading, &w = want.reading;
  EXPECT_EQ(g.row, w.row);
  EXPECT_EQ(g.handover, w.handover);
  EXPECT_EQ(g.value, w.value);
  EXPECT_EQ(g.decimals, w.decimals);
  EXPECT_EQ(g.stable, w.stable);
  EXPECT_EQ(g.invalid, w.invalid);
  EXPECT_EQ(g.aCount, w.aCount);
  EXPECT_EQ(g.bCount, w.bCount);
  EXPECT_EQ(g.label, w.label);
  EXPECT_EQ(g.number, w.number);
  EXPECT_EQ(g.cells, w.cells);
  const ComputationRecord &gc = got.computation, &wc = want.computation;
  EXPECT_EQ(gc.kind, wc.kind);
  EXPECT_EQ(gc.decimals, wc.decimals);
  EXPECT_EQ(gc.lAp, wc.lAp);
  EXPECT_EQ(gc.lastAWeight, wc.lastAWeight);
  EXPECT_EQ(gc.aCount, wc.aCount);
  EXPECT_EQ(gc.bCount, wc.bCount);
  EXPECT_EQ(gc.changed, wc.changed);
  EXPECT_EQ(gc.skoVisible, wc.skoVisible);
  EXPECT_EQ(gc.skoCaption, wc.skoCaption);
  EXPECT_EQ(gc.error, wc.error);
  EXPECT_EQ(got.balance, want.balance);
  EXPECT_EQ(got.spans, want.spans);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(got.sha256, want.sha256);
  EXPECT_EQ(got.inputs, want.inputs);
  EXPECT_EQ(got.outcome, want.outcome);
  EXPECT_EQ(got.marked, want.marked);
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.note, want.note);
  EXPECT_EQ(got.hash, Hash{}) << "the hash is no part of the bytes";
}

// Fills only the lead that every kind shares: kind, sequence number, a time with many fraction
// digits and its ISO text. Every other field stays default, so each case sets only what its own
// kind writes.
Entry Base(EntryKind kind, std::int64_t seq) {
  Entry e;
  e.kind = kind;
  e.seq = seq;
  e.at = 45415.4375123;
  e.atIso = "2024-05-03T10:30:00.063+03:00";
  return e;
}

struct Case {
  const char* name;
  Entry entry;
};

// Gives each entry kind at least once. The kinds with optional trailing fields (a balance's said
// pairs, a saved protocol's inputs, an interrupted end's mark) appear both with and without them,
// so both encodings are read back.
std::vector<Case> EveryKind() {
  std::vector<Case> cases;
  {
    Entry e = Base(EntryKind::Reading, 7);
    ReadingRecord& r = e.reading;
    r.row = 3;
    r.handover = 45415.4375123;
    r.value = 100.00123;
    r.decimals = 4;
    r.stable = false;
    r.invalid = true;
    r.aCount = 2;
    r.bCount = 1;
    r.label = "A";
    r.number = 2;
    r.cells = {"3", "10:30:00", "A", "Э-17", "100,00123", "", "", "", ""};
    cases.push_back({"reading", e});
  }
  {
    Entry e = Base(EntryKind::Computation, 8);
    ComputationRecord& c = e.computation;
    c.kind = ComputationKind::CalcMultiple;
    c.decimals = 5;
    c.lAp = 1;
    c.lastAWeight = 99.99987;
    c.aCount = 2;
    c.bCount = 1;
    c.changed = {{5, 2, "0,00012"}, {7, 2, "100,00013"}, {8, 2, "−0,13 мг"}};
    c.skoVisible = true;
    c.skoCaption = "СКО = 0,02 мг";
    cases.push_back({"computation", e});
  }
  {
    Entry e = Base(EntryKind::Computation, 9);
    e.computation.kind = ComputationKind::Calc;
    // A computation that stopped on an error has an empty list of changed cells; only the error
    // text is set.
    e.computation.error = "'1,2,3' is not a valid floating point value";
    cases.push_back({"computation stopped by an error, no cells", e});
  }
  {
    Entry e = Base(EntryKind::Balance, 1);
    e.balance = {2, "CCE 1000\xC0", 1234567890123, 1000, 4};
    cases.push_back({"balance", e});
  }
  {
    Entry e = Base(EntryKind::Balance, 2);
    e.balance = {3, "WXS205SDU WXA-Bridge", 0, 220, 5};
    e.inputs = PairsOf(BalanceSaid{"mt-sics", "B207696838", "220.00900 g"});
    cases.push_back({"balance of a text family with what it said of itself", e});
  }
  {
    Entry e = Base(EntryKind::Spans, 10);
    e.spans = {0.0001, 0.00002, 0.0003, Spans::kUnset};
    cases.push_back({"spans", e});
  }
  {
    Entry e = Base(EntryKind::ProtocolSaved, 11);
    e.path = "/home/lab/Протокол П-101 03.05.2024.docx";
    e.sha256 = std::string(64, 'a');
    // The last pair is two empty texts, which are written as a zero length and nothing after it,
    // and must still come back as a pair.
    e.inputs = {{"Customer", "ООО «Весы»"}, {"decimals", "4"}, {"", ""}};
    cases.push_back({"protocol saved with what it was built from", e});
  }
  {
    Entry e = Base(EntryKind::ProtocolSaved, 12);
    e.path = "p.docx";
    cases.push_back({"protocol saved, written before the inputs were kept", e});
  }
  cases.push_back({"printed", Base(EntryKind::Printed, 13)});
  cases.push_back({"table cleared", Base(EntryKind::TableCleared, 14)});
  {
    Entry e = Base(EntryKind::End, 15);
    e.outcome = Outcome::Finished;
    cases.push_back({"end", e});
  }
  {
    Entry e = Base(EntryKind::End, 16);
    e.outcome = Outcome::Interrupted;
    e.marked = "2024-05-04T08:00:00.000+03:00";
    cases.push_back({"end of an interrupted run with the moment it was marked", e});
  }
  {
    Entry e = Base(EntryKind::Gap, 17);
    e.count = 3;
    e.note = "disk full";
    cases.push_back({"gap", e});
  }
  // The sequence number 18 plus the enum value gives each annex its own number. Only Exported and
  // Certificate are given a path and hash here.
  const EntryKind annexes[] = {EntryKind::Evaluation, EntryKind::RegisterData, EntryKind::Exported,
                               EntryKind::RegisterAnswer, EntryKind::Certificate};
  for (EntryKind k : annexes) {
    Entry e = Base(k, 18 + static_cast<int>(k));
    e.inputs = {{"verdict.1", "соответствует"}, {"U.1", "0,016"}};
    if (k == EntryKind::Exported || k == EntryKind::Certificate) {
      e.path = "/srv/export/batch-1.xml";
      e.sha256 = std::string(64, '0');
    }
    cases.push_back({EntryKindWord(k), e});
  }
  {
    Entry e = Base(EntryKind::Evaluation, 30);
    cases.push_back({"an annex without pairs", e});
  }
  return cases;
}

// Beyond field equality, encoding the decoded entry must give the same bytes, so no field is
// normalised on the way in or out.
TEST(EntryBytes, EveryKindReadsBackAsItWasMade) {
  for (const Case& c : EveryKind()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = EntryBytes(c.entry);
    const std::optional<Entry> back = EntryOfBytes(bytes);
    ASSERT_TRUE(back);
    ExpectSame(*back, c.entry);
    EXPECT_EQ(EntryBytes(*back), bytes);
    // Every shorter piece is cut off somewhere and reads as nothing, but
    // one: an entry whose last fields are written only when there are any
    // (a saved protocol's texts, the mark of an interrupted end) cut just
    // before them is that entry without them. The hash tells the two apart.
    Entry shortForm = c.entry;
    // The form written when the optional tail is absent: inputs and mark cleared, all else kept.
    shortForm.inputs.clear();
    shortForm.marked.clear();
    // Only a protocol or balance entry with pairs, or an end entry with a mark, has a shorter
    // valid form. For the others, no prefix may decode.
    const bool optional =
        ((c.entry.kind == EntryKind::ProtocolSaved || c.entry.kind == EntryKind::Balance) &&
         !c.entry.inputs.empty()) ||
        (c.entry.kind == EntryKind::End && !c.entry.marked.empty());
    const std::string shortBytes = EntryBytes(shortForm);
    // Every strict prefix is tried. For example, a saved protocol with three pairs is its short
    // bytes followed by a count of 3 and six texts. Cutting exactly at the short bytes' length
    // gives a valid entry without pairs, and cutting anywhere else gives nothing.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const std::optional<Entry> cut = EntryOfBytes(bytes.substr(0, n));
      if (optional && n == shortBytes.size()) {
        ASSERT_TRUE(cut);
        ExpectSame(*cut, shortForm);
      } else {
        ASSERT_FALSE(cut) << "cut at " << n;
      }
    }
    EXPECT_FALSE(EntryOfBytes(bytes + '\0')) << "a byte left over";
  }
}

// The encoding's fields, written here from its rules.
std::string I64(std::int64_t v) {
  std::string s;
  // Little-endian: byte i holds bits 8i to 8i+7. For example, I64(258) is 02 01 followed by six
  // zero bytes.
  for (int i = 0; i < 8; ++i)
    s += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
  return s;
}
// The length as an 8-byte field, then the raw bytes, so Text("t") is 9 bytes and Text("") is 8
// zero bytes.
std::string Text(const std::string& t) { return I64(static_cast<std::int64_t>(t.size())) + t; }
std::string F64(double d) {
  return I64(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(d)));
}
// One kind byte, the sequence number, the time and the ISO text "t": 1 + 8 + 8 + 9 = 26 bytes in
// front of every kind's own fields.
std::string Lead(std::uint8_t kind, std::int64_t seq) {
  return std::string(1, static_cast<char>(kind)) + I64(seq) + F64(45415.5) + Text("t");
}

TEST(EntryBytes, WhatTheEncoderNeverWritesReadsAsNothing) {
  const std::string end = Lead(8, 3) + Text("finished");
  ASSERT_TRUE(EntryOfBytes(end));
  EXPECT_EQ(EntryOfBytes(end)->outcome, Outcome::Finished);
  const std::string printed = Lead(6, 2);
  ASSERT_TRUE(EntryOfBytes(printed));
  // A saved protocol with a path and a hash text and no count of inputs after them: the short
  // form.
  const std::string saved = Lead(5, 4) + Text("p") + Text("h");
  ASSERT_TRUE(EntryOfBytes(saved));
  // A balance entry as every archive before the text families wrote it.
  const std::string balance =
      Lead(3, 1) + I64(2) + Text("PT300 ") + I64(10452) + I64(3000) + I64(3);
  ASSERT_TRUE(EntryOfBytes(balance));
  EXPECT_EQ(EntryOfBytes(balance)->balance, (BalanceInfo{2, "PT300 ", 10452, 3000, 3}));
  EXPECT_TRUE(EntryOfBytes(balance)->inputs.empty());
  EXPECT_EQ(EntryBytes(*EntryOfBytes(balance)), balance);
  // Row, handover, value, decimals, the stable and invalid flags as single bytes, the two counts,
  // label, number, then nine cell texts, the same number of cells as the reading case above.
  const std::string reading = Lead(1, 1) + I64(1) + F64(1) + F64(2) + I64(3) + '\1' + '\0' +
                              I64(1) + I64(0) + Text("A") + I64(1) + Text("1") + Text("") +
                              Text("") + Text("") + Text("") + Text("") + Text("") + Text("") +
                              Text("");
  ASSERT_TRUE(EntryOfBytes(reading));
  EXPECT_EQ(EntryOfBytes(reading)->reading.cells[0], "1");

  struct Bad {
    const char* why;
    std::string bytes;
  };
  std::string badFlag = reading;
  // The stable flag comes after the 26-byte lead and four 8-byte fields (row, handover, value,
  // decimals): 26 + 32 = 58, which the expression spells out field by field.
  badFlag[1 + 8 + 8 + 9 + 8 + 8 + 8 + 8] = '\2';  // "stable" is 0 or 1
  // Each case breaks one rule of the encoding: a kind byte outside the kinds, a flag other than 0
  // or 1, an unknown outcome word, an optional tail that is present but empty, a length or count
  // larger than the remaining bytes or below zero, a row that does not fit an int, or bytes left
  // over. The row case keeps the valid reading's bytes after the row field and swaps only the 8
  // bytes of the row.
  const Bad bad[] = {
      {"kind 0", Lead(0, 1)},
      {"kind 14", Lead(14, 1)},
      {"a flag that is neither 0 nor 1", badFlag},
      {"an outcome word of no outcome", Lead(8, 3) + Text("done")},
      {"an empty mark after an end (never written)", end + Text("")},
      {"a count of zero built-from texts (never written)", saved + I64(0)},
      {"a count of texts the bytes cannot hold", saved + I64(1LL << 40)},
      {"a count of zero said pairs after a balance (never written)", balance + I64(0)},
      {"a said pair cut short after a balance", balance + I64(1) + Text("BalanceFamily")},
      {"a text longer than the bytes", Lead(9, 2) + I64(1) + I64(1LL << 50) + "x"},
      {"a negative text length", Lead(9, 2) + I64(1) + I64(-1)},
      {"a computation of no kind", Lead(2, 2) + I64(3)},
      {"a row beyond an int", Lead(1, 1) + I64(1LL << 33) + reading.substr(Lead(1, 1).size() + 8)},
      {"bytes after a printed entry", printed + "x"},
  };
  for (const Bad& b : bad) EXPECT_FALSE(EntryOfBytes(b.bytes)) << b.why;
}

// One header is encoded in both forms. Format 1 carries no uuid or workstation and reads back as
// not simulated, while the remaining fields, the bytes and the header hash match the format 2
// original.
TEST(HeaderBytes, BothFormsReadBackAsTheyWereMade) {
  RunHeader h;
  h.format = 2;
  h.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  h.workstation = "bench-pc-3";
  h.simulated = true;
  h.programVersion = kProgramVersion;
  h.started = 45415.4375;
  h.startedIso = "2024-05-03T10:30:00.000+03:00";
  h.params = testing::SampleParams(3, false, true, true, 2);
  // The header keeps the parameters' inputs plus one more pair, and the parameters are read back
  // from those inputs.
  h.inputs = InputsOf(h.params);
  h.inputs.emplace_back("eTotLoad", "3");
  // The empty middle number must keep its place, so weight numbers are matched by position.
  h.weightNumbers = {"Г-1", "", "Г-3"};
  h.plan = {ProcedureStep::WaitForReading, ProcedureStep::ReadInitWeight,
            ProcedureStep::WaitForTare,    ProcedureStep::WaitForClear,
            ProcedureStep::WaitForA,       ProcedureStep::WaitForB,
            ProcedureStep::Finish};
  for (int format : {2, 1}) {
    SCOPED_TRACE("format " + std::to_string(format));
    h.format = format;
    const std::string bytes = HeaderBytes(h);
    const std::optional<RunHeader> back = HeaderOfBytes(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format, format);
    EXPECT_EQ(back->uuid, format == 2 ? h.uuid : "");
    EXPECT_EQ(back->workstation, format == 2 ? h.workstation : "");
    EXPECT_EQ(back->simulated, format == 2);
    EXPECT_EQ(back->programVersion, h.programVersion);
    EXPECT_EQ(back->started, h.started);
    EXPECT_EQ(back->startedIso, h.startedIso);
    EXPECT_EQ(back->inputs, h.inputs);
    EXPECT_EQ(back->weightNumbers, h.weightNumbers);
    EXPECT_EQ(back->plan, h.plan);
    // The parameters are the inputs read.
    EXPECT_EQ(back->params.ProtocolNumber, "П-101");
    EXPECT_EQ(back->params.WeightCount, 3);
    EXPECT_EQ(back->params.RealMass, 100.00012);
    EXPECT_EQ(HeaderBytes(*back), bytes);
    // The hash of the decoded header equals the original's even for format 1, where uuid,
    // workstation and the simulated flag were not written, so the hash does not depend on them.
    EXPECT_EQ(HeaderHash(*back), HeaderHash(h));
    // Unlike entries, a header has no optional tail, so every strict prefix must be refused.
    for (std::size_t n = 0; n < bytes.size(); ++n)
      ASSERT_FALSE(HeaderOfBytes(bytes.substr(0, n))) << "cut at " << n;
    EXPECT_FALSE(HeaderOfBytes(bytes + "x"));
    std::string badStep = bytes;
    badStep.back() = '\x07';  // the last plan step: beyond Finish
    EXPECT_FALSE(HeaderOfBytes(badStep));
  }
  // Two texts alone, the first of them "librato-run-3", are refused as a header.
  EXPECT_FALSE(HeaderOfBytes(Text("librato-run-3") + Text("x")));
}

}  // namespace
}  // namespace librato::archive
