#pragma once
// The evaluation kept with a run: an annex of kind Evaluation whose name and
// text pairs hold everything it was computed from that may change outside
// the run later (the laboratory's inputs, the ambient texts as the controls
// held them, the display step, the row of the δm table with its file's name
// and SHA-256) and the results it gave. The latest such annex is the run's
// evaluation.
//
// The pairs:
//   format                       "2" (a "1" is computed by the first rules,
//                                evaluation::Rules::V1, as it was kept)
//   input.<name>                 every input (evaluation::PairsOf)
//   run.Temperature, run.Humidity, run.Pressure, run.PressureUnitText
//                                the ambient texts it read
//   run.decimals                 the balance's decimals it used (display step)
//   mpe.file, mpe.sha256         the δm table read then, and its bytes' hash
//   mpe.header, mpe.line, mpe.row  its header line, and the line (number and
//                                text) of the run's nominal value; empty
//                                when the table has none
//   mpe.error                    why no table was read (then no δm)
//   result.<name>                what it gave (evaluation::ResultPairs):
//                                class, k, air_density, ..., and per test
//                                weight weight.<n>.mct_g, .deviation_mg,
//                                .U_mg, .mpe_mg, .verdict, .note, ...
//
// A record's results are computed from those pairs alone, as `verify`
// computes them again, so a record and its check cannot part.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_types.h"
#include "archive/stored_results.h"
#include "evaluation/evaluation.h"

namespace librato::archive {

// The δm table as read for an evaluation: its file and bytes, or why there
// is none.
struct MpeSource {
  std::string path;
  std::optional<std::string> text;
  std::string error;  // English, when there is no text
};
// The table the evaluation would read now (the start folder first).
MpeSource ReadMpeSource(const std::string& startDir);

// An evaluation as a run keeps it.
struct EvaluationRecord {
  evaluation::EvaluationResult result;
  evaluation::Pairs pairs;
};
EvaluationRecord MakeEvaluationRecord(const evaluation::RunOfEvaluation& run,
                                      const evaluation::EvaluationInputs& inputs,
                                      const MpeSource& mpe);
// The annex that keeps a record, at a moment.
Entry EvaluationEntry(const EvaluationRecord& record, const Moment& at);

// The run's evaluations in order; the latest (none: the run was never
// evaluated).
std::vector<const Entry*> EvaluationsOf(const StoredRun& run);
const Entry* LatestEvaluation(const StoredRun& run);

// What an annex keeps, read back.
struct StoredEvaluation {
  evaluation::EvaluationInputs inputs;
  std::string temperature, humidity, pressure, pressureUnit;  // the ambient texts
  int decimals = -1;
  std::string mpeFile, mpeSha256, mpeError;
  int mpeLine = 0;
  // The results as stored, without their prefix ("weight.1.verdict", ...).
  evaluation::Pairs results;
  // Inputs that do not read, unknown names: each one sentence.
  std::vector<std::string> problems;
};
StoredEvaluation ReadStoredEvaluation(const Entry& annex);

// An annex's evaluation computed again from the stored run (its results
// table as the entries before the annex left it, its header's parameters)
// and what the annex keeps. The problems name every stored result the
// recomputation does not give (numbers compared to 1e-9 relative, so that
// another processor's last digit is no difference), every input that does
// not read, and a display step other than the run's readings'.
struct RecomputedEvaluation {
  evaluation::EvaluationResult result;
  std::vector<std::string> problems;
  bool ok() const { return problems.empty(); }
};
RecomputedEvaluation RecomputeEvaluation(const StoredRun& run, const Entry& annex);

// Every evaluation of the run recomputed; each problem names its entry.
std::vector<std::string> VerifyEvaluations(const StoredRun& run);

// What the evaluation of a stored run reads besides the inputs: the header's
// parameters with the ambient texts of the run's latest evaluation or saved
// protocol (whichever came later; the header's own before either), its
// table, and the decimals of its readings; `conditionsFrom` says which of
// them gave the texts. `table` must outlive the result.
evaluation::RunOfEvaluation StoredRunOfEvaluation(const StoredRun& run, const StoredTable& table);
// The words for the conditions the run recorded at its start.
inline constexpr const char* kConditionsAtStart = "условия, записанные при пуске поверки";

// A saved protocol names the evaluation it printed in the inputs it was
// built from: this pair, holding the annex's entry number, empty when it
// printed none.
inline constexpr const char* kProtocolEvaluationName = "EvaluationEntry";

// The evaluation a stored run's protocol carries: the latest evaluation,
// unless a protocol was saved after it, which then says which one it
// printed (or that it printed none). Null: no evaluation.
const Entry* ProtocolEvaluationOf(const StoredRun& run);

}  // namespace librato::archive
