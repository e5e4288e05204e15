#pragma once
// What a run keeps for the national register, as annexes of the run:
//   RegisterData    what the export needs and the run does not hold by
//                   itself (registry::PairsOf(RegisterInputs)); the latest
//                   one counts.
//   Exported        one file of an export that holds records of the run:
//                   path and sha256 of the file, and the pairs
//                     file, sha256, file_index, file_count, records (the
//                     file's whole record order, registry::RecordOrderText),
//                     record_count, schema (the schema it was checked with),
//                     record_facts (each record's cipher, date and fit flag,
//                     registry::RecordFactsText), run_positions (the
//                     weights of this run in the file: "1,2")
//   RegisterAnswer  the register's answer to such a file, for the run's
//                   weights: answer.sha256, export.sha256, export.file,
//                   answer.start, answer.finish, and per weight n it
//                   answered weight.<n>.global_id, weight.<n>.cert, and
//                   weight.<n>.error for a record the register refused.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_types.h"
#include "register/register_answer.h"
#include "register/register_export.h"
#include "register/register_inputs.h"

namespace librato::archive {

Entry RegisterDataEntry(const registry::RegisterInputs& inputs, const Moment& at);
const Entry* LatestRegisterData(const StoredRun& run);
// The run's latest register data; none when it has none.
std::optional<registry::RegisterInputs> StoredRegisterInputs(const StoredRun& run);

// One Exported annex for a file of an export, on run `run`.
Entry ExportedEntry(const registry::ExportFile& file, int fileIndex, int fileCount,
                    const std::string& schemaPath, RunId run, const Moment& at);
std::vector<const Entry*> ExportsOf(const StoredRun& run);

// What an Exported annex says, read back.
struct ExportRecordOfRun {
  RunId run = 0;
  std::int64_t seq = 0;  // the annex's entry
  DateTime at = 0;
  std::string atIso;
  std::string file, sha256;
  std::vector<std::vector<registry::WeightRef>> records;  // none: the text did not read
  bool readable = false;
  // What each record said (none kept by exports written before they were).
  std::vector<registry::RecordFacts> facts;
  bool factsKept = false;
};
ExportRecordOfRun ReadExported(RunId run, const Entry& annex);

// The annex that keeps the register's answer for the records of one run.
Entry RegisterAnswerEntry(const std::vector<registry::PairedRecord>& runPairs,
                          const ExportRecordOfRun& exported, const std::string& answerSha256,
                          const registry::ProcessingAnswer& answer, const Moment& at);
std::vector<const Entry*> AnswersOf(const StoredRun& run);

// The certificate numbers the register gave the run's weights (latest answer
// first wins): weight position -> number.
struct WeightCertificate {
  int position = 0;
  std::string certNum;
  std::string globalId;
  std::string error;
};
std::vector<WeightCertificate> CertificatesOf(const StoredRun& run);

// The run's weights in any of its exports (positions, ascending).
std::vector<int> ExportedPositions(const StoredRun& run);

}  // namespace librato::archive
