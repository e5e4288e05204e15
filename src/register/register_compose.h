#pragma once
// From finished runs to the register's records. One record per verified
// instrument: a single weight, or a set registered as one instrument (its
// weights may come from several runs, one per nominal value). A weight that
// conforms makes an applicable record; one that fails an inapplicable record
// with its reasons; one whose verdict is undetermined or absent, or whose
// data are incomplete, is left out and named with the reason.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/register_inputs.h"
#include "register/register_record.h"
#include "session/session.h"

namespace librato::registry {

// The evaluation's verdict on one test weight.
enum class Verdict { None, Conforms, Fails, Undetermined };

// The evaluation's words for them: "conforms", "fails", "undetermined",
// "none"; none for any other word.
std::optional<Verdict> VerdictOfWord(std::string_view word);

struct WeightOutcome {
  Verdict verdict = Verdict::None;
  std::string accuracyClass;  // "F1" ...
  double deviationMg = 0;     // m_ct - m0
  double uMg = 0;             // expanded uncertainty U
  double k = 2;               // its coverage factor
  double mpeMg = 0;           // maximum permissible error δm
  std::string note;           // why there is no verdict (Russian), when the evaluation says
};

// What a finished run tells the export.
struct RunFacts {
  RegisterDate date;  // the verification's date, with the local offset
  std::string tester;
  std::string customer;
  std::string nominalText;                      // the test weights' nominal value, g, as typed
  std::string temperature, pressure, humidity;  // as typed, without units
  std::string pressureUnit;                     // the unit list's text
  int weightCount = 0;
  bool determination = false;  // the balance's standard deviation: no weight is verified
  std::vector<std::string> weightNumbers;  // weight w at [w - 1], as entered
  std::vector<WeightOutcome> outcomes;     // weight w at [w - 1]; missing: no verdict
};

// The facts of a run from its inputs: the numbers count only when the
// operator entered them (cbAddNames); `date` is the run's local date-time.
RunFacts RunFactsOf(const SessionParameters& params, const std::vector<std::string>& weightNumbers,
                    DateTime date);

// A weight already in an earlier export.
struct PriorExport {
  std::string when;  // as the operator reads it: "03.05.2024 10:15"
  std::string file;
  // The register's number for it, when the answer to that export holds it:
  // a second record would then stand in the register beside the first.
  std::string certificate;
};

struct RunForExport {
  std::int64_t key = 0;  // the caller's key of the run (the archive's id)
  // How the operator knows the run, as the archive's list shows it:
  // "протокол № 12 от 03.05.2024 10:15"; empty: "прогон <key>".
  std::string label;
  // Chosen for the export; a run not chosen is taken only for the weights it
  // holds of a set that a chosen run also holds, so that a set goes whole.
  bool selected = true;
  // Why the run gives no record at all (Russian; the caller reports it): a
  // set it holds weights of is left out with it.
  std::string refusal;
  RegisterInputs inputs;
  RunFacts facts;
  std::map<int, PriorExport> exported;  // by weight position
};

struct ComposeOptions {
  RegisterDate today;  // the export's local date
  // Weights already exported go again (the operator confirmed, or the
  // command said so); otherwise they are left out and named.
  bool again = false;
  // Why the other runs of the sets could not all be read (Russian): a set
  // might then go in part, so none goes.
  std::string setsUnread;
};

enum class ExclusionCause {
  Undetermined,  // the verdict is "undetermined"
  NoVerdict,     // no verdict (no evaluation, no class, no table entry)
  MissingData,   // an entry the record needs is empty or does not fit
  Conflict,      // the runs of one set disagree on what the set's record says
  SetMember,     // a weight of the set is left out, so the set is
  NoWeights,     // the run verified no weight (a determination run), or was given twice
  Date,          // the verification date is after today
  Exported,      // already exported, and not asked to go again
};

// "undetermined", "no-verdict", "missing-data", "conflict", "set-member",
// "no-weights", "date", "exported": the cause for scripts.
const char* CauseWord(ExclusionCause cause);

// One weight, or one set, left out of the export.
struct Exclusion {
  std::int64_t runKey = 0;
  std::string runLabel;      // the run's label, or empty
  int position = 0;          // the weight; 0 for a whole run or set
  std::string weightNumber;  // as the operator knows it, or empty
  std::string setSerial;     // for a set
  ExclusionCause cause = ExclusionCause::MissingData;
  std::string detail;  // Russian: which entry, which verdict and its numbers
};

// Exported, with something the operator should know.
struct ExportWarning {
  std::int64_t runKey = 0;
  std::string setSerial;  // for a set
  std::string ru, en;
};

struct ComposedExport {
  std::vector<Record> records;
  std::vector<Exclusion> excluded;
  std::vector<ExportWarning> warnings;
};

// The register takes a verification's record at most this many working days
// after it.
inline constexpr int kRegisterWorkingDays = 40;

// Records in the order of the runs and their weights (a set at the place of
// its first weight).
ComposedExport ComposeRecords(const std::vector<RunForExport>& runs, const ComposeOptions& options);

// The default reasons for a weight that does not conform, in Russian.
std::string FailureReasons(const WeightOutcome& outcome);

// One line for the operator: which weight or set, and why it is left out.
std::string ExclusionText(const Exclusion& e);

}  // namespace librato::registry
