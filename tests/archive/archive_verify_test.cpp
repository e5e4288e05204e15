// The check finds what was changed in the database behind the program's
// back (with the SQLite library, as a laboratory's sqlite3 tool would): the
// hash chain breaks at the edited entry, and the recomputation from the
// stored readings disagrees with the stored cells, even when the editor
// rebuilt the chain.

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive_chain.h"
#include "archive/run_recorder.h"
#include "archive/stored_results.h"
#include "archive_test_support.h"
#include "archive_walker.h"

namespace librato::archive::testing {
namespace {

constexpr DateTime kStart = 45415.375;

bool Mentions(const RunCheck& c, const std::string& what) {
  return std::any_of(c.problems.begin(), c.problems.end(),
                     [&](const std::string& p) { return p.find(what) != std::string::npos; });
}

std::string Listed(const RunCheck& c) {
  std::string s;
  for (const std::string& p : c.problems) s += "\n  " + p;
  return s;
}

// An archive with two finished runs of 2 weights, ABA, 2 cycles each
// (individual, dependent): rows A B A B A | B A B A; run 1 is the one edited.
class ArchiveVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = OpenProgram(path());
    ASSERT_TRUE(store);
    RunRecorder rec(store.get());
    for (int i = 0; i < 2; ++i) {
      SessionParameters p = SampleParams(2, false, true, true, 2);
      p.NumbersEntered = true;
      Walker w(rec, p, 4, kStart + i);
      w.weightNumbers = {"21", "22"};
      ASSERT_TRUE(w.begin().ok());
      w.run(w.sampleReadings());
      ASSERT_TRUE(w.end(Outcome::Finished).ok());
      text_[i] = w.resultsText("finished");
    }
  }

  std::string path() const { return dir_.file("archive.sqlite3"); }

  RunCheck check(RunId id) {
    auto store = OpenProgram(path());
    StoredRun run;
    EXPECT_TRUE(store->loadRun(id, run).ok());
    return VerifyRun(run);
  }

  // What an editor who knows the hashing does after an edit: every hash of
  // the run written again over the edited contents, and the run's head.
  void reseal(RunId id) {
    StoredRun run;
    {
      auto store = OpenProgram(path());
      ASSERT_TRUE(store->loadRun(id, run).ok());
    }
    Reseal(path(), run, run.header.format);
  }

  TempDir dir_;
  std::string text_[2];
};

TEST_F(ArchiveVerify, UntouchedRunsPass) {
  for (RunId id : {1, 2}) {
    const RunCheck c = check(id);
    EXPECT_TRUE(c.ok()) << Listed(c);
  }
}

TEST_F(ArchiveVerify, EditsAreFoundByTheChainAndByTheRecomputation) {
  struct Case {
    const char* name;
    const char* sql;
    std::vector<const char*> found;  // texts the problems must mention
  };
  // Row 4 is B2, the second cycle of weight 1; its difference, mean, mass
  // and deviation are written by the computations after row 5 (A3).
  const Case cases[] = {
      {"a computed cell",
       "UPDATE cell_changes SET text = '100,00199' WHERE run_id = 1 AND row = 4 AND col = 7",
       {"does not match its hash", "row 4, column 7 (mass)", "recomputed"}},
      {"a reading's text",
       "UPDATE readings SET c4 = '100,0099' WHERE run_id = 1 AND row = 4",
       {"does not match its hash", "row 4, column 4 (reading)", "recomputed"}},
      {"a reading's value",
       "UPDATE readings SET value = 100.0099 WHERE run_id = 1 AND row = 4",
       {"does not match its hash", "row 4, column 4 (reading)", "recomputed '100,0099'"}},
      {"a weight number in a row",
       "UPDATE readings SET c3 = '99' WHERE run_id = 1 AND row = 2",
       {"does not match its hash", "row 2, column 3 (weight no): stored '99', recomputed '21'"}},
      {"a middle row deleted",
       "DELETE FROM readings WHERE run_id = 1 AND row = 4",
       {"are missing", "row 5 where row 4 comes next"}},
      {"the last row deleted with what followed it",
       "DELETE FROM readings WHERE run_id = 1 AND row = 9; "
       "DELETE FROM computations WHERE run_id = 1 AND seq > (SELECT seq FROM readings "
       "WHERE run_id = 1 AND row = 8); "
       "DELETE FROM events WHERE run_id = 1 AND seq > (SELECT seq FROM readings "
       "WHERE run_id = 1 AND row = 8)",
       {"is the last one stored", "reading count", "outcome"}},
      {"an input of the run",
       "UPDATE run_inputs SET value = '100.0005' WHERE run_id = 1 AND name = 'RealMass'",
       {"header", "column 7 (mass)", "recomputed"}},
      {"the customer in the list",
       "UPDATE runs SET customer = 'someone else' WHERE id = 1",
       {"customer"}},
      {"the outcome",
       "UPDATE events SET outcome = 'stopped' WHERE run_id = 1 AND kind = 'end'",
       {"does not match its hash", "outcome"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copy;
    const std::string backup = copy.file("copy.sqlite3");
    fs::copy_file(path(), backup);
    {
      RawDb db(path());
      ASSERT_EQ(db.exec(c.sql), "");
    }
    const RunCheck edited = check(1);
    EXPECT_FALSE(edited.ok());
    for (const char* what : c.found) EXPECT_TRUE(Mentions(edited, what)) << what << Listed(edited);
    EXPECT_TRUE(check(2).ok()) << "the other run is untouched";
    fs::copy_file(backup, path(), fs::copy_options::overwrite_existing);
  }
}

TEST_F(ArchiveVerify, RecomputationFindsEditsWhenTheChainWasRebuilt) {
  struct Case {
    const char* name;
    const char* sql;
    const char* found;
  };
  const Case cases[] = {
      // The reading and its text changed together, so the row agrees with
      // itself; the differences computed from it do not.
      {"a reading and its text",
       "UPDATE readings SET value = 100.0020, c4 = '100,0020' WHERE run_id = 1 AND row = 4",
       "row 4, column 5 (difference)"},
      {"a mass",
       "UPDATE cell_changes SET text = '100,00199' WHERE run_id = 1 AND row = 4 AND col = 7",
       "row 4, column 7 (mass)"},
      {"the reference's conventional mass",
       "UPDATE run_inputs SET value = '100.0005' WHERE run_id = 1 AND name = 'RealMass'",
       "column 7 (mass)"},
      {"a row's label", "UPDATE readings SET label = 'A', c2 = 'A9' WHERE run_id = 1 AND row = 4",
       "where the plan places B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copy;
    const std::string backup = copy.file("copy.sqlite3");
    fs::copy_file(path(), backup);
    {
      RawDb db(path());
      ASSERT_EQ(db.exec(c.sql), "");
    }
    reseal(1);
    const RunCheck edited = check(1);
    EXPECT_FALSE(Mentions(edited, "hash")) << "the chain was rebuilt" << Listed(edited);
    EXPECT_TRUE(Mentions(edited, c.found)) << Listed(edited);
    fs::copy_file(backup, path(), fs::copy_options::overwrite_existing);
  }
}

TEST_F(ArchiveVerify, TheResealHelperAloneChangesNothing) {
  // Without an edit, writing the hashes again gives the same hashes: the
  // cases above fail because of their edits, not because of the helper.
  reseal(1);
  const RunCheck c = check(1);
  EXPECT_TRUE(c.ok()) << Listed(c);
}

}  // namespace
}  // namespace librato::archive::testing
