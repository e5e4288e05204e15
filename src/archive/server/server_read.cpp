// The server store read back: the list (a page at a time, by the server's
// numbering, with the same filter as the local list), a run decoded from the
// bytes the server holds, and the server's own consistency check.
#include <cstdlib>

#include "archive/archive_chain.h"
#include "archive/archive_inputs.h"
#include "archive/server/server_store.h"

namespace librato::archive {

namespace {

using Code = Status::Code;

// Whether the run holds an entry of a kind (an entry's kind is the first
// byte of its encoding).
std::string HasEntry(EntryKind kind) {
  return ", EXISTS (SELECT 1 FROM librato.entries e WHERE e.run_id = librato.runs.id AND e.kind "
         "= " +
         std::to_string(static_cast<int>(kind)) + ")";
}

// The last columns: whether the run holds an evaluation, an export.
const std::string kColumns =
    "id, started, started_day, coalesce(ended, ''), outcome, protocol_number, customer, "
    "reference_number, nominal, weight_count, scheme, determine_sko, readings, uuid::text, "
    "simulated, workstation, writer::text" +
    HasEntry(EntryKind::Evaluation) + HasEntry(EntryKind::Exported);
constexpr int kColumnCount = 19;

RunSummary SummaryOf(const PgResult& r, int i) {
  RunSummary s;
  s.id = r.i64(i, 0);
  s.started = r.bytes(i, 1);
  s.startedDay = r.f64(i, 2);
  s.ended = r.bytes(i, 3);
  s.outcome = r.isNull(i, 4) ? Outcome::Open : OutcomeOfWord(r.bytes(i, 4)).value_or(Outcome::Open);
  s.protocolNumber = r.bytes(i, 5);
  s.customer = r.bytes(i, 6);
  s.referenceNumber = r.bytes(i, 7);
  s.nominal = r.bytes(i, 8);
  s.weightCount = static_cast<int>(r.i64(i, 9));
  s.scheme = r.bytes(i, 10);
  s.determineSko = r.flag(i, 11);
  s.readings = static_cast<int>(r.i64(i, 12));
  s.uuid = r.bytes(i, 13);
  s.simulated = r.flag(i, 14);
  s.workstation = r.bytes(i, 15);
  s.writer = r.bytes(i, 16);
  s.evaluated = r.flag(i, 17);
  s.exported = r.flag(i, 18);
  return s;
}

// LIKE's own characters in the filter's text taken literally.
std::string LikeLiteral(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// The filter as the local list applies it: the folded text anywhere in the
// folded search text, start days from the first day to the end of the last.
std::string FilterSql(const RunFilter& f, std::vector<PgParam>& params) {
  std::string where = "TRUE";
  auto next = [&] { return "$" + std::to_string(params.size()); };
  const std::string text = FoldCase(f.text);
  if (!text.empty()) {
    params.push_back(PgParam::Text("%" + LikeLiteral(text) + "%"));
    where += " AND search LIKE " + next();
  }
  if (f.fromDay) {
    params.push_back(PgParam::Text(ExactText(*f.fromDay)));
    where += " AND started_day >= " + next() + "::float8";
  }
  if (f.toDay) {
    params.push_back(PgParam::Text(ExactText(*f.toDay + 1)));
    where += " AND started_day < " + next() + "::float8";
  }
  return where;
}

}  // namespace

Status ServerStore::summaries(const std::string& sql, const std::vector<PgParam>& params,
                              std::vector<RunSummary>& out) {
  out.clear();
  PgResult r;
  Status st = conn_->exec(sql, params, r);
  if (!st.ok()) return st;
  out.reserve(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) out.push_back(SummaryOf(r, i));
  return Status::Ok();
}

Status ServerStore::listRuns(const RunFilter& filter, const RunPage& page,
                             std::vector<RunSummary>& out) {
  // By the server's numbering, the order the runs reached it: a page costs
  // its own rows wherever it is.
  std::vector<PgParam> params;
  const std::string where = FilterSql(filter, params);
  std::string after;
  if (page.from) {
    params.push_back(PgParam::Text(std::to_string(*page.from)));
    after = std::string(" AND id ") + (page.newestFirst ? "<" : ">") + " $" +
            std::to_string(params.size()) + "::bigint";
  }
  const std::string order = page.newestFirst ? " ORDER BY id DESC" : " ORDER BY id";
  const std::string limit = page.limit > 0 ? " LIMIT " + std::to_string(page.limit) : "";
  std::string sql;
  if ((filter.fromDay || filter.toDay) && page.limit > 0) {
    // Start days follow the numbering: walking the numbers down to an old
    // month would pass every newer run first. The month's runs are found
    // by their days, and the page is taken from them.
    sql = std::string("WITH f AS MATERIALIZED (SELECT id FROM librato.runs WHERE ") + where +
          after + ") SELECT " + kColumns + " FROM librato.runs WHERE id IN (SELECT id FROM f" +
          order + limit + ")" + order;
  } else {
    sql = std::string("SELECT ") + kColumns + " FROM librato.runs WHERE " + where + after + order +
          limit;
  }
  return summaries(sql, params, out);
}

Status ServerStore::countRuns(const RunFilter& filter, std::int64_t& count) {
  std::vector<PgParam> params;
  PgResult r;
  const std::string where = FilterSql(filter, params);
  // The whole list's count is kept by the inserts, a row per sending role;
  // a filter's is counted.
  Status st = conn_->exec(
      where == "TRUE" ? std::string("SELECT coalesce(sum(runs), 0)::bigint FROM librato.counts")
                      : "SELECT count(*) FROM librato.runs WHERE " + where,
      params, r);
  if (!st.ok()) return st;
  count = r.i64(0, 0);
  return Status::Ok();
}

Status ServerStore::openRuns(std::vector<RunSummary>& out) {
  return summaries(
      std::string("SELECT ") + kColumns + " FROM librato.runs WHERE outcome IS NULL ORDER BY id",
      {}, out);
}

Status ServerStore::lastRun(std::optional<RunId>& id) {
  PgResult r;
  Status st = conn_->exec("SELECT max(id) FROM librato.runs", {}, r);
  if (!st.ok()) return st;
  id.reset();
  if (!r.isNull(0, 0)) id = r.i64(0, 0);
  return Status::Ok();
}

Status ServerStore::findRun(const std::string& uuid, RunId& id) {
  PgResult r;
  Status st =
      conn_->exec("SELECT id FROM librato.runs WHERE uuid = $1::uuid", {PgParam::Text(uuid)}, r);
  if (conn_->sqlState() == "22P02" || (st.ok() && r.rows() == 0))
    return Status::Error(Code::NotFound, "no run " + uuid + " on the server");
  if (!st.ok()) return st;
  id = r.i64(0, 0);
  return Status::Ok();
}

Status ServerStore::loadRun(RunId run, StoredRun& out) {
  out = StoredRun{};
  PgResult r;
  const std::string id = std::to_string(run);
  Status st = conn_->exec(std::string("SELECT ") + kColumns +
                              ", header, header_hash, head_seq, head_hash, header_format "
                              "FROM librato.runs WHERE id = $1::bigint",
                          {PgParam::Text(id)}, r);
  if (!st.ok()) return st;
  if (r.rows() == 0) return Status::Error(Code::NotFound, "no run " + id + " on the server");
  out.id = run;
  out.summary = SummaryOf(r, 0);
  const std::optional<RunHeader> header = HeaderOfBytes(r.bytes(0, kColumnCount));
  if (!header)
    return Status::Error(Code::Damaged, "the header of run " + id + " on the server does not read");
  out.header = *header;
  // A header of the first form names no identity: the run's is the server's.
  if (out.header.format < 2) {
    out.header.uuid = out.summary.uuid;
    out.header.workstation = out.summary.workstation;
  }
  out.headerHash = r.hash(0, kColumnCount + 1);
  out.headSeq = r.i64(0, kColumnCount + 2);
  out.headHash = r.hash(0, kColumnCount + 3);

  // The entries up to the head just read, though more arrive meanwhile.
  st = conn_->exec(
      "SELECT seq, body, hash FROM librato.entries WHERE run_id = $1::bigint AND seq <= "
      "$2::bigint ORDER BY seq",
      {PgParam::Text(id), PgParam::Text(std::to_string(out.headSeq))}, r);
  if (!st.ok()) return st;
  out.entries.reserve(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    Entry e;
    if (std::optional<Entry> decoded = EntryOfBytes(r.bytes(i, 1))) {
      e = std::move(*decoded);
    } else {
      e.kind = static_cast<EntryKind>(0);  // shows in the check as of no known kind
      e.seq = r.i64(i, 0);
    }
    e.hash = r.hash(i, 2);
    // What the local archive keeps beside its entries, the server reads
    // from them.
    switch (e.kind) {
      case EntryKind::Balance:
        out.balance = e.balance;
        break;
      case EntryKind::Spans:
        out.spans = e.spans;
        break;
      case EntryKind::Computation:
        if (e.computation.kind == ComputationKind::Calc) {
          out.skoCaption = e.computation.skoCaption;
          out.skoVisible = e.computation.skoVisible;
        }
        break;
      default:
        break;
    }
    out.entries.push_back(std::move(e));
  }
  return Status::Ok();
}

Status ServerStore::checkStorage(std::vector<std::string>& problems) {
  problems.clear();
  // Each run's head is its last entry (the inserts keep it so; a
  // maintenance session might not have).
  PgResult r;
  Status st = conn_->exec(
      "SELECT r.id, r.head_seq, coalesce(l.seq, 0) FROM librato.runs r "
      "LEFT JOIN LATERAL (SELECT e.seq, e.hash FROM librato.entries e WHERE e.run_id = r.id "
      "ORDER BY e.seq DESC LIMIT 1) l ON true "
      "WHERE r.head_seq <> coalesce(l.seq, 0) OR r.head_hash <> coalesce(l.hash, r.header_hash) "
      "ORDER BY r.id",
      {}, r);
  if (!st.ok()) return st;
  for (int i = 0; i < r.rows(); ++i)
    problems.push_back("run " + std::to_string(r.i64(i, 0)) + " ends at entry " +
                       std::to_string(r.i64(i, 1)) + " but its last entry on the server is " +
                       std::to_string(r.i64(i, 2)));
  return Status::Ok();
}

}  // namespace librato::archive
