/*
 * Parses the archive tool's command line and runs one command against a run archive: either a
 * local SQLite file or the laboratory's server, reached through a libpq connection string.
 * RunArchiveCli removes the global --archive, --server and --help options and checks how they
 * combine. It then hands the remaining words to a method of Cli, or to the sync, server,
 * certificate and register command functions, giving those an I/O bundle whose callbacks open the
 * store. Cli holds the output streams, the archive path, the server string and the single store,
 * which each open replaces. Command-line errors return 2 with the usage text, other failures
 * return 1, and an exception escaping a command becomes a one-line failure.
 */
#include "archive_cli.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "archive/archive_chain.h"
#include "archive/archive_ledger.h"
#include "archive/archive_time.h"
#include "archive/certificate/certificate_verify.h"
#include "archive/evaluation/stored_evaluation.h"
#include "archive/protocol/stored_protocol.h"
#include "archive/server/replication.h"
#include "archive/server/server_store.h"
#include "archive/sqlite_store.h"
#include "archive/stored_results.h"
#include "certificate_cli.h"
#include "evaluation/evaluation_text.h"
#include "link/data_folders.h"
#include "protocol/closing_lines.h"
#include "protocol/docx_document.h"
#include "register_cli.h"
#include "server_cli.h"

namespace librato::archive {

// Printed whole by --help, and after the one-line reason of every command-line error; it is the
// tool's only description of commands and arguments, so a new option or command belongs here as
// well.
const char* const kArchiveUsage =
    "usage: librato-archive [--archive FILE | --server CONNINFO] COMMAND [ARGUMENTS]\n"
    "\n"
    "The run archive of Librato: every run's inputs, readings, computed cells and\n"
    "events. Without --archive the archive of this user is used:\n"
    "$XDG_DATA_HOME/Norvane/Librato/archive.sqlite3 (~/.local/share/... when unset).\n"
    "With --server, list, table, protocol, export and verify read the laboratory's\n"
    "archive on its PostgreSQL server instead (every workstation's runs, numbered\n"
    "by the server); CONNINFO is a libpq connection string or service name, such as\n"
    "\"service=librato\" (passwords belong in ~/.pgpass, never on the command line:\n"
    "a string with password= or sslpassword= is refused). Over the network a string\n"
    "that names no sslmode (nor does its service entry) is used with verify-full.\n"
    "\n"
    "commands:\n"
    "  list [--filter TEXT] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--wide]\n"
    "        one run a line, oldest first, tab-separated: id, start, end, outcome,\n"
    "        protocol number, customer, readings, and \"simulated\" for a run on a\n"
    "        simulated balance (librato-demo). --filter keeps the runs whose\n"
    "        protocol number, customer, reference or weight number contains TEXT\n"
    "        (without regard to case); --from and --to limit the start date.\n"
    "        --wide adds four fields after the readings: \"simulated\" or empty,\n"
    "        the run's identity (UUID), its workstation (host name) and the server\n"
    "        role that sent it (empty in a local archive).\n"
    "  table ID|last\n"
    "        the run's results table: the header line, one line per row with the\n"
    "        nine cells tab-separated, then \"# lblSKO: <caption>\" and\n"
    "        \"# end: finished|stopped|timeout|link-lost|interrupted|open\"\n"
    "        (open: no end was recorded; the run is going on or was cut short),\n"
    "        and \"# simulated\" for a run on a simulated balance.\n"
    "  protocol ID|last FILE.docx\n"
    "        the run's protocol, built from the stored inputs and cells as the\n"
    "        program builds it; dated as the run's latest saved protocol, else as\n"
    "        its end, else as its start. Built with the template that protocol was\n"
    "        built from while it is unchanged, else with the one found from the\n"
    "        current folder, which the tool then names on standard error.\n"
    "  evaluation ID|last [--budget]\n"
    "        the run's evaluation (its latest), computed again from what the archive\n"
    "        keeps of it: a header line, then one tab-separated line per test weight\n"
    "        in the order of the run: number, nominal_g, mct_g, deviation_mg, U_mg,\n"
    "        mpe_mg (empty when there is none), verdict (conforms, fails,\n"
    "        undetermined, none), k (the coverage factor of that U), k_rule (fixed,\n"
    "        or nu_eff: Student's t for 95.45 % at the effective degrees of freedom),\n"
    "        nu_eff (inf when infinite). --budget adds each weight's budget lines.\n"
    "        Fails for a run without an evaluation, or one that differs from what was\n"
    "        stored.\n"
    "  export ID|last FILE.csv\n"
    "        the results table for spreadsheets: UTF-8, ';'-separated, decimal comma.\n"
    "  verify [--protocol FILE.docx | --certificate FILE.docx]\n"
    "        checks the database file, then every run: its hash chain, its rows\n"
    "        against its plan, and every row and computed cell recomputed from the\n"
    "        stored readings, every evaluation computed again from its stored\n"
    "        inputs, and every calibration certificate against the evaluation it\n"
    "        printed (each text it printed computed again); then that no\n"
    "        certificate number was issued twice, and the ledger, the chain over\n"
    "        the runs, against them: a run deleted, swapped or cut back after its\n"
    "        end shows. Names each run that fails, and what is missing, and exits\n"
    "        with 1.\n"
    "        With --protocol: the archive line of a saved or printed protocol (run,\n"
    "        entry and the first 16 hex digits of that entry's hash) against the\n"
    "        archive, the hash recomputed from the stored contents. A protocol names\n"
    "        its run by the number of the archive it was built from (a workstation's\n"
    "        file); one built with --server by the run's identity beside the\n"
    "        server's number, found by it after any restore.\n"
    "        With --certificate: a certificate's file against the archive: the\n"
    "        certificate issued with the file's SHA-256, its run checked, and the\n"
    "        certificate that replaced it, if any; a file that names a certificate\n"
    "        (in its document properties) but is not the document issued, or that\n"
    "        names none, fails.\n"
    "        On the server (which keeps no ledger: it refuses every change of what\n"
    "        it holds) the runs are checked, and that each run's head is its last\n"
    "        entry; the maintenance journal is shown.\n"
    "  verify [--role ROLE] (with both --server and --archive FILE)\n"
    "        a workstation's file (read only) against the server's copy of its runs:\n"
    "        each run the server lost, altered or holds as another role's (ROLE:\n"
    "        the one that should hold them; else the one holding most), then the\n"
    "        maintenance journal; exit status 1 when a run differs.\n"
    "  certificate ID|last --out FILE.docx [--pdf] [--fields FILE.json]\n"
    "              [--amends NUMBER --reason TEXT] [--force]\n"
    "        issues the run's calibration certificate from the certificate template\n"
    "        (Templates/Certificate.dotx below the current folder when it counts,\n"
    "        else the laboratory's data folder, else the one shipped): the run must\n"
    "        have finished and hold an evaluation that computes again to what was\n"
    "        stored, with U for every weight. --fields is the laboratory's part\n"
    "        (JSON, texts: laboratory, address, accreditation, method, authoriser,\n"
    "        authoriser_function, number_prefix, reference_certificate,\n"
    "        reference_certificate_date, reference_laboratory, customer_address,\n"
    "        accuracy_class; conformity true or false). The number is\n"
    "        <prefix>-<year>-<sequence>, the sequence one more than the highest of\n"
    "        that prefix and year in the archive, taken in the archive's write\n"
    "        transaction together with the certificate kept with its run; with\n"
    "        --server the laboratory's server gives the sequence (an archive\n"
    "        replicated to a server is refused without it), and a server that\n"
    "        cannot be reached means no number now. A run has one certificate: an\n"
    "        amended one (--amends the number it replaces, --reason why) gets a new\n"
    "        number and names the one it replaces; without --fields it keeps that\n"
    "        one's laboratory part. --pdf writes FILE.pdf beside it through\n"
    "        LibreOffice. Each refusal is a line on standard error, and nothing is\n"
    "        issued. An existing FILE is replaced only with --force.\n"
    "  certificates [ID|last]\n"
    "        the certificates of the archive (or of the run), one a line,\n"
    "        tab-separated: run, number, time of issue, the number it replaces,\n"
    "        the document's sha256, its path.\n"
    "  backup FILE\n"
    "        a consistent copy of the archive into FILE (also while the program\n"
    "        writes to it); FILE is replaced only when the copy is complete.\n"
    "  register ID...|last | --from YYYY-MM-DD --to YYYY-MM-DD --out FILE.xml\n"
    "           [--schema FILE.xsd] [--again] [--force]\n"
    "        the national register's import file of the runs: one record per\n"
    "        verified weight (or set) from the run's register data and its\n"
    "        evaluation computed again; a weight that conforms is applicable, one\n"
    "        that fails inapplicable with its reasons; one without a verdict (or\n"
    "        undetermined) is left out and named on standard error, as is a run\n"
    "        without register data, without an end, whose evaluation differs, or\n"
    "        dated after today. A set goes whole: the other runs that hold its\n"
    "        weights are taken from the archive; a set whose runs differ (date,\n"
    "        interval, kind, owner, ...) is left out. Weights already exported\n"
    "        are left out unless --again (the register would hold them twice once\n"
    "        it has answered). A verification older than 40 working days\n"
    "        (Monday to Friday) is exported with a warning. More than 5000\n"
    "        records or 5 MB go into numbered files (FILE-1.xml, ...). Every file\n"
    "        is checked against the schema before any is written: --schema\n"
    "        FILE.xsd (the laboratory's copy from its account), else the schema\n"
    "        shipped with the program. An existing file (or numbered sibling) is\n"
    "        replaced only with --force. Each file written is recorded on every\n"
    "        run it holds (path, SHA-256, time, record order, each record's\n"
    "        cipher, date and fit flag); standard output names the files, one a\n"
    "        line: path, records, sha256. Exit status 1 when any run or weight\n"
    "        asked for was left out, even with a file written.\n"
    "  register-answer FILE.xml [--export FILE.xml]\n"
    "        the register's processing file of an export: its records paired by\n"
    "        position with the records of the export (the file given with\n"
    "        --export, else the latest export recorded), and the certificate\n"
    "        numbers stored with each weight's run. Refused, nothing stored, when\n"
    "        its count of records differs from the export's, when a certificate\n"
    "        number contradicts the record (another cipher or date, a certificate\n"
    "        for an unfit record, a notice for a fit one, no number of the\n"
    "        register's form) or its processing started before a verification.\n"
    "  register-exports [ID|last]\n"
    "        every export to the register recorded in the archive (or the run's),\n"
    "        oldest first, one file and run a line, tab-separated: run, time, file,\n"
    "        sha256, records in the file, weights of the run in it. A run exported\n"
    "        twice has two lines.\n"
    "  sync [--retry-refused] [--new-server] [--time-limit SECONDS]\n"
    "        (with --server; --archive FILE for another archive than this user's)\n"
    "        checks what the server holds of each run against the file and what\n"
    "        the server once confirmed (a run lost there is named and sent again;\n"
    "        one altered there, or held by another role, is named), then sends what\n"
    "        the server lacks, oldest run first, a line per piece the server took.\n"
    "        A run the server refuses is named with the reason, at every sync, and\n"
    "        not sent again until --retry-refused; one it cannot take now is named\n"
    "        and left for the next sync. A server of another archive than the one\n"
    "        this file sends to is given nothing unless --new-server. Stops after\n"
    "        SECONDS (600) and names what it could not send. Exit status 1 when a run\n"
    "        was refused, lost, altered or left, or time ran out, or the server\n"
    "        could not be reached.\n"
    "  server init (with --server, once, as the database's administrator: a\n"
    "        superuser, or a role with CREATEROLE that owns the database)\n"
    "        creates the archive's schema on the server or brings it forward, owned\n"
    "        by librato_owner (which cannot log in), with the group roles\n"
    "        librato_writer and librato_reader, and says which role does what\n"
    "        (version 3: the certificate numbers the server gives).\n"
    "  server check (with --server)\n"
    "        the schema version, how the connection travels, what the connected role\n"
    "        may do, the owner, any trigger that does not fire (exit status 1), the\n"
    "        counts and the maintenance journal.\n"
    "\n"
    "  --help  this text\n"
    "\n"
    "exit status: 0 done, 1 failed, 2 wrong command line.\n";

namespace {

namespace fs = std::filesystem;

// Runs fetched per listRuns call by list and verify. A page shorter than this ends the loop, so
// 2500 runs take pages of 1000, 1000 and 500, while exactly 2000 runs take a third, empty request.
constexpr int kPage = 1000;

// Turns tab, newline and carriage return into spaces, so a free text such as a customer name
// cannot split a tab-separated field or add a line to the listing; every other character passes
// unchanged.
std::string Flat(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// State shared by all commands of one invocation: the two streams, where the archive lives, and
// the store opened last. Every open assigns store anew, so a command and the callbacks it hands
// out work on whichever store was opened most recently.
struct Cli {
  std::ostream& out;
  std::ostream& err;
  std::string archivePath;
  std::unique_ptr<ArchiveStore> store;
  std::string server;  // --server CONNINFO; empty: the local archive
  // Set only when --archive appears, so the default path can be told apart from one the user
  // named; RunArchiveCli needs this to refuse or route the combination of --archive and --server.
  bool archiveGiven = false;

  // Command-line errors: the reason, then the full usage text, and exit status 2.
  int usage(const std::string& why) {
    err << "librato-archive: " << why << "\n" << kArchiveUsage;
    return 2;
  }
  // Any other failure: the reason alone on the error stream, and exit status 1.
  int failed(const std::string& why) {
    err << "librato-archive: " << why << "\n";
    return 1;
  }

  // Opens the server when one was given, ignoring mode; otherwise opens the local file with mode,
  // which by default accepts only an archive that already exists. The SQLite opener's note is
  // passed on only when the open succeeded. On failure the status detail is printed and false is
  // returned, leaving store null.
  bool open(OpenOptions::Mode mode = OpenOptions::Mode::Existing) {
    Status st;
    if (!server.empty()) {
      ServerOpenResult r = ServerStore::Open(server);
      store = std::move(r.store);
      st = r.status;
    } else {
      OpenOptions o;
      o.mode = mode;
      OpenResult r = OpenSqliteArchive(archivePath, o);
      store = std::move(r.store);
      st = r.status;
      if (store && !r.note.empty()) err << "librato-archive: " << r.note << "\n";
    }
    if (!store) err << "librato-archive: " << st.detail << "\n";
    return store != nullptr;
  }

  // "last" or a run number.
  std::optional<RunId> runOf(const std::string& which) {
    // "last" asks the store for its newest run. A store error and an empty archive both yield
    // nullopt, each with its own message.
    if (which == "last") {
      std::optional<RunId> id;
      Status st = store->lastRun(id);
      if (!st.ok()) {
        err << "librato-archive: " << st.detail << "\n";
        return std::nullopt;
      }
      if (!id) err << "librato-archive: the archive holds no run\n";
      return id;
    }
    // Otherwise the whole text must be a decimal number of at least 1. from_chars stops at the
    // first non-digit, so "12a" leaves p short of the end; it accepts no leading '+'; an
    // overflowing number sets ec; and "0" fails id < 1. Each case is refused with the same
    // message.
    RunId id = 0;
    auto [p, ec] = std::from_chars(which.data(), which.data() + which.size(), id);
    if (ec != std::errc() || p != which.data() + which.size() || id < 1) {
      err << "librato-archive: '" << which << "' is neither a run number nor \"last\"\n";
      return std::nullopt;
    }
    return id;
  }

  // Resolves the run word, then loads the full run. Every failure has already been reported by
  // then, so callers only return 1 on nullopt.
  std::optional<StoredRun> load(const std::string& which) {
    std::optional<RunId> id = runOf(which);
    if (!id) return std::nullopt;
    StoredRun run;
    Status st = store->loadRun(*id, run);
    if (!st.ok()) {
      err << "librato-archive: " << st.detail << "\n";
      return std::nullopt;
    }
    return run;
  }

  // Options and their values come in pairs, except --wide. A value-taking option as the last word
  // is a usage error. The store is opened only after the whole line was accepted, so a bad option
  // never touches the archive.
  int list(const std::vector<std::string>& a) {
    RunFilter f;
    bool wide = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == "--wide") {
        wide = true;
        continue;
      }
      if (i + 1 >= a.size()) return usage("list: " + a[i] + " needs a value");
      const std::string& v = a[i + 1];
      if (a[i] == "--filter") {
        f.text = v;
      } else if (a[i] == "--from" || a[i] == "--to") {
        // --from and --to go through the same date check and land in fromDay or toDay; a repeated
        // option keeps the last value given.
        std::optional<DateTime> day = DayOfDateText(v);
        if (!day) return usage("list: '" + v + "' is no date of the form YYYY-MM-DD");
        (a[i] == "--from" ? f.fromDay : f.toDay) = day;
      } else {
        return usage("list: unknown option " + a[i]);
      }
      ++i;
    }
    if (!open()) return 1;
    // A page at a time: the first lines come at once, whatever the size.
    RunPage page;
    page.limit = kPage;
    for (;;) {
      std::vector<RunSummary> runs;
      // Each request carries the same filter; page.from moves to the last id printed, so the next
      // request continues after it.
      Status st = store->listRuns(f, page, runs);
      if (!st.ok()) return failed(st.detail);
      for (const RunSummary& r : runs) {
        out << r.id << '\t' << r.started << '\t' << r.ended << '\t' << OutcomeWord(r.outcome)
            << '\t' << Flat(r.protocolNumber) << '\t' << Flat(r.customer) << '\t' << r.readings;
        // With --wide the simulated field is always present, empty or not, so the column count
        // stays fixed. Without --wide the word is appended only for simulated runs, so narrow
        // lines have seven or eight fields.
        if (wide)
          out << '\t' << (r.simulated ? "simulated" : "") << '\t' << r.uuid << '\t'
              << Flat(r.workstation) << '\t' << Flat(r.writer);
        else if (r.simulated)
          out << "\tsimulated";
        out << '\n';
      }
      if (static_cast<int>(runs.size()) < kPage) break;
      // A full page may still be the last one; the next request then comes back empty and ends the
      // loop.
      page.from = runs.back().id;
    }
    return 0;
  }

  // Takes exactly one argument, the run; the text ResultsText builds for it goes to standard
  // output unchanged.
  int table(const std::vector<std::string>& a) {
    if (a.size() != 1) return usage("table needs ID or last");
    if (!open()) return 1;
    std::optional<StoredRun> run = load(a[0]);
    if (!run) return 1;
    out << ResultsText(*run);
    return 0;
  }

  // Builds a protocol from the stored run in four steps: the template is chosen, inputs are
  // derived from the run and its table, the document is built, and it is saved to the second
  // argument.
  int protocol(const std::vector<std::string>& a) {
    if (a.size() != 2) return usage("protocol needs ID or last, and a file name");
    if (!open()) return 1;
    std::optional<StoredRun> run = load(a[0]);
    if (!run) return 1;
    const StoredTable t = TableOf(*run);
    // The template its saved protocol was built from while it is unchanged;
    // else the one found from here, and the tool says so.
    const StoredTemplate used = TemplateForStoredRun(
        *run, ProtocolTemplatePath(CountedStartFolder(fs::current_path().string())));
    // Only a missing or changed recorded template triggers the warning. Both cases name the
    // recorded path and hash and the path that will be used instead, whose hash reads "unknown"
    // when it could not be taken.
    if (used.kind == StoredTemplate::Kind::Missing || used.kind == StoredTemplate::Kind::Changed) {
      err << "librato-archive: the saved protocol was built with the template " << used.recordedPath
          << " (SHA-256 " << used.recordedSha256 << "), which "
          << (used.kind == StoredTemplate::Kind::Missing
                  ? std::string("is no longer there")
                  : "has changed since (now SHA-256 " + used.recordedFileSha256 + ")")
          << "; using " << used.path << " (SHA-256 "
          << (used.sha256.empty() ? std::string("unknown") : used.sha256) << ") instead\n";
    }
    // ProtocolInputsOf may throw on stored data it cannot turn into inputs. That is caught here
    // and becomes exit 1, rather than escaping to the outer handler, so the message names the
    // protocol.
    ProtocolInputs in;
    try {
      in = ProtocolInputsOf(*run, t, used.path);
    } catch (const std::exception& e) {
      return failed(std::string("the protocol cannot be built: ") + e.what());
    }
    // Build errors come back in the result rather than as exceptions, and nothing is written
    // unless the build succeeded.
    BuildResult built = BuildProtocol(in);
    if (!built.ok()) return failed("the protocol cannot be built: " + built.error);
    // save reports failure through its result; the message names the target file.
    SaveResult saved = built.document->save(a[1]);
    if (!saved) return failed("cannot write " + a[1] + ": " + saved.error);
    return 0;
  }

  // --budget may stand before or after the run word; every other word is collected, and exactly
  // one must remain.
  int evaluation(const std::vector<std::string>& a) {
    std::vector<std::string> rest;
    bool budget = false;
    for (const std::string& x : a) {
      if (x == "--budget")
        budget = true;
      else
        rest.push_back(x);
    }
    if (rest.size() != 1) return usage("evaluation needs ID or last, and perhaps --budget");
    if (!open()) return 1;
    std::optional<StoredRun> run = load(rest[0]);
    if (!run) return 1;
    // Only the run's latest evaluation entry is recomputed; a run without any evaluation fails
    // with exit 1.
    const Entry* e = LatestEvaluation(*run);
    if (!e) return failed("run " + std::to_string(run->id) + " has no evaluation");
    const RecomputedEvaluation r = RecomputeEvaluation(*run, *e);
    // When the recomputation differs from what was stored, each difference is printed on the error
    // stream before the summary failure, and no table is written.
    if (!r.ok()) {
      for (const std::string& p : r.problems) err << "librato-archive: " << p << "\n";
      return failed("the evaluation of run " + std::to_string(run->id) + " (entry " +
                    std::to_string(e->seq) + ") is not what its inputs give");
    }
    // Notes go to the error stream so that standard output stays the header plus one line per
    // weight, fit for a spreadsheet or a script.
    for (const std::string& note : evaluation::EvaluationNotes(r.result))
      err << "librato-archive: " << note << "\n";
    out << evaluation::EvaluationHeader() << "\n";
    for (const std::string& line : evaluation::EvaluationLines(r.result, budget))
      out << line << "\n";
    return 0;
  }

  // Writes the run's results table as CSV. WriteFileAtomically replaces the file only as a whole,
  // and its failure is reported with the file name.
  int exportCsv(const std::vector<std::string>& a) {
    if (a.size() != 2) return usage("export needs ID or last, and a file name");
    if (!open()) return 1;
    std::optional<StoredRun> run = load(a[0]);
    if (!run) return 1;
    SaveResult saved = WriteFileAtomically(a[1], CsvText(TableOf(*run).table));
    if (!saved) return failed("cannot write " + a[1] + ": " + saved.error);
    return 0;
  }

  // A protocol's archive line against the archive: the entry it names,
  // its hash recomputed from the stored contents (not the stored hashes).
  int verifyProtocol(const std::string& file) {
    // The first paragraph, in document order, that reads as an archive line gives the anchor, and
    // the loop stops there. A document that cannot be opened fails with exit 1 before the archive
    // is opened.
    std::optional<ArchiveAnchor> anchor;
    try {
      const DocxDocument doc = DocxDocument::Open(file);
      for (int p = 1; p <= doc.paragraphCount() && !anchor; ++p)
        anchor = ArchiveAnchorOfLine(doc.paragraphText(p));
    } catch (const std::exception& e) {
      return failed("cannot read " + file + ": " + e.what());
    }
    // A readable protocol without an archive line is a result of the check, so it goes to standard
    // output, still with exit status 1.
    if (!anchor) {
      out << "protocol " << file << " names no run of the archive\n";
      return 1;
    }
    if (!open()) return 1;
    // A protocol from the laboratory's server names its run by identity,
    // whatever number a restore has given it since.
    RunId id = anchor->run;
    // named is what the report calls the run: its number alone, or, for a protocol built from the
    // server, its identity together with the number it had then. findRun then turns that identity
    // into the number the run has now.
    std::string named = std::to_string(anchor->run);
    if (!anchor->uuid.empty()) {
      named = anchor->uuid + " (" + std::to_string(anchor->run) + " when it was built)";
      if (Status st = store->findRun(anchor->uuid, id); !st.ok()) {
        out << "protocol " << file << " names run " << named << ", entry " << anchor->entry << ": "
            << st.detail << "\n";
        return 1;
      }
    }
    StoredRun run;
    if (Status st = store->loadRun(id, run); !st.ok()) {
      out << "protocol " << file << " names run " << named << ", entry " << anchor->entry << ": "
          << st.detail << "\n";
      return 1;
    }
    // Recomputes the chain from the stored header and entries, not from the stored hashes: it
    // starts from the header's hash and folds in each entry up to and including the named one.
    // Entry 0 names the header itself, so the loop breaks at once; for entry 5 it stops after
    // folding the entry whose seq is 5.
    Hash h = HeaderHash(run.header);
    bool found = anchor->entry == 0;
    for (const Entry& e : run.entries) {
      if (found) break;
      h = EntryHash(h, e);
      found = e.seq == anchor->entry;
    }
    const std::string where =
        "run " +
        (anchor->uuid.empty() ? named : anchor->uuid + " (now " + std::to_string(id) + ")") +
        ", entry " + std::to_string(anchor->entry) + " (" + anchor->hashPrefix + ")";
    // An entry number the run never reached means the protocol names more than the archive holds;
    // this is reported with the run's head sequence.
    if (!found) {
      out << "protocol " << file << " does not match the archive: " << where
          << " is not in the archive (the run ends at entry " << run.headSeq << ")\n";
      return 1;
    }
    // A protocol prints only the first 16 hex digits, so only those are compared. A difference
    // means the stored contents up to that entry no longer give the printed hash.
    if (HexOf(h).substr(0, 16) != anchor->hashPrefix) {
      out << "protocol " << file << " does not match the archive: " << where << " now hashes to "
          << HexOf(h).substr(0, 16) << "; the run was changed after the protocol was made\n";
      return 1;
    }
    // A matching hash is not enough on its own: the run must also pass the full check, evaluations
    // included, before the protocol counts as matching.
    RunCheck check = VerifyRun(run);
    for (std::string& p : VerifyEvaluations(run)) check.problems.push_back(std::move(p));
    if (!check.ok()) {
      out << "protocol " << file << " matches " << where << ", but the run fails the check:\n";
      for (const std::string& p : check.problems) out << "  " << p << "\n";
      return 1;
    }
    // The file's own SHA-256 is looked up among the run's saved-protocol entries. A match adds
    // when that file was saved, with the last matching entry winning; a hash that cannot be taken
    // simply leaves the remark out.
    std::string sha, error;
    std::string same;
    if (Sha256OfFile(file, sha, error))
      for (const Entry& e : run.entries)
        if (e.kind == EntryKind::ProtocolSaved && e.sha256 == sha)
          same = " and is the file saved at " + e.atIso;
    out << "protocol " << file << " matches the archive: " << where << same << "\n";
    return 0;
  }

  int verify(const std::vector<std::string>& a) {
    // A protocol names its run by the number of the archive it was built
    // from: the workstation's file, or the server for one built from there.
    if (a.size() == 2 && a[0] == "--protocol") return verifyProtocol(a[1]);
    // A certificate file is checked by the certificate code, which opens the store through the
    // callbacks of certificateIo.
    if (a.size() == 2 && a[0] == "--certificate") {
      CertificateCliIo io = certificateIo();
      return VerifyCertificateFile(a[1], io);
    }
    // Any other argument is a usage error; a plain verify checks the whole archive.
    if (!a.empty())
      return usage("verify takes no arguments but --protocol FILE.docx or --certificate FILE.docx");
    // The store is opened here rather than through open() so that a failure is reported on
    // standard output, as a result of the check. The local file must already exist.
    if (!server.empty()) {
      ServerOpenResult r = ServerStore::Open(server);
      if (!r.store) {
        out << "the archive cannot be checked: " << r.status.detail << "\n";
        return 1;
      }
      store = std::move(r.store);
    } else {
      OpenOptions o;
      o.mode = OpenOptions::Mode::Existing;
      OpenResult r = OpenSqliteArchive(archivePath, o);
      if (!r.store) {
        out << "the archive cannot be checked: " << r.status.detail << "\n";
        return 1;
      }
      if (!r.note.empty()) err << "librato-archive: " << r.note << "\n";
      store = std::move(r.store);
    }
    // The ledger and every run as of one moment: a run that another
    // program begins or ends during the check is neither a run slipped in
    // nor one cut short.
    if (Status snap = store->beginSnapshot(); !snap.ok()) {
      out << "the archive cannot be checked: " << snap.detail << "\n";
      return 1;
    }
    // ok tracks only the database-level check. A problem there marks the archive damaged, but the
    // runs are still checked; run, certificate and ledger failures decide the exit status further
    // down.
    bool ok = true;
    std::vector<std::string> problems;
    Status st = store->checkStorage(problems);
    if (!st.ok()) {
      out << "the database file cannot be checked: " << st.detail << "\n";
      ok = false;
    }
    const char* where = server.empty() ? "database file: " : "server: ";
    for (const std::string& p : problems) {
      out << where << p << "\n";
      ok = false;
    }
    // The ledger is read first, and each loaded run is later added to it; an unreadable ledger
    // ends the check at once with exit 1.
    std::vector<LedgerRecord> records;
    st = store->loadLedger(records);
    if (!st.ok()) {
      out << "the ledger cannot be read: " << st.detail << "\n";
      return 1;
    }
    LedgerCheck ledger(std::move(records));
    // Collected across all runs: the certificate entries for the duplicate-number check, the count
    // of failing runs, and their ids joined as "3, 7, 12" for the closing summary.
    std::vector<RunAnnex> certificates;
    int failedRuns = 0;
    std::int64_t count = 0;
    std::string names;
    RunPage page;
    page.limit = kPage;
    for (;;) {
      std::vector<RunSummary> runs;
      st = store->listRuns({}, page, runs);
      if (!st.ok()) {
        out << "the runs cannot be listed: " << st.detail << "\n";
        return 1;
      }
      for (const RunSummary& s : runs) {
        ++count;
        StoredRun run;
        std::vector<std::string> found;
        // A run that cannot be loaded counts as failing, with that reason. A run that loads has
        // its chain, rows, evaluations and certificates checked and its certificate entries
        // collected; it is fed to the ledger only when the store keeps one.
        if (Status ls = store->loadRun(s.id, run); !ls.ok()) {
          found.push_back("cannot be read: " + ls.detail);
        } else {
          found = VerifyRun(run).problems;
          for (std::string& p : VerifyEvaluations(run)) found.push_back(std::move(p));
          for (std::string& p : VerifyCertificates(run)) found.push_back(std::move(p));
          for (const Entry& e : run.entries)
            if (e.kind == EntryKind::Certificate)
              certificates.push_back({run.id, run.header.uuid, e});
          if (store->keepsLedger()) ledger.addRun(run);
        }
        if (found.empty()) continue;
        ++failedRuns;
        names += (names.empty() ? "" : ", ") + std::to_string(s.id);
        out << "run " << s.id << " fails:\n";
        // At most 20 problems are printed per run: a run with 23 shows 20 lines and then "... and
        // 3 more".
        constexpr std::size_t kShown = 20;
        for (std::size_t i = 0; i < found.size() && i < kShown; ++i)
          out << "  " << found[i] << "\n";
        if (found.size() > kShown) out << "  ... and " << found.size() - kShown << " more\n";
      }
      if (static_cast<int>(runs.size()) < kPage) break;
      page.from = runs.back().id;
    }
    // A certificate number is issued once in the archive.
    const std::vector<std::string> twice = CertificateNumberProblems(certificates);
    for (const std::string& t : twice) out << t << "\n";
    // The server keeps no ledger: it refuses every change of what it holds.
    const std::vector<std::string> gaps =
        store->keepsLedger() ? ledger.problems() : std::vector<std::string>{};
    for (const std::string& g : gaps) out << "ledger: " << g << "\n";
    // The server's maintenance, when there was any: what its owner changed.
    if (auto* lab = dynamic_cast<ServerStore*>(store.get())) {
      std::vector<MaintenanceRecord> journal;
      if (Status js = lab->journal(journal); !js.ok())
        out << "the maintenance journal cannot be read: " << js.detail << "\n";
      else if (!journal.empty())
        PrintJournal(out, journal);
    }
    // The summary lines come after all the details, so the counts close the report.
    if (failedRuns)
      out << failedRuns << " of " << count << " runs fail the check: " << names << "\n";
    if (!gaps.empty())
      out << "the ledger shows " << gaps.size() << (gaps.size() == 1 ? " problem" : " problems")
          << " with the runs as a whole (deleted, reordered or cut runs)\n";
    // Any failing run, ledger problem or repeated certificate number returns 1 without the final
    // line. Only when there are none does the database-level result choose between "archive ok"
    // and "archive damaged".
    if (failedRuns || !gaps.empty() || !twice.empty()) return 1;
    out << (ok ? "archive ok: " : "archive damaged; ") << count << " runs verified\n";
    return ok ? 0 : 1;
  }

  // The certificate commands work on the local archive (verify and
  // certificates may read the server's with --server instead); they add to
  // it as the program's companion, and `certificate --server` asks the
  // server for the number only.
  CertificateCliIo certificateIo() {
    CertificateCliIo io{out, err, {}, server};
    // The callback captures this, so each call replaces Cli's store, and the returned pointer
    // stays valid only until the next open. Writing opens the local file in companion mode even
    // with --server; reading goes through open() and so reads the server when one is given.
    io.open = [this](bool write) -> ArchiveStore* {
      if (write) {
        OpenOptions o;
        o.mode = OpenOptions::Mode::Companion;
        OpenResult r = OpenSqliteArchive(archivePath, o);
        store = std::move(r.store);
        if (!store) err << "librato-archive: " << r.status.detail << "\n";
        return store.get();
      }
      return open() ? store.get() : nullptr;
    };
    return io;
  }

  // Refuses a target that is the archive file itself. equivalent with an error code returns false
  // when a path does not exist, so a new backup file passes, and the store then does the copy and
  // reports on it.
  int backup(const std::vector<std::string>& a) {
    if (a.size() != 1) return usage("backup needs a file name");
    std::error_code ec;
    if (fs::equivalent(a[0], archivePath, ec))
      return failed("the backup cannot replace the archive itself");
    if (!open()) return 1;
    Status st = store->backup(a[0]);
    if (!st.ok()) return failed(st.detail);
    out << "archive copied to " << a[0] << "\n";
    return 0;
  }
};

}  // namespace

// Global options are taken from anywhere in the line, before or after the command, and removed;
// --help anywhere prints the usage and returns 0 at once. The first remaining word is the command
// and the rest are its arguments.
int RunArchiveCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The archive path starts as the user's default and is replaced by --archive; no store is opened
  // until a command asks for one.
  Cli cli{out, err, DefaultArchivePath(), nullptr, {}, false};
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      out << kArchiveUsage;
      return 0;
    }
    if (args[i] == "--archive") {
      if (i + 1 >= args.size()) return cli.usage("--archive needs a file name");
      cli.archivePath = args[++i];
      cli.archiveGiven = true;
      continue;
    }
    if (args[i] == "--server") {
      // An empty connection string is refused here, because an empty server string means the local
      // archive everywhere else in the tool.
      if (i + 1 >= args.size() || args[i + 1].empty())
        return cli.usage("--server needs a connection string");
      cli.server = args[++i];
      continue;
    }
    rest.push_back(args[i]);
  }
  if (rest.empty()) return cli.usage("no command given");
  const std::string command = rest.front();
  rest.erase(rest.begin());
  // As the program's settings: a password lives in ~/.pgpass or the
  // service file, never on a command line others may read.
  if (!cli.server.empty())
    if (const std::string why = ConninfoProblem(cli.server); !why.empty())
      return cli.usage(
          "--server: the connection string is refused: " + why +
          (why == kHoldsAPassword ? " (passwords belong in ~/.pgpass or the service file)" : ""));
  // Sync, server and the file-against-server verify share this bundle; its usage callback lets
  // them fail with the same usage text and exit status 2.
  ServerCliIo serverIo{out, err, cli.server, cli.archivePath,
                       [&cli](const std::string& why) { return cli.usage(why); }};
  // verify with both options compares the file with the server. It is dispatched before the rule
  // below, which otherwise lets only sync and certificate take both options.
  if (!cli.server.empty() && cli.archiveGiven && command == "verify")
    return VerifyFileAgainstServer(rest, serverIo);
  if (!cli.server.empty() && cli.archiveGiven && command != "sync" && command != "certificate")
    return cli.usage(
        "--archive and --server name two archives: only sync, verify and certificate take "
        "both");
  if (!cli.server.empty() && command == "backup")
    return cli.usage(
        "backup copies a local archive; the server is backed up with PostgreSQL's own tools");
  // Every command runs inside the try, so an exception from any of them ends as a one-line failure
  // with exit 1.
  try {
    if (command == "sync") return SyncCommand(rest, serverIo);
    if (command == "server") return ServerCommand(rest, serverIo);
    if (command == "list") return cli.list(rest);
    if (command == "table") return cli.table(rest);
    if (command == "protocol") return cli.protocol(rest);
    if (command == "evaluation") return cli.evaluation(rest);
    if (command == "export") return cli.exportCsv(rest);
    if (command == "verify") return cli.verify(rest);
    if (command == "backup") return cli.backup(rest);
    // Both certificate commands share one bundle, whose open callback works on the Cli's store.
    if (command == "certificate" || command == "certificates") {
      CertificateCliIo io = cli.certificateIo();
      return command == "certificate" ? CertificateCommand(rest, io)
                                      : CertificatesCommand(rest, io);
    }
    if (command == "register" || command == "register-answer" || command == "register-exports") {
      // They add to ended runs of the local archive; sync takes the
      // additions to the server.
      if (!cli.server.empty())
        return cli.usage(command + " works on the local archive, not with --server");
      // register-exports only reads and needs an existing archive; register and register-answer
      // add records, so they open in companion mode.
      const OpenOptions::Mode mode = command == "register-exports" ? OpenOptions::Mode::Existing
                                                                   : OpenOptions::Mode::Companion;
      // The callback opens on each call, replacing the store held by cli. It captures cli by
      // reference, and cli outlives the command call.
      RegisterCliIo io{out, err, [&cli, mode]() -> ArchiveStore* {
                         return cli.open(mode) ? cli.store.get() : nullptr;
                       }};
      if (command == "register-exports") return RegisterExportsCommand(rest, io);
      return command == "register" ? RegisterCommand(rest, io) : RegisterAnswerCommand(rest, io);
    }
  } catch (const std::exception& e) {
    return cli.failed(e.what());
  }
  // Reached only when no command matched; an unknown word is a usage error with exit 2.
  return cli.usage("unknown command " + command);
}

}  // namespace librato::archive
