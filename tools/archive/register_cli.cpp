/*
 * Implements the register, register-answer and register-exports commands. RegisterCommand
 * validates its arguments and loads the export schema before opening the archive. It collects run
 * numbers from explicit IDs, a date range or "last" and passes them to ExportRunsToRegister with
 * an atomic file writer. It reports refusals, exclusions and warnings on err and one line per
 * written file on out. RegisterAnswerCommand stores the register's answer, optionally tied to the
 * hash of the export file. RegisterExportsCommand lists recorded exports with how many weights in
 * each belong to the run.
 */
#include "register_cli.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "archive/archive_chain.h"
#include "archive/archive_time.h"
#include "archive/register/register_runs.h"
#include "link/data_folders.h"
#include "protocol/durable_file.h"
#include "register/register_schema.h"

namespace librato::archive {

namespace {

namespace fs = std::filesystem;

// Command-line mistakes: exit code 2.
int Usage(RegisterCliIo& io, const std::string& why) {
  io.err << "librato-archive: " << why << "\n(see librato-archive --help)\n";
  return 2;
}

int Failed(RegisterCliIo& io, const std::string& why) {
  io.err << "librato-archive: " << why << "\n";
  return 1;
}

// Accepts only a whole number of at least 1: "0", "7a" and "" give nullopt.
std::optional<RunId> RunNumber(const std::string& text) {
  RunId id = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || p != text.data() + text.size() || id < 1) return std::nullopt;
  return id;
}

// Reads in 64 KiB chunks through stdio. A read error, even after a partial read, discards
// everything and gives nullopt; an empty file gives an empty string.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string bytes;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace

int RegisterCommand(const std::vector<std::string>& a, RegisterCliIo& io) {
  std::vector<std::string> which;
  std::string out, schemaFile, from, to;
  bool again = false, force = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool option = a[i] == "--out" || a[i] == "--schema" || a[i] == "--from" || a[i] == "--to";
    if (option) {
      if (i + 1 >= a.size()) return Usage(io, "register: " + a[i] + " needs a value");
      // `i` has already advanced, so a[i - 1] is the option name, and the conditional expression
      // selects which string receives the value. A repeated option keeps its last value.
      const std::string& v = a[++i];
      (a[i - 1] == "--out"      ? out
       : a[i - 1] == "--schema" ? schemaFile
       : a[i - 1] == "--from"   ? from
                                : to) = v;
    } else if (a[i] == "--again") {
      again = true;
    } else if (a[i] == "--force") {
      force = true;
    } else if (a[i].rfind("--", 0) == 0) {
      return Usage(io, "register: unknown option " + a[i]);
    } else {
      which.push_back(a[i]);
    }
  }
  if (out.empty()) return Usage(io, "register needs --out FILE.xml");
  const bool byDate = !from.empty() || !to.empty();
  // True both when neither source is given (false == false) and when both are given (true ==
  // true); exactly one of run words or dates must be present.
  if (byDate == !which.empty())
    return Usage(io, "register needs run numbers (or last), or --from and --to, not both");
  std::optional<DateTime> fromDay, toDay;
  if (byDate) {
    if (from.empty() || to.empty()) return Usage(io, "register: --from needs --to and back");
    fromDay = DayOfDateText(from);
    toDay = DayOfDateText(to);
    if (!fromDay || !toDay)
      return Usage(io, "register: --from and --to take dates of the form YYYY-MM-DD");
  }
  std::vector<RunId> ids;
  // "last" is skipped here and resolved after the archive opens. Numbers are checked now, so a bad
  // word fails before the schema or archive is touched.
  for (const std::string& w : which) {
    if (w == "last") continue;
    const std::optional<RunId> id = RunNumber(w);
    if (!id) return Usage(io, "register: '" + w + "' is neither a run number nor \"last\"");
    ids.push_back(*id);
  }

  // The schema first: a laboratory's file that does not load stops the
  // export before the archive is touched.
  std::string schemaError;
  const auto schema = registry::ExportSchema(
      schemaFile, DataFolders(CountedStartFolder(fs::current_path().string())), &schemaError);
  if (!schema) return Failed(io, "the import schema cannot be used: " + schemaError);

  ArchiveStore* store = io.open();
  if (!store) return 1;
  // Run words and dates are exclusive, so `ids` is still empty here and holds only the runs listed
  // for the day range.
  if (byDate) {
    RunFilter f;
    f.fromDay = fromDay;
    f.toDay = toDay;
    std::vector<RunSummary> runs;
    const Status st = store->listAll(f, runs);
    if (!st.ok()) return Failed(io, st.detail);
    for (const RunSummary& r : runs) ids.push_back(r.id);
    if (ids.empty()) return Failed(io, "no run started between " + from + " and " + to);
  }
  // Each "last" appends the latest run, so repeating it passes the same ID more than once.
  for (const std::string& w : which)
    if (w == "last") {
      std::optional<RunId> last;
      const Status st = store->lastRun(last);
      if (!st.ok()) return Failed(io, st.detail);
      if (!last) return Failed(io, "the archive holds no run");
      ids.push_back(*last);
    }

  // Empty text means the file was written; anything else is the error reported by the atomic
  // write.
  const registry::FileWrite write = [](const std::string& path, std::string_view bytes) {
    const SaveResult r = WriteFileAtomically(path, bytes);
    return r.ok ? std::string{} : r.error;
  };
  SystemClock clock;
  const RegisterExport x =
      ExportRunsToRegister(*store, ids, out, *schema, write, clock.moment(), again,
                           force ? registry::Overwrite::Always : registry::Overwrite::Never);
  // Nothing was written in this case, so the refusal lists below are not printed.
  if (x.readOnly)
    return Failed(io, "the archive " + store->location() +
                          " cannot be written by this user: the export would not be recorded, "
                          "nothing was written");
  for (const RunRefusal& r : x.refused) io.err << "librato-archive: left out: " << r.en << "\n";
  for (RunId id : x.gathered)
    io.err << "librato-archive: run " << id << " taken for the set it holds weights of\n";
  // Tracks whether any exclusion was for an earlier export, so that the --again hint is printed
  // once after the list.
  bool exportedBefore = false;
  for (const registry::Exclusion& e : x.composed.excluded) {
    io.err << "librato-archive: left out (" << registry::CauseWord(e.cause)
           << "): " << registry::ExclusionText(e) << "\n";
    exportedBefore = exportedBefore || e.cause == registry::ExclusionCause::Exported;
  }
  if (exportedBefore)
    io.err << "librato-archive: weights already exported go again only with --again\n";
  for (const registry::ExportWarning& w : x.composed.warnings)
    io.err << "librato-archive: warning: " << w.en << "\n";
  // One line per written file: path, number of records, SHA-256.
  for (const registry::ExportFile& f : x.result.files)
    io.out << f.path << "\t" << f.records.size() << "\t" << f.sha256 << "\n";
  for (const RunRefusal& r : x.notRecorded) io.err << "librato-archive: " << r.en << "\n";
  if (!x.result.ok()) {
    std::string why = registry::ExportResultText(x.result, false);
    // Only an existing target gets the --force hint.
    if (x.result.failure == registry::ExportFailure::Exists) why += " (--force replaces)";
    return Failed(io, why + " (schema " + schema->path() + ")");
  }
  io.err << "librato-archive: " << registry::ExportResultText(x.result, false) << ", checked with "
         << schema->path() << "\n";
  // Written, but not all that was asked for: a script must not take it for
  // the whole.
  const bool whole = x.refused.empty() && x.composed.excluded.empty() && x.notRecorded.empty();
  return whole ? 0 : 1;
}

int RegisterAnswerCommand(const std::vector<std::string>& a, RegisterCliIo& io) {
  std::string answerFile, exportFile;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--export") {
      if (i + 1 >= a.size()) return Usage(io, "register-answer: --export needs a file name");
      exportFile = a[++i];
    } else if (a[i].rfind("--", 0) == 0) {
      return Usage(io, "register-answer: unknown option " + a[i]);
    } else if (answerFile.empty()) {
      answerFile = a[i];
    } else {
      return Usage(io, "register-answer takes one answer file");
    }
  }
  if (answerFile.empty()) return Usage(io, "register-answer needs the register's answer file");
  // Both files are read before the archive opens. Without --export, exportSha stays empty and is
  // passed that way.
  const std::optional<std::string> answer = ReadWhole(answerFile);
  if (!answer) return Failed(io, "cannot read " + answerFile);
  std::string exportSha;
  if (!exportFile.empty()) {
    const std::optional<std::string> exported = ReadWhole(exportFile);
    if (!exported) return Failed(io, "cannot read " + exportFile);
    exportSha = Sha256Hex(*exported);
  }
  ArchiveStore* store = io.open();
  if (!store) return 1;
  SystemClock clock;
  const AnswerStored s = StoreRegisterAnswer(*store, *answer, exportSha, clock.moment());
  // When the answer matched no run and storing failed, the message goes to err; otherwise it goes
  // to out, and the exit code follows s.ok.
  if (s.runs.empty() && !s.ok) return Failed(io, s.en);
  io.out << s.en << "\n";
  return s.ok ? 0 : 1;
}

int RegisterExportsCommand(const std::vector<std::string>& a, RegisterCliIo& io) {
  if (a.size() > 1) return Usage(io, "register-exports takes at most one run (ID or last)");
  std::optional<RunId> only;
  // A number is checked before opening the archive; "last" needs the archive and is resolved after
  // it opens.
  if (a.size() == 1 && a[0] != "last") {
    only = RunNumber(a[0]);
    if (!only) return Usage(io, "'" + a[0] + "' is neither a run number nor \"last\"");
  }
  ArchiveStore* store = io.open();
  if (!store) return 1;
  if (a.size() == 1 && a[0] == "last") {
    const Status st = store->lastRun(only);
    if (!st.ok()) return Failed(io, st.detail);
    if (!only) return Failed(io, "the archive holds no run");
  }
  std::vector<ExportRecordOfRun> exports;
  if (only) {
    StoredRun run;
    const Status st = store->loadRun(*only, run);
    if (!st.ok()) return Failed(io, st.detail);
    for (const Entry* e : ExportsOf(run)) exports.push_back(ReadExported(run.id, *e));
  } else {
    const Status st = ExportsInArchive(*store, exports);
    if (!st.ok()) return Failed(io, st.detail);
  }
  // `mine` counts weight references whose runKey is the export's own run. For example, records
  // referencing runs 5, 5 and 8 in an export of run 5 give 2.
  for (const ExportRecordOfRun& x : exports) {
    std::size_t mine = 0;
    for (const auto& record : x.records)
      for (const registry::WeightRef& w : record)
        if (w.runKey == x.run) ++mine;
    io.out << x.run << "\t" << x.atIso << "\t" << x.file << "\t" << x.sha256 << "\t"
           << x.records.size() << "\t" << mine << "\n";
  }
  return 0;
}

}  // namespace librato::archive
