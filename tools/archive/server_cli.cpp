/*
 * Implements sync, server init/check and the check of a local archive file against the server's
 * copy. SyncCommand opens the local SQLite archive as a companion and reconciles its replica notes
 * with the server. It then sends what is pending under one shared deadline, printing progress and
 * refusals as they arrive, and ends with a summary and a backlog listing on timeout. ServerCommand
 * either initialises the server archive or prints its state. VerifyFileAgainstServer fetches
 * server copies of every local run in batches, infers the sending role and judges each run.
 * PrintJournal is shared by check and verify to print the server's maintenance journal.
 */
#include "server_cli.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "archive/server/replication.h"
#include "archive/sqlite_store.h"

namespace librato::archive {

namespace {

using Code = Status::Code;

// How long a sync may take unless told otherwise.
constexpr int kDefaultTimeLimitS = 600;

// Tabs, newlines and carriage returns become spaces, so text from the server or a file stays on
// one output line and cannot break tab-separated columns.
std::string Flat(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

int Failed(ServerCliIo& io, const std::string& why) {
  io.err << "librato-archive: " << why << "\n";
  return 1;
}

std::string RunName(const ReplicaRefusal& r) {
  return "run " + std::to_string(r.id) + " " + r.uuid + " (protocol " + Flat(r.protocolNumber) +
         ", started " + r.started + ")";
}

// Each enumerator is handled; the final return covers a value outside them.
const char* FoundWords(ReplicaRefusal::Kind k) {
  switch (k) {
    case ReplicaRefusal::Kind::Refused:
      return "refused by the server";
    case ReplicaRefusal::Kind::Foreign:
      return "held on the server by another role";
    case ReplicaRefusal::Kind::Altered:
      return "altered on the server";
    case ReplicaRefusal::Kind::Lost:
      return "lost on the server, sent again";
    case ReplicaRefusal::Kind::LocalChanged:
      return "changed in this computer's file after the server confirmed it";
    case ReplicaRefusal::Kind::OtherServer:
      return "not sent: another server";
  }
  return "refused by the server";
}

// Only 1 takes the singular: "1 row", "0 rows", "3 rows".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// One header line per maintenance transaction, then its first changes, then the remaining count.
// For example, changes 12 with 5 first changes prints "... and 7 more". The acting role is shown
// only when it differs from the login, and an empty client means the server's own socket.
void PrintJournal(std::ostream& out, const std::vector<MaintenanceRecord>& journal) {
  if (journal.empty()) {
    out << "maintenance journal: no maintenance\n";
    return;
  }
  out << "maintenance journal: "
      << Plural(journal.size(), "maintenance transaction", "maintenance transactions") << "\n";
  for (const MaintenanceRecord& m : journal) {
    out << "  maintenance " << m.id << ", " << m.began << ", login " << m.login;
    if (m.acting != m.login) out << " acting as " << m.acting;
    out << (m.client.empty() ? std::string(" on the server's own socket") : " from " + m.client)
        << ", reason \"" << Flat(m.reason) << "\": " << Plural(m.changes, "row", "rows")
        << " changed\n";
    for (const std::string& c : m.firstChanges) out << "    " << Flat(c) << "\n";
    if (m.changes > static_cast<std::int64_t>(m.firstChanges.size()))
      out << "    ... and " << m.changes - static_cast<std::int64_t>(m.firstChanges.size())
          << " more\n";
  }
}

int SyncCommand(const std::vector<std::string>& args, ServerCliIo& io) {
  bool retryRefused = false, newServer = false;
  int limitS = kDefaultTimeLimitS;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--retry-refused") {
      retryRefused = true;
    } else if (args[i] == "--new-server") {
      newServer = true;
    } else if (args[i] == "--time-limit") {
      // A trailing --time-limit yields an empty value and fails. Values below 1 or with trailing
      // text are rejected.
      const std::string v = i + 1 < args.size() ? args[++i] : "";
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), limitS);
      if (v.empty() || ec != std::errc() || p != v.data() + v.size() || limitS < 1)
        return io.usage("sync: --time-limit needs a number of seconds");
    } else {
      return io.usage("sync: unknown option " + args[i]);
    }
  }
  if (io.server.empty()) return io.usage("sync needs --server CONNINFO");
  // The deadline is fixed before anything is opened, so opening time counts against the limit.
  // 1000LL keeps the product in long long: 3,000,000 s times 1000 would overflow int.
  const long long stopAt = SteadyNowMs() + 1000LL * limitS;
  OpenOptions o;
  o.mode = OpenOptions::Mode::Companion;
  o.durable = false;
  OpenResult local = OpenSqliteArchive(io.archivePath, o);
  if (!local.store) return Failed(io, local.status.detail);
  // Without replica notes nothing can be reconciled or synced, so the command fails here.
  ReplicaNotes* notes = local.store->replicaNotes();
  if (!notes) return Failed(io, "the archive " + io.archivePath + " keeps no notes of the server");
  // Clearing refusals before the pass is what lets previously refused runs be offered again.
  if (retryRefused)
    if (Status st = notes->clearRefusals(); !st.ok()) return Failed(io, st.detail);
  ServerStore::Options so;
  // The server shares the same deadline; each statement is also capped at 60 s.
  so.stopAtMs = stopAt;
  so.statementTimeoutMs = 60000;
  ServerOpenResult opened = ServerStore::Open(io.server, so);
  if (!opened.store) return Failed(io, opened.status.detail);
  ServerStore& server = *opened.store;
  std::ostream& out = io.out;
  // Lines end with endl so progress is flushed as it happens during a long sync.
  if (server.connection().transport() == Transport::Unencrypted ||
      server.connection().transport() == Transport::Unverified)
    out << "the connection to the server is " << TransportWords(server.connection().transport())
        << " (sslmode=" << server.connection().sslMode() << ")" << std::endl;
  if (newServer)
    if (Status st = CheckServerIdentity(*notes, server, true); !st.ok())
      return Failed(io, st.detail);
  // What the server holds against the file and what it once confirmed.
  std::vector<ReplicaRefusal> found;
  // Reconciliation runs before sending; every run it reports is printed and added to `told`, so it
  // is not named again as a standing refusal.
  if (Status st = ReconcileNotes(*local.store, *notes, server, found); !st.ok())
    return Failed(io, st.detail);
  std::set<RunId> told;
  for (const ReplicaRefusal& f : found) {
    out << RunName(f) << " " << FoundWords(f.kind) << ": " << Flat(f.reason) << std::endl;
    told.insert(f.id);
  }
  SyncReport report;
  std::size_t toldRefused = 0;
  // `toldRefused` marks how many refusals are already printed, so each refusal appears once,
  // whether it is flushed from the progress callback or after the sync returns.
  auto tellRefused = [&] {
    for (; toldRefused < report.refused.size(); ++toldRefused) {
      const ReplicaRefusal& r = report.refused[toldRefused];
      out << RunName(r) << " " << FoundWords(r.kind) << ": " << Flat(r.reason) << std::endl;
      told.insert(r.id);
    }
  };
  const Status st = SyncArchive(
      *local.store, *notes, server, report, [&] { return SteadyNowMs() >= stopAt; },
      [&](const ReplicaRun& run, std::int64_t from, std::int64_t to) {
        // Refusals first, as they came; then the piece the server took.
        tellRefused();
        out << "run " << run.id << " " << run.uuid << ": ";
        // A `to` of 0 means the server took the run's header rather than a range of entries.
        if (to == 0)
          out << "header";
        else
          out << "entries " << from << "-" << to;
        out << " on the server" << std::endl;
      });
  tellRefused();
  for (const SkippedRun& s : report.skipped)
    out << "run " << s.id << " " << s.uuid << ": not sent in this pass: " << Flat(s.reason)
        << std::endl;
  // Runs refused before, which this pass offered nobody: named each time.
  std::vector<ReplicaRefusal> standing;
  // Earlier refusals not named in this pass are printed with the retry hint, then the named ones
  // are erased so `standing` counts only these. If the notes cannot be read, `standing` stays
  // empty and nothing is said.
  if (Status rs = notes->refusals(standing); rs.ok()) {
    for (const ReplicaRefusal& r : standing)
      if (!told.count(r.id))
        out << RunName(r) << " refused by the server earlier (noted " << r.noted
            << "): " << Flat(r.reason) << "; `sync --retry-refused` offers it again" << std::endl;
    std::erase_if(standing, [&](const ReplicaRefusal& r) { return told.count(r.id) > 0; });
  }
  out << "sync: " << report.runs << (report.runs == 1 ? " run, " : " runs, ") << report.items
      << " headers and entries taken by the server";
  if (!report.refused.empty())
    out << "; " << Plural(report.refused.size(), "run", "runs") << " refused";
  if (!found.empty())
    out << "; " << Plural(found.size(), "run", "runs") << " altered, lost or held by another role "
        << "on the server";
  if (!report.skipped.empty())
    out << "; " << Plural(report.skipped.size(), "run", "runs") << " not sent in this pass";
  if (!standing.empty()) out << "; " << Plural(standing.size(), "run", "runs") << " refused before";
  out << std::endl;
  // Running out of time takes precedence over the sync status: the exit code is 1 and any sync
  // error is not printed.
  const bool outOfTime = SteadyNowMs() >= stopAt;
  if (outOfTime) {
    ReplicaBacklog left;
    std::vector<ReplicaRun> waiting;
    constexpr int kNamed = 20;
    // One more run than is named is fetched. The list is printed only when both queries succeed;
    // for example, 25 runs left prints 20 lines and "... and 5 more".
    if (notes->backlog(left).ok() && notes->pendingRuns(0, kNamed + 1, waiting).ok()) {
      out << "sync: the time limit of " << limitS
          << " s ran out; not sent: " << Plural(static_cast<std::size_t>(left.runs), "run", "runs")
          << " (" << left.items << " headers and entries)" << std::endl;
      for (std::size_t i = 0; i < waiting.size() && i < kNamed; ++i)
        out << "  run " << waiting[i].id << " " << waiting[i].uuid << ": "
            << (waiting[i].heldSeq < 0 ? std::string("header and entries 1-")
                                       : "entries " + std::to_string(waiting[i].heldSeq + 1) + "-")
            << waiting[i].headSeq << std::endl;
      if (left.runs > kNamed) out << "  ... and " << left.runs - kNamed << " more" << std::endl;
    }
    return 1;
  }
  if (!st.ok()) return Failed(io, "the sync stopped: " + st.detail);
  // Exit 0 only when nothing was refused now or before, reconciled as altered, lost or foreign, or
  // skipped.
  return report.refused.empty() && found.empty() && report.skipped.empty() && standing.empty() ? 0
                                                                                               : 1;
}

int ServerCommand(const std::vector<std::string>& args, ServerCliIo& io) {
  // Exactly one argument, which must be init or check.
  if (args.size() != 1 || (args[0] != "init" && args[0] != "check"))
    return io.usage("server needs init or check");
  if (io.server.empty()) return io.usage("server " + args[0] + " needs --server CONNINFO");
  std::ostream& out = io.out;
  if (args[0] == "init") {
    std::vector<std::string> log;
    const Status st = InitServerArchive(io.server, log);
    // The init log is printed even when init fails, before the error.
    for (const std::string& line : log) out << line << "\n";
    if (!st.ok()) return Failed(io, st.detail);
    return 0;
  }
  ServerCheck c;
  const Status st = CheckServerArchive(io.server, c);
  if (!st.ok()) return Failed(io, st.detail);
  auto yes = [](bool b) { return b ? "yes" : "no"; };
  out << "schema version: " << c.schemaVersion << "\n"
      << "archive identity: " << c.serverId << "\n"
      << "connection: " << TransportWords(c.transport);
  // sslmode is shown only for a non-local transport.
  if (c.transport != Transport::Local) out << " (sslmode=" << c.sslMode << ")";
  out << "\n"
      << "role: " << c.role << " (sends runs: " << yes(c.canSend) << ", reads: " << yes(c.canRead)
      << ", owns the archive: " << yes(c.owner) << ")\n"
      << "maintenance: " << (c.canMaintain ? "this role may begin it" : "not this role") << "\n"
      << "owner: " << c.ownerRole
      << (c.ownerLogsIn ? ", which can log in" : ", which cannot log in")
      << (c.ownerCreatesRoles ? " and may create roles" : "") << "\n";
  if (c.triggerProblems.empty()) out << "guards: every trigger fires\n";
  for (const std::string& p : c.triggerProblems) out << "guards: " << p << "\n";
  out << "runs: " << c.runs << " (without an end: " << c.openRuns << ")\n"
      << "entries: " << c.entries << "\n"
      << "certificate numbers given: " << c.certificateNumbers << "\n";
  for (const auto& [name, runs] : c.workstations)
    out << "workstation " << name << ": " << runs << (runs == 1 ? " run\n" : " runs\n");
  PrintJournal(out, c.journal);
  // Any trigger problem makes the check fail.
  return c.triggerProblems.empty() ? 0 : 1;
}

int VerifyFileAgainstServer(const std::vector<std::string>& args, ServerCliIo& io) {
  std::string role;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only `--role ROLE` is accepted; a --role without a value falls through to the usage error.
    if (args[i] == "--role" && i + 1 < args.size()) {
      role = args[++i];
    } else {
      return io.usage("verify with --server and --archive takes no arguments but --role ROLE");
    }
  }
  std::ostream& out = io.out;
  OpenOptions o;
  // Opened in Existing mode, unlike sync's Companion mode.
  o.mode = OpenOptions::Mode::Existing;
  OpenResult local = OpenSqliteArchive(io.archivePath, o);
  if (!local.store) {
    // This command reports its failures on out, not err, with exit code 1.
    out << "the archive cannot be checked: " << local.status.detail << "\n";
    return 1;
  }
  ServerOpenResult opened = ServerStore::Open(io.server);
  if (!opened.store) {
    out << "the server's copy cannot be checked: " << opened.status.detail << "\n";
    return 1;
  }
  ServerStore& server = *opened.store;
  bool ok = true;
  // What the file's notes say the server confirmed (none in a file that
  // never sent anything, or an older one).
  std::map<RunId, NotedHeld> noted;
  if (ReplicaNotes* notes = local.store->replicaNotes()) {
    std::string known;
    // A file that records sending to a different server identity sets ok to false. That skips the
    // notes, the copy reads, the comparison and the summary, leaving only the journal and exit
    // code 1.
    if (notes->notedServer(known).ok() && !known.empty() && known != server.serverId()) {
      out << "the file sends its runs to the laboratory archive " << known
          << "; the server holds archive " << server.serverId() << "\n";
      ok = false;
    }
    std::vector<ReplicaRun> held;
    if (ok && notes->heldRuns(0, 0, held).ok())
      for (const ReplicaRun& r : held) noted[r.id] = NotedHeld{r.heldSeq, r.heldHash};
  }
  std::vector<RunSummary> runs;
  if (Status st = local.store->listAll({}, runs); !st.ok()) {
    out << "the runs cannot be listed: " << st.detail << "\n";
    return 1;
  }
  std::vector<ServerCopy> copies;
  constexpr std::size_t kAtOnce = 1000;
  // Server copies are fetched 1000 UUIDs per call: 2500 runs take calls of 1000, 1000 and 500.
  for (std::size_t from = 0; ok && from < runs.size(); from += kAtOnce) {
    std::vector<std::string> uuids;
    for (std::size_t i = from; i < runs.size() && i < from + kAtOnce; ++i)
      uuids.push_back(runs[i].uuid);
    std::vector<ServerCopy> some;
    if (Status st = server.copies(uuids, some); !st.ok()) {
      out << "the server's copy cannot be read: " << st.detail << "\n";
      return 1;
    }
    copies.insert(copies.end(), some.begin(), some.end());
  }
  // The role that sent the file's runs: the one that holds most of them on
  // the server, unless named.
  std::map<std::string, std::size_t> byRole;
  for (const ServerCopy& c : copies)
    if (c.present) ++byRole[c.writer];
  // Only copies present on the server are counted per writer. max_element returns the first
  // largest count, so on a tie the writer name that sorts first in the map wins.
  if (role.empty() && !byRole.empty())
    role = std::max_element(byRole.begin(), byRole.end(), [](const auto& a, const auto& b) {
             return a.second < b.second;
           })->first;
  std::size_t same = 0, notSent = 0, differ = 0;
  // copies[i] is judged against runs[i], by position.
  for (std::size_t i = 0; ok && i < copies.size(); ++i) {
    StoredRun run;
    // A local run that cannot be loaded counts as differing, and the loop goes on.
    if (Status st = local.store->loadRun(runs[i].id, run); !st.ok()) {
      out << "run " << runs[i].id << " cannot be read: " << st.detail << "\n";
      ++differ;
      continue;
    }
    std::optional<NotedHeld> n;
    if (auto it = noted.find(run.id); it != noted.end()) n = it->second;
    const CopyVerdict v = JudgeCopy(run, n, copies[i], role);
    // Same and NotSent are only counted; every other verdict prints a line naming the run.
    if (v.kind == CopyVerdict::Kind::Same) {
      ++same;
      continue;
    }
    if (v.kind == CopyVerdict::Kind::NotSent) {
      ++notSent;
      continue;
    }
    ++differ;
    out << "run " << run.id << " " << run.summary.uuid << " (protocol "
        << Flat(run.summary.protocolNumber) << ", started " << run.summary.started
        << "): " << VerdictWord(v.kind) << ": " << Flat(v.detail) << "\n";
  }
  if (ok)
    out << "the file's " << Plural(runs.size(), "run", "runs") << " against the server's copy ("
        << "archive " << server.serverId() << (role.empty() ? "" : ", sent by role " + role)
        << "): " << same << " as recorded, " << notSent << " not on the server, " << differ
        << " differ\n";
  std::vector<MaintenanceRecord> journal;
  // The journal is printed whether or not the identities matched, and failing to read it does not
  // change the exit code.
  if (Status st = server.journal(journal); st.ok())
    PrintJournal(out, journal);
  else
    out << "the maintenance journal cannot be read: " << st.detail << "\n";
  // Runs not on the server do not fail the check; only a mismatched identity or a differing run
  // does.
  return ok && differ == 0 ? 0 : 1;
}

}  // namespace librato::archive
