#pragma once
// Stored runs to the register and back: the runs read from the archive and
// turned into the export's runs (their register data, their evaluation
// computed again), the files written and the export recorded on every run it
// holds; the register's answer paired with the export it answers and its
// certificate numbers recorded on the runs.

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

// A stored run as the export reads it: its register data, the facts of its
// header, each weight's verdict from its latest evaluation computed again.
// Refused: a run without an end, without register data, or whose evaluation
// does not compute again to what was stored.
struct RunOfRegister {
  registry::RunForExport run;
  std::optional<RunRefusal> refusal;
};
RunOfRegister RunOfRegisterOf(const StoredRun& run);

struct RegisterExport {
  std::vector<RunRefusal> refused;
  registry::ComposedExport composed;
  // Why nothing was written: the export's own failure (result.failure).
  registry::ExportResult result;
  // The archive refuses every write: nothing read, nothing written.
  bool readOnly = false;
  // Runs whose export could not be recorded (the files are written).
  std::vector<RunRefusal> notRecorded;
};

// Reads the runs, composes, writes the files (checked against `schema`
// first) and records each file on every run it holds records of.
RegisterExport ExportRunsToRegister(ArchiveStore& store, const std::vector<RunId>& ids,
                                    const std::string& outPath,
                                    const registry::ImportSchema& schema,
                                    const registry::FileWrite& write, const Moment& at);

// Every export recorded in the archive, one entry per file and run, oldest
// first.
Status ExportsInArchive(ArchiveStore& store, std::vector<ExportRecordOfRun>& out);

struct AnswerStored {
  bool ok = false;
  std::string en, ru;  // what was done, or why nothing was stored
  std::string exportFile;
  std::size_t records = 0;
  std::size_t succeeded = 0;
  std::vector<RunId> runs;  // the runs the answer was recorded on
};

// Reads the register's answer and stores its numbers on the runs of the
// export it answers: the export whose file has `exportSha256`, or the latest
// export when that is empty. Nothing is stored when the answer does not
// read, no export matches, or the counts of records differ.
AnswerStored StoreRegisterAnswer(ArchiveStore& store, std::string_view answerBytes,
                                 const std::string& exportSha256, const Moment& at);

}  // namespace librato::archive
