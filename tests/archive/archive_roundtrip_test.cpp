// A run recorded the way the program records it comes back from the archive
// exactly as the window held it: inputs, plan, rows, computed cells, lblSKO,
// spans, balance, events; and its text forms match the harness's.

#include <gtest/gtest.h>

#include <ctime>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/archive_time.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

// 2024-05-03 09:15:00 local, in days since 1899-12-30 (2024-01-01 is 45292).
constexpr DateTime kMay3 = 45292 + 31 + 29 + 31 + 30 + 2 + (9 * 3600 + 15 * 60) / 86400.0;

// A named recording setup. The name only labels failures through SCOPED_TRACE, so a failing
// variant can be told apart inside the single loop below.
struct Variant {
  const char* name;
  SessionParameters params;
  // Passed to the Walker as its decimals. Empty numbers means no weight numbers are given, and the
  // stored header must then hold an empty list too.
  int decimals;
  std::vector<std::string> numbers;
};

// Five setups; every one is recorded, reread through a second connection and compared field by
// field in EveryVariantComesBackAsTheWindowHeldIt.
std::vector<Variant> Variants() {
  std::vector<Variant> v;
  v.push_back({"group of three, dependent", SampleParams(3, true, true, true, 1, 3), 4, {}});
  v.push_back({"ABA individual, dependent, 2 cycles, numbers",
               SampleParams(2, false, true, true, 2),
               4,
               {"12", "13"}});
  // Set on the copy already in the vector, after the aggregate took SampleParams' result as
  // returned. This is the one variant with weight numbers and the one that marks them entered.
  v.back().params.NumbersEntered = true;
  v.push_back(
      {"ABBA individual, independent, 3 cycles", SampleParams(2, false, false, false, 3), 4, {}});
  v.push_back({"standard deviation of the balance, 10 weights",
               SampleParams(10, false, true, true, 1, 1, true),
               4,
               {}});
  v.push_back({"ABA, 5 decimals, group of one", SampleParams(2, true, true, false, 1, 1), 5, {}});
  return v;
}

// Row counts are asserted first so the cell loop never reads past the shorter table. An ASSERT
// here leaves only this helper, so the calling test carries on with its other checks.
void ExpectSameTable(const ResultsTable& got, const ResultsTable& want) {
  ASSERT_EQ(got.rowCount(), want.rowCount());
  for (int r = 0; r < want.rowCount(); ++r)
    for (int c = 0; c < ResultsTable::kColumns; ++c)
      EXPECT_EQ(got.cell(c, r), want.cell(c, r)) << "row " << r << " column " << c;
}

// Each variant gets its own TempDir and archive, so run ids and chains never mix between variants.
TEST(ArchiveRoundTrip, EveryVariantComesBackAsTheWindowHeldIt) {
  for (const Variant& v : Variants()) {
    SCOPED_TRACE(v.name);
    TempDir dir;
    auto store = OpenProgram(dir.file("a.sqlite3"));
    ASSERT_TRUE(store);
    RunRecorder rec(store.get());
    Walker w(rec, v.params, v.decimals, kMay3);
    w.weightNumbers = v.numbers;
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    // The walker keeps the status of every recorder call it made. A call that failed quietly
    // mid-run would otherwise only show up as a vaguer mismatch further down.
    for (const Status& s : w.statuses) ASSERT_TRUE(s.ok()) << s.detail;
    const RunId id = *rec.current();

    // Read back through a second connection, as the tool does.
    store.reset();
    // The program's store was released just above, so the load below reads only what reached the
    // file through a fresh Existing-mode connection.
    OpenOptions o;
    o.mode = OpenOptions::Mode::Existing;
    OpenResult again = OpenSqliteArchive(dir.file("a.sqlite3"), o);
    ASSERT_TRUE(again.store) << again.status.detail;
    StoredRun run;
    ASSERT_TRUE(again.store->loadRun(id, run).ok());

    EXPECT_EQ(run.header.programVersion, "Version 1.0.43C");
    EXPECT_EQ(InputsOf(run.header.params), InputsOf(w.params()));
    // ParamsOf puts the stored inputs that are not session parameters into extra. Exactly one is
    // expected: eTotLoad, the weight count as decimal text, e.g. "3" for the group of three.
    Inputs extra;
    ParamsOf(run.header.inputs, &extra);
    EXPECT_EQ(extra, (Inputs{{"eTotLoad", std::to_string(w.params().WeightCount)}}));
    EXPECT_EQ(run.header.weightNumbers, v.numbers);
    EXPECT_EQ(run.header.plan, w.plan());
    EXPECT_EQ(run.header.started, kMay3);

    // TableOf rebuilds the window's table, lblSKO caption and visibility, and counters from the
    // stored entries alone. Each piece is compared with what the walker showed.
    const StoredTable t = TableOf(run);
    ExpectSameTable(t.table, w.table);
    EXPECT_EQ(t.skoCaption, w.skoCaption);
    EXPECT_EQ(t.skoVisible, w.skoVisible);
    EXPECT_EQ(t.bCount, w.bCount);
    EXPECT_EQ(t.aCount, w.aCount);
    EXPECT_EQ(t.readingCount, w.readingCount);
    EXPECT_EQ(run.spans, w.spans);
    EXPECT_EQ(run.balance, w.balance);
    // One stored reading per placement the walker made.
    EXPECT_EQ(run.summary.readings, static_cast<int>(w.placements()));
    EXPECT_EQ(run.summary.outcome, Outcome::Finished);
    // The text form rebuilt from the archive must equal, byte for byte, the text the walker
    // produces for a finished run.
    EXPECT_EQ(ResultsText(run), w.resultsText("finished"));

    // On failure only the first problem is printed; an empty list prints nothing.
    const RunCheck check = VerifyRun(run);
    EXPECT_TRUE(check.ok()) << (check.problems.empty() ? "" : check.problems.front());
  }
}

// Same setup as the standard-deviation variant, checked alone so the caption gets its own failure
// message.
TEST(ArchiveRoundTrip, StandardDeviationRunCarriesTheCaption) {
  // The balance's standard deviation from the differences: the caption is
  // the one thing of the run that lives outside the table.
  TempDir dir;
  auto store = OpenProgram(dir.file("a.sqlite3"));
  RunRecorder rec(store.get());
  Walker w(rec, SampleParams(10, false, true, true, 1, 1, true), 4, kMay3);
  ASSERT_TRUE(w.begin().ok());
  w.run(w.sampleReadings());
  w.end(Outcome::Finished);
  // A caption that was never set would make both comparisons below pass on empty strings, so it
  // must exist first.
  ASSERT_FALSE(w.skoCaption.empty());
  StoredRun run;
  ASSERT_TRUE(store->loadRun(*rec.current(), run).ok());
  EXPECT_EQ(TableOf(run).skoCaption, w.skoCaption);
  // The caption travels in the text form as its own line, "# lblSKO: " plus the caption.
  EXPECT_NE(ResultsText(run).find("# lblSKO: " + w.skoCaption + "\n"), std::string::npos);
}

// Events recorded after End, and after the program reopens, must join the same run and its chain.
TEST(ArchiveRoundTrip, EventsAfterTheRunAndAcrossARestart) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  const std::string saved = dir.file("protocol.docx");
  // Known file content, so the hash stored with the save can be checked against a fixed value.
  WriteBytes(saved, "abc");
  RunId id = 0;
  {
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 4, kMay3);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Stopped).ok());
    ASSERT_TRUE(rec.protocolSaved(saved, kMay3 + 0.01).ok());
    ASSERT_TRUE(rec.printed(kMay3 + 0.02).ok());
    id = *rec.current();
  }
  {
    // The next start of the program: later events continue the same chain.
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    // A fresh recorder after a restart has no current run. attach binds it to the stored one, so
    // tableCleared lands in that run.
    ASSERT_TRUE(rec.attach(id, {}).ok());
    ASSERT_TRUE(rec.tableCleared(kMay3 + 0.03).ok());
  }
  auto store = OpenProgram(path);
  StoredRun run;
  ASSERT_TRUE(store->loadRun(id, run).ok());
  std::vector<EntryKind> tail;
  // The last four entries: End plus the three events. The run has at least these four, so end() -
  // 4 stays in range.
  for (auto it = run.entries.end() - 4; it != run.entries.end(); ++it) tail.push_back(it->kind);
  EXPECT_EQ(tail, (std::vector<EntryKind>{EntryKind::End, EntryKind::ProtocolSaved,
                                          EntryKind::Printed, EntryKind::TableCleared}));
  // Third from the end is the ProtocolSaved entry, by the order checked just above.
  const Entry& save = run.entries[run.entries.size() - 3];
  EXPECT_EQ(save.path, saved);
  // SHA-256 of "abc" (FIPS 180-2, appendix B.1).
  EXPECT_EQ(save.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Events after End leave the stored outcome as Stopped.
  EXPECT_EQ(run.summary.outcome, Outcome::Stopped);
  EXPECT_TRUE(VerifyRun(run).ok());
}

// A saved protocol keeps what it was built from: the texts as the controls
// held them at the save (here the customer was corrected after the run),
// the balance and the resolution; they come back as kept, and the chain
// covers them like the rest of the entry.
TEST(ArchiveRoundTrip, ASavedProtocolKeepsWhatItWasBuiltFrom) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  const std::string docx = dir.file("protocol.docx");
  WriteBytes(docx, "abc");
  // The inputs a save used differ from the run's own: a corrected customer and an empty
  // temperature. Both must come back as they were at the save.
  SavedProtocolInputs used;
  used.params = SampleParams(1, false, true, true, 1);
  used.params.Customer = "ООО «Весы и меры», исправлено";
  used.params.Temperature = "";
  used.balanceModel = "CCE 1000";
  used.balanceSerial = 4711;
  used.decimals = 5;
  used.templatePath = "/srv/лаборатория/Templates/ABA.dotx";
  used.templateSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  RunId id = 0;
  {
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 4, kMay3);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    // The third argument keeps the save's inputs with the ProtocolSaved entry.
    ASSERT_TRUE(rec.protocolSaved(docx, kMay3 + 0.01, InputsOf(used)).ok());
    id = *rec.current();
  }
  // Each call opens the archive anew, so edits made through RawDb in between are what gets read.
  auto load = [&] {
    auto store = OpenProgram(path);
    StoredRun run;
    EXPECT_TRUE(store->loadRun(id, run).ok());
    return run;
  };
  const StoredRun run = load();
  ASSERT_EQ(run.entries.back().kind, EntryKind::ProtocolSaved);
  // SavedProtocolOf rebuilds the inputs from the entry's stored pairs; for no pairs at all it
  // gives an empty optional.
  const std::optional<SavedProtocolInputs> back = SavedProtocolOf(run.entries.back().inputs);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->params.Customer, used.params.Customer);
  EXPECT_EQ(back->params.Temperature, "");
  EXPECT_EQ(back->params.RealMass, used.params.RealMass);
  EXPECT_EQ(back->balanceModel, "CCE 1000");
  EXPECT_EQ(back->balanceSerial, 4711);
  EXPECT_EQ(back->decimals, 5);
  EXPECT_EQ(back->templatePath, used.templatePath);
  EXPECT_EQ(back->templateSha256, used.templateSha256);
  // The run's own inputs stay as they were at Start.
  EXPECT_EQ(run.header.params.Customer, "ООО «Весы и меры»");
  // The saved inputs are part of what the chain covers, so the unedited archive verifies.
  EXPECT_TRUE(VerifyRun(run).ok());
  EXPECT_FALSE(SavedProtocolOf({}));

  // Each edit changes one kept input of the save: a value altered, a row removed, a path swapped,
  // hex letters recased. Every one must break the entry's hash.
  for (const char* edit : {"UPDATE event_inputs SET value = 'другой' WHERE name = 'Customer'",
                           "DELETE FROM event_inputs WHERE name = 'Decimals'",
                           "UPDATE event_inputs SET value = '/tmp/ABA.dotx' WHERE name = "
                           "'TemplatePath'",
                           "UPDATE event_inputs SET value = upper(value) WHERE name = "
                           "'TemplateSha256'"}) {
    SCOPED_TRACE(edit);
    TempDir copy;
    // The archive is copied before editing and restored afterwards, so each edit starts from an
    // intact, verifying archive.
    fs::copy_file(path, copy.file("a.sqlite3"));
    { ASSERT_EQ(RawDb(path).exec(edit), ""); }
    const RunCheck c = VerifyRun(load());
    ASSERT_FALSE(c.ok());
    // The first problem names the entry by its kind, protocol-saved.
    EXPECT_NE(c.problems.front().find("protocol-saved) does not match its hash"), std::string::npos)
        << c.problems.front();
    fs::copy_file(copy.file("a.sqlite3"), path, fs::copy_options::overwrite_existing);
  }
}

// A balance of a text family said its family, its serial number with
// letters, its type whole and its capacity: all of it is in the run's
// balance entry, hashed with it, and the run's protocol names the balance
// by it.
TEST(ArchiveRoundTrip, ATextFamilysBalanceKeepsWhatItSaid) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  // Family, serial text and capacity, in the order ProtocolInputsOf reads them back below.
  const BalanceSaid said{"mt-sics", "B207696838", "220.00900 g"};
  RunId id = 0;
  {
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    Walker w(rec, SampleParams(1, false, true, true, 1), 5, kMay3);
    // The first value is what run.balance.protocol reads back and the second the model each
    // Balance entry stores.
    w.balance = {3, "WXS205SDU WXA-Bridge", 0, 220, 5};
    // PairsOf turns what the balance said into name/value pairs the walker hands on with the
    // balance. BalanceSaidOf reverses this from a stored entry's inputs.
    w.said = PairsOf(said);
    ASSERT_TRUE(w.begin().ok());
    w.run(w.sampleReadings());
    ASSERT_TRUE(w.end(Outcome::Finished).ok());
    id = *rec.current();
  }
  auto load = [&] {
    auto store = OpenProgram(path);
    StoredRun run;
    EXPECT_TRUE(store->loadRun(id, run).ok());
    return run;
  };
  const StoredRun run = load();
  // Exactly one Balance entry may carry this: the balance said it once.
  int balances = 0;
  for (const Entry& e : run.entries) {
    if (e.kind != EntryKind::Balance) continue;
    ++balances;
    EXPECT_EQ(e.balance.model, "WXS205SDU WXA-Bridge");
    EXPECT_EQ(BalanceSaidOf(e.inputs), said);
  }
  EXPECT_EQ(balances, 1);  // said once, recorded once
  EXPECT_EQ(run.balance.protocol, 3);
  EXPECT_TRUE(VerifyRun(run).ok());

  const StoredTable t = TableOf(run);
  // With an empty third argument the protocol still names the balance from what the run stored.
  const ProtocolInputs in = ProtocolInputsOf(run, t, "");
  EXPECT_EQ(in.balanceModel, "WXS205SDU WXA-Bridge");
  EXPECT_EQ(in.balanceFamily, "mt-sics");
  EXPECT_EQ(in.balanceSerialText, "B207696838");
  EXPECT_EQ(in.balanceCapacity, "220.00900 g");

  {
    RawDb db(path);
    // Only the serial text is changed; the run's hash check must catch it.
    ASSERT_EQ(db.exec("UPDATE event_inputs SET value = 'B000000001' WHERE name = "
                      "'BalanceSerialText'"),
              "");
  }
  const RunCheck c = VerifyRun(load());
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.problems.front().find("does not match its hash"), std::string::npos)
      << c.problems.front();
}

// A run without End is found after a restart and closed as interrupted. Its text then matches what
// the window showed at that moment.
TEST(ArchiveRoundTrip, AnUnfinishedRunIsFoundAndMarkedInterrupted) {
  TempDir dir;
  const std::string path = dir.file("a.sqlite3");
  RunId id = 0;
  std::string shown;
  {
    auto store = OpenProgram(path);
    RunRecorder rec(store.get());
    Walker w(rec, SampleParams(3, false, true, true, 2), 4, kMay3);
    ASSERT_TRUE(w.begin().ok());
    const std::vector<double> r = w.sampleReadings();
    // Six readings, then the block ends with no end() call: store and recorder go away with the
    // run still open.
    for (std::size_t i = 0; i < 6; ++i) w.place(r[i]);
    id = *rec.current();
    shown = w.resultsText("interrupted");
    // The program dies here: no end is recorded.
  }
  auto store = OpenProgram(path);
  std::vector<UnfinishedRun> open;
  // FindUnfinished lists runs with no ending recorded. The summary gives the count of readings so
  // far and the protocol number.
  ASSERT_TRUE(FindUnfinished(*store, open).ok());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].summary.id, id);
  EXPECT_EQ(open[0].summary.readings, 6);
  EXPECT_EQ(open[0].summary.protocolNumber, "П-101");
  // After marking, the run is no longer unfinished, and its stored text equals the one captured
  // with "interrupted".
  ASSERT_TRUE(MarkInterrupted(*store, open[0], MomentAt(kMay3 + 0.1)).ok());
  open.clear();
  ASSERT_TRUE(FindUnfinished(*store, open).ok());
  EXPECT_TRUE(open.empty());
  StoredRun run;
  ASSERT_TRUE(store->loadRun(id, run).ok());
  EXPECT_EQ(ResultsText(run), shown);
  EXPECT_TRUE(VerifyRun(run).ok());
}

// The text filter is matched without regard to case, Cyrillic included, against protocol number,
// customer and weight numbers. The date bounds are whole days.
TEST(ArchiveRoundTrip, ListFiltersByTextWithoutCaseAndByDate) {
  TempDir dir;
  auto store = OpenProgram(dir.file("a.sqlite3"));
  RunRecorder rec(store.get());
  struct Run {
    const char* protocol;
    const char* customer;
    std::vector<std::string> numbers;
    DateTime start;
  };
  const std::vector<Run> runs = {
      {"П-101", "ООО «Весы и меры»", {"G-7", "G-8"}, kMay3},
      {"П-102", "Metrology Lab", {"X1"}, kMay3 + 1},
      {"Q-7", "завод «Гиря»", {"ГИРЯ-55"}, kMay3 + 10},
  };
  for (const Run& r : runs) {
    // As many weights as numbers, so every weight gets a number.
    SessionParameters p = SampleParams(static_cast<int>(r.numbers.size()), true, true, true, 1,
                                       static_cast<int>(r.numbers.size()));
    p.ProtocolNumber = r.protocol;
    p.Customer = r.customer;
    p.NumbersEntered = true;
    Walker w(rec, p, 4, r.start);
    w.weightNumbers = r.numbers;
    ASSERT_TRUE(w.begin().ok());
    // One reading, then Stopped; the first summary is checked for both below.
    w.place(100);
    w.end(Outcome::Stopped);
  }
  auto ids = [&](RunFilter f) {
    std::vector<RunSummary> out;
    EXPECT_TRUE(store->listAll(f, out).ok());
    std::vector<RunId> v;
    for (const RunSummary& s : out) v.push_back(s.id);
    return v;
  };
  // An empty filter lists all runs in order of their ids.
  EXPECT_EQ(ids({}), (std::vector<RunId>{1, 2, 3}));
  // The filter is {text, from day, to day}. "п-10" matches both "П-101" and "П-102", since case is
  // ignored.
  EXPECT_EQ(ids({"п-10", {}, {}}), (std::vector<RunId>{1, 2}));  // protocol, any case
  EXPECT_EQ(ids({"МЕРЫ", {}, {}}), (std::vector<RunId>{1}));     // customer
  EXPECT_EQ(ids({"lab", {}, {}}), (std::vector<RunId>{2}));
  EXPECT_EQ(ids({"гиря-5", {}, {}}), (std::vector<RunId>{3}));  // a weight number
  EXPECT_EQ(ids({"g-8", {}, {}}), (std::vector<RunId>{1}));
  // No listed field holds "э-17"; it matches all three through a number the runs share from
  // SampleParams.
  EXPECT_EQ(ids({"э-17", {}, {}}), (std::vector<RunId>{1, 2, 3}));  // the reference's number
  EXPECT_EQ(ids({"nothing", {}, {}}), (std::vector<RunId>{}));
  // Dates: the whole of the last day counts.
  const DateTime may3 = std::floor(kMay3), may4 = may3 + 1;
  // may3 is kMay3 with its time dropped. The run at 09:15 that day still counts, because the upper
  // bound takes the whole day.
  EXPECT_EQ(ids({"", may3, may3}), (std::vector<RunId>{1}));
  EXPECT_EQ(ids({"", may4, {}}), (std::vector<RunId>{2, 3}));
  // Run 2 starts at 09:15 on may4 and is included: the last day counts whole.
  EXPECT_EQ(ids({"", {}, may4}), (std::vector<RunId>{1, 2}));
  // Text and dates must both hold: "п" matches runs 1 and 2, and the dates leave only 2.
  EXPECT_EQ(ids({"п", may4, may4}), (std::vector<RunId>{2}));

  std::vector<RunSummary> all;
  ASSERT_TRUE(store->listAll({}, all).ok());
  EXPECT_EQ(all[0].readings, 1);
  EXPECT_EQ(all[0].outcome, Outcome::Stopped);
  // Scheme and nominal are derived from the run's parameters, not typed in.
  EXPECT_EQ(all[0].scheme, "A2BA");
  EXPECT_EQ(all[0].nominal, "100");
}

// The CSV starts with a UTF-8 byte order mark, uses semicolons and CRLF, and puts the fixed nine
// column titles first. A cell holding a semicolon or quotes is wrapped in quotes, with inner
// quotes doubled; unset cells stay empty.
TEST(ArchiveRoundTrip, CsvForSpreadsheets) {
  ResultsTable t;
  t.setCell(0, 1, "1");
  t.setCell(1, 1, "9:15:07");
  t.setCell(2, 1, "A1");
  t.setCell(3, 1, "N;5 \"bis\"");
  t.setCell(4, 1, "100,0001");
  t.setCell(7, 1, "100,00127 СКО=0,00003 г");
  const std::string want =
      "\xEF\xBB\xBF"
      "№;Время;A/B;№ гири;Показания, г;Xi (Xj), г;Ср.зн., г;Масса, г;Отклонение, г\r\n"
      "1;9:15:07;A1;\"N;5 \"\"bis\"\"\";100,0001;;;100,00127 СКО=0,00003 г;\r\n";
  EXPECT_EQ(CsvText(t), want);
}

TEST(ArchiveTime, IsoTextCarriesTheOffsetOfThatMoment) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    DateTime t;
    const char* want;
  };
  // 2024-07-01 (45474) and 2024-01-15 (45306), 12:30:15.250.
  const DateTime noon = (12 * 3600 + 30 * 60 + 15.25) / 86400.0;
  // POSIX TZ signs run the other way: "MSK-3" is +03:00. The CET and EST cases show the offset
  // follows summer time for that very date, and IST shows a half-hour offset.
  const Case cases[] = {
      {"UTC0", 45474 + noon, "2024-07-01T12:30:15.250+00:00"},
      {"MSK-3", 45474 + noon, "2024-07-01T12:30:15.250+03:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 45474 + noon, "2024-07-01T12:30:15.250+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 45306 + noon, "2024-01-15T12:30:15.250+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 45306 + noon, "2024-01-15T12:30:15.250-05:00"},
      {"IST-5:30", 45306, "2024-01-15T00:00:00.000+05:30"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // tzset makes the C library reread TZ; without it the earlier zone could stay in effect.
    tzset();
    EXPECT_EQ(IsoLocalTime(c.t), c.want) << c.tz;
  }
  // The caller's TZ is put back, or removed if it was unset, so later tests see the zone they
  // started with.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // DayOfDateText reads only zero-padded YYYY-MM-DD that names a real date, giving its day number.
  // An impossible day or unpadded fields give nothing.
  EXPECT_EQ(DayOfDateText("2024-07-01"), 45474.0);
  EXPECT_FALSE(DayOfDateText("2024-02-30"));
  EXPECT_FALSE(DayOfDateText("2024-7-1"));
}

}  // namespace
}  // namespace librato::archive::testing
