#pragma once
// Stored runs to the register and back: the runs read from the archive and
// turned into the export's runs (their register data, the texts their
// protocol prints, their evaluation computed again, their earlier exports),
// the runs of the sets they hold gathered from the archive, the files
// written and the export recorded on every run it holds; the register's
// answer checked against the export it answers and its certificate numbers
// recorded on the runs.

#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_store.h"
#include "archive/register/stored_register.h"
#include "register/register_compose.h"
#include "register/register_export.h"

namespace librato::archive {

// A run the export does not take at all, and why (English and Russian).
struct RunRefusal {
  RunId run = 0;
  std::string en, ru;
};

// How the operator knows a run, as the archive's list shows it:
// "протокол № 12 от 03.05.2024 10:15".
std::string RunLabel(const RunSummary& summary);

// A stored run as the export reads it: its register data; the customer,
// tester and conditions its protocol prints (the latest saved protocol's
// texts, else the run's own); each weight's verdict from its latest
// evaluation computed again; the weights already exported. Refused: a run
// without an end, without register data, whose evaluation does not compute
// again to what was stored, or whose evaluation used other conditions than
// its protocol prints (the record would contradict one of them).
struct RunOfRegister {
  registry::RunForExport run;
  std::optional<RunRefusal> refusal;
};
RunOfRegister RunOfRegisterOf(const StoredRun& run);

// An export read and composed, then written.
struct RegisterExport {
  std::vector<RunRefusal> refused;  // of the runs chosen
  // Runs not chosen, taken for the weights they hold of a chosen run's set.
  std::vector<RunId> gathered;
  std::vector<registry::RunForExport> runs;
  registry::ComposedExport composed;
  // Why nothing was written: the export's own failure (result.failure).
  registry::ExportResult result;
  // The archive refuses every write: nothing read, nothing written.
  bool readOnly = false;
  // Runs whose export could not be recorded (the files are written).
  std::vector<RunRefusal> notRecorded;
};

// Reads the chosen runs and the other runs of their sets (a set goes whole:
// every run within the register's 40 working days either side whose
// register data put a weight in it, except those whose weights of it the
// register already holds) and composes the records, as of `at`. Weights
// exported before are left out unless `again`.
RegisterExport PlanRegisterExport(ArchiveStore& store, const std::vector<RunId>& ids,
                                  const Moment& at, bool again);
// Writes the planned records (checked against `schema` first) and records
// each file on every run it holds records of.
void WriteRegisterExport(ArchiveStore& store, RegisterExport& plan, const std::string& outPath,
                         const registry::ImportSchema& schema, const registry::FileWrite& write,
                         registry::Overwrite overwrite, const Moment& at);
// Both in one.
RegisterExport ExportRunsToRegister(ArchiveStore& store, const std::vector<RunId>& ids,
                                    const std::string& outPath,
                                    const registry::ImportSchema& schema,
                                    const registry::FileWrite& write, const Moment& at,
                                    bool again = false,
                                    registry::Overwrite overwrite = registry::Overwrite::Never);

// Every export recorded in the archive, one entry per file and run, oldest
// first.
Status ExportsInArchive(ArchiveStore& store, std::vector<ExportRecordOfRun>& out);

// The exported files, once each (one file of one export: its path, bytes and
// time), newest first: what an answer may answer.
struct ExportedFile {
  std::string file, sha256, atIso;
  std::size_t records = 0;
};
std::vector<ExportedFile> ExportedFiles(const std::vector<ExportRecordOfRun>& exports);

struct AnswerStored {
  bool ok = false;
  std::string en, ru;  // what was done, or why nothing was stored
  std::string exportFile;
  std::size_t records = 0;
  std::size_t succeeded = 0;
  std::vector<RunId> runs;  // the runs the answer was recorded on
};

// Reads the register's answer and stores its numbers on the runs of the
// export it answers: the export whose file has `exportSha256` (and the path
// `exportFile`, when given: two exports of the same records have the same
// bytes), or the latest export when that is empty. Nothing is stored when
// the answer does not read, no export matches, the counts of records differ,
// or the answer contradicts what the export's records said
// (registry::AnswerContradictions).
AnswerStored StoreRegisterAnswer(ArchiveStore& store, std::string_view answerBytes,
                                 const std::string& exportSha256, const Moment& at,
                                 const std::string& exportFile = {});

}  // namespace librato::archive
