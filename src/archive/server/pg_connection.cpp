/*
 * Drives libpq's asynchronous interface so that no call blocks without a limit. Open starts a
 * connection, restarts it with sslmode=verify-full when nothing named an sslmode and a host is
 * reached over the network, then alternates PQconnectPoll with waitSocket until the connection is
 * made, switches it to nonblocking, records what it reached and sets the session's server-side
 * time limits. exec and script queue a statement and hand it to finish, which flushes, reads and
 * collects every result, turning the first server error's SQLSTATE into a Status code. Any failed
 * send, wait or read calls breakOff; from then on conn_ is null and every call answers
 * Unreachable. PgResult owns one pg_result and decodes its binary columns as big-endian values.
 */
#include "archive/server/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace librato::archive {

namespace {

using Code = Status::Code;

long long NowMs() { return SteadyNowMs(); }

// The earlier of two deadlines, 0 being none.
long long Earliest(long long a, long long b) {
  // A value of 0 or below means no deadline. For example, Earliest(0, 5000) is 5000 and
  // Earliest(7000, 5000) is 5000; the result is 0 or below only when both are.
  if (a <= 0) return b;
  if (b <= 0) return a;
  return std::min(a, b);
}

// A value libpq settled on for a connection (from the string, the service
// entry it names, the environment or libpq's default); "" when none.
std::string SettledOption(pg_conn* c, const char* key) {
  std::string v;
  // PQconninfo reports the options the started connection settled on, defaults included, and can
  // return null. The array ends at a null keyword. A matching entry with no value leaves the
  // result empty.
  PQconninfoOption* all = PQconninfo(c);
  if (!all) return v;
  for (PQconninfoOption* o = all; o->keyword; ++o)
    if (std::strcmp(o->keyword, key) == 0 && o->val) v = o->val;
  PQconninfoFree(all);
  return v;
}

// Whether the string itself names an sslmode.
bool NamesSslmode(const std::string& conninfo) {
  char* error = nullptr;
  // This parses only the text given, unlike SettledOption, which asks the started connection; so
  // an sslmode that comes from elsewhere does not count here. A string that does not parse, or an
  // empty sslmode= value, counts as naming none.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);
  if (!options) return false;
  bool named = false;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::strcmp(o->keyword, "sslmode") == 0 && o->val && *o->val) named = true;
  PQconninfoFree(options);
  return named;
}

// A host (of a comma-separated list) that is reached over the network: a
// socket folder starts with '/' (or '@' for an abstract one), and no host
// at all is the default socket.
bool OverNetwork(const std::string& hosts, const std::string& addresses) {
  // A non-empty hostaddr is a numeric address and always goes over the network. Example: hosts
  // "/tmp,db.lab" gives "/tmp", a socket, then "db.lab", so the result is true. An empty hosts
  // string gives one empty name, and with no comma the result is false.
  if (!addresses.empty()) return true;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = hosts.find(',', from);
    const std::string h = hosts.substr(from, comma - from);
    if (!h.empty() && h[0] != '/' && h[0] != '@') return true;
    if (comma == std::string::npos) return false;
    from = comma + 1;
  }
}

// The connection started (not yet made): ours first, so that the
// laboratory's string may override them, the string expanded from the
// dbname entry, then what nobody overrides (texts are UTF-8 here; the
// checked TLS when it is the default).
pg_conn* Start(const std::string& conninfo, bool verifyFull) {
  // With expand_dbname set to 1 (the last argument below), libpq expands the dbname value as a
  // full connection string or URI. Keywords before it are overridden by the string, and keywords
  // after it override the string. So application_name may be changed by the laboratory, while
  // client_encoding and a forced sslmode may not.
  std::vector<const char*> keys = {"application_name", "dbname", "client_encoding"};
  std::vector<const char*> values = {"librato", conninfo.c_str(), "UTF8"};
  if (verifyFull) {
    keys.push_back("sslmode");
    values.push_back("verify-full");
  }
  // PQconnectStartParams reads both arrays up to a null keyword, so both must end with null.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // This returns null only when libpq cannot allocate. Otherwise it returns a connection whose
  // status may already be CONNECTION_BAD, which Open checks.
  return PQconnectStartParams(keys.data(), values.data(), 1);
}

// Open appends this text to its connection errors only when it forced verify-full itself, because
// only then can a missing CA certificate be the cause.
const char* const kTlsHint =
    " (over the network the connection is encrypted and the server's certificate checked "
    "against its name unless the connection string says another sslmode: give this computer "
    "the laboratory's CA certificate, ~/.postgresql/root.crt or sslrootcert=FILE)";

// The first byte is the most significant, and n may be at most 8. Example: the bytes 01 02 give
// 258.
std::uint64_t BigEndian(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Writes the value in network order: 258 becomes 00 00 01 02.
void PutInt32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Trimmed(const char* message) {
  // libpq's messages end in a newline. A null message gives "".
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// What a server's error means to the archive.
Code CodeOfState(const std::string& state) {
  // rfind(prefix, 0) == 0 is a prefix test. An empty state, meaning the error carried no SQLSTATE,
  // matches nothing and ends up as Failed.
  if (state.rfind("LB", 0) == 0) return Code::Conflict;
  if (state.rfind("08", 0) == 0 || state.rfind("28", 0) == 0 || state == "57P01" ||
      state == "57P02" || state == "57P03")
    return Code::Unreachable;
  if (state == "42501") return Code::ReadOnly;
  if (state == "3D000" || state == "3F000" || state == "42P01" || state == "42883")
    return Code::CannotOpen;
  // A lock or a statement that took too long, a conflict of two
  // transactions: the connection stays, the work may be tried again.
  if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014")
    return Code::Busy;
  if (state == "53100") return Code::DiskFull;
  return Code::Failed;
}

}  // namespace

// Uses the steady clock, so deadlines do not move when the wall clock is set. Options::stopAtMs
// must be given on this same clock.
long long SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* TransportWords(Transport t) {
  switch (t) {
    case Transport::Local:
      return "a socket on this computer";
    case Transport::Verified:
      return "TLS, the server's certificate verified";
    case Transport::Unverified:
      return "TLS, but the server is not verified";
    case Transport::Unencrypted:
      return "unencrypted";
  }
  // Reached only for a value outside the enumerators.
  return "unencrypted";
}

// Example: "lab" has neither a URI prefix nor an '=', so it passes unparsed; "host=x password=y"
// gives kHoldsAPassword; "host=x password=" passes, because an empty value does not count.
std::string ConninfoProblem(const std::string& conninfo) {
  // A bare word is a database's name, as the connection takes it.
  const bool uri = conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0;
  if (!uri && conninfo.find('=') == std::string::npos) return {};
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    // libpq leaves error null when it could not allocate the message, so a fixed reason is used
    // instead.
    std::string why = error ? Trimmed(error) : "it does not read";
    PQfreemem(error);
    return why;
  }
  std::string why;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if ((std::strcmp(o->keyword, "password") == 0 || std::strcmp(o->keyword, "sslpassword") == 0) &&
        o->val && *o->val)
      why = kHoldsAPassword;
  PQconninfoFree(options);
  return why;
}

// The layout is: the number of dimensions, a has-nulls flag and the element type OID, then the
// size and lower bound of each dimension, then each element as a 4-byte length followed by its
// bytes. Example: {"ab", "c"} takes a 20-byte header plus 4+2 and 4+1 bytes, 31 bytes in all.
std::string ByteaArray(const std::vector<std::string_view>& items) {
  constexpr std::uint32_t kByteaOid = 17;
  std::string out;
  // An empty array has zero dimensions and ends after the first three words (12 bytes), with no
  // size or lower bound.
  PutInt32(out, items.empty() ? 0 : 1);  // dimensions
  PutInt32(out, 0);                      // no nulls
  PutInt32(out, kByteaOid);
  if (items.empty()) return out;
  PutInt32(out, static_cast<std::uint32_t>(items.size()));
  PutInt32(out, 1);  // lower bound
  for (std::string_view item : items) {
    PutInt32(out, static_cast<std::uint32_t>(item.size()));
    out.append(item);
  }
  return out;
}

// The result this object already holds is cleared first. The self-move check keeps that clearing
// from freeing the result it would keep.
PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

PgResult::~PgResult() { PQclear(r_); }

// A default PgResult, such as the one exec leaves after an error, acts as zero rows, and isNull is
// true for every cell.
int PgResult::rows() const { return r_ ? PQntuples(r_) : 0; }

bool PgResult::isNull(int row, int col) const { return !r_ || PQgetisnull(r_, row, col) != 0; }

// exec asks for binary results, so text and bytea arrive raw. The length comes from PQgetlength
// because the bytes may contain zeros.
std::string PgResult::bytes(int row, int col) const {
  if (isNull(row, col)) return {};
  return std::string(PQgetvalue(r_, row, col), static_cast<std::size_t>(PQgetlength(r_, row, col)));
}

// A null cell gives 0, which cannot be told apart from a stored 0 without isNull.
std::int64_t PgResult::i64(int row, int col) const {
  if (isNull(row, col)) return 0;
  const int n = PQgetlength(r_, row, col);
  const std::uint64_t u = BigEndian(PQgetvalue(r_, row, col), n);
  // Sign-extended from its width: int2, int4 or int8.
  if (n == 2) return static_cast<std::int16_t>(u);
  if (n == 4) return static_cast<std::int32_t>(u);
  return static_cast<std::int64_t>(u);
}

double PgResult::f64(int row, int col) const {
  // Only an 8-byte float8 is decoded; a 4-byte float4 gives 0. The bits are reinterpreted
  // unchanged with bit_cast.
  if (isNull(row, col) || PQgetlength(r_, row, col) != 8) return 0;
  return std::bit_cast<double>(BigEndian(PQgetvalue(r_, row, col), 8));
}

bool PgResult::flag(int row, int col) const {
  // A binary boolean is one byte. A null cell or one of any other length reads as false.
  return !isNull(row, col) && PQgetlength(r_, row, col) == 1 && PQgetvalue(r_, row, col)[0] != 0;
}

Hash PgResult::hash(int row, int col) const {
  Hash h{};
  // A null cell, or one whose length is not the Hash's size, gives a value-initialized Hash.
  if (isNull(row, col) || PQgetlength(r_, row, col) != static_cast<int>(h.size())) return h;
  std::memcpy(h.data(), PQgetvalue(r_, row, col), h.size());
  return h;
}

PgConnection::PgConnection(pg_conn* c, const Options& options) : conn_(c), options_(options) {}

// Called once the connection is made, so PQhost and PQuser report the host and role actually
// reached. A null or empty host, or one starting with '/' or '@', counts as a socket, the same
// rule OverNetwork uses. Transport is Verified only when TLS is in use and the settled sslmode is
// exactly "verify-full"; any other TLS mode is Unverified.
void PgConnection::describeNow() {
  const char* host = PQhost(conn_);
  const char* db = PQdb(conn_);
  const char* user = PQuser(conn_);
  role_ = user ? user : "";
  describe_ =
      std::string("host ") + (host ? host : "?") + " database " + (db ? db : "?") + " as " + role_;
  sslMode_ = SettledOption(conn_, "sslmode");
  const bool local = !host || !*host || host[0] == '/' || host[0] == '@';
  if (local)
    transport_ = Transport::Local;
  else if (!PQsslInUse(conn_))
    transport_ = Transport::Unencrypted;
  else
    transport_ = sslMode_ == "verify-full" ? Transport::Verified : Transport::Unverified;
}

PgConnection::~PgConnection() { breakOff(); }

// Can be called more than once. Afterwards broken() is true, and exec and script return
// Unreachable without touching libpq.
void PgConnection::breakOff() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

// The effective deadline is the earlier of the caller's and stopAtMs, and the message says which
// one ran out. A poll timeout (n == 0) loops back and ends at the expired deadline, and EINTR
// retries with the time recomputed. The wake descriptor is checked before readiness, so a stop
// wins even when the socket is ready too. This does not close the connection itself; its callers
// do.
bool PgConnection::waitSocket(short events, long long deadlineMs, std::string& why) {
  deadlineMs = Earliest(deadlineMs, options_.stopAtMs);
  for (;;) {
    pollfd p[2] = {{PQsocket(conn_), events, 0}, {options_.wakeFd, POLLIN, 0}};
    // With no wake descriptor, poll is given only the first entry.
    const int count = options_.wakeFd >= 0 ? 2 : 1;
    int timeout = -1;
    if (deadlineMs > 0) {
      const long long left = deadlineMs - NowMs();
      if (left <= 0) {
        why = deadlineMs == options_.stopAtMs ? "the time given for the work ran out"
                                              : "the server gave no answer in time";
        return false;
      }
      // Capped at 2^30 ms so that the cast to int cannot overflow.
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    const int n = ::poll(p, static_cast<nfds_t>(count), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::string("waiting for the server: ") + std::strerror(errno);
      return false;
    }
    if (count == 2 && (p[1].revents & POLLIN)) {
      why = "stopped";
      return false;
    }
    if (n > 0) return true;
  }
}

std::unique_ptr<PgConnection> PgConnection::Open(const std::string& conninfo,
                                                 const Options& options, Status& st) {
  // The first start names no sslmode, so that libpq settles its own from the string, the service
  // entry, the environment or its default.
  pg_conn* c = Start(conninfo, false);
  if (!c) {
    st = Status::Error(Code::Unreachable, "no memory for a connection to the server");
    return nullptr;
  }
  // Nothing has gone to the server yet but the opening of a TCP connection:
  // one that would travel without checked TLS only because nobody said
  // otherwise is started again with it.
  bool defaulted = false;
  // Example: "host=db.lab dbname=x" with nothing else naming an sslmode settles on libpq's default
  // "prefer" over the network, so it is started again with verify-full. "host=/run/pg" is a
  // socket, and "sslmode=require" names a mode; both are kept as they are.
  if (!NamesSslmode(conninfo) && SettledOption(c, "sslmode") == "prefer" &&
      OverNetwork(SettledOption(c, "host"), SettledOption(c, "hostaddr"))) {
    PQfinish(c);
    defaulted = true;
    c = Start(conninfo, true);
    if (!c) {
      st = Status::Error(Code::Unreachable, "no memory for a connection to the server");
      return nullptr;
    }
  }
  // From here the PgConnection owns c, so every early return frees it through the destructor's
  // breakOff.
  std::unique_ptr<PgConnection> conn(new PgConnection(c, options));
  const std::string hint = defaulted ? kTlsHint : "";
  if (PQstatus(c) == CONNECTION_BAD) {
    st = Status::Error(Code::Unreachable, "cannot connect to the laboratory's server: " +
                                              Trimmed(PQerrorMessage(c)) + hint);
    return nullptr;
  }
  // A connect timeout of 0 sets no limit of its own, but stopAtMs still applies inside waitSocket.
  const long long deadline = options.connectTimeoutMs > 0 ? NowMs() + options.connectTimeoutMs : 0;
  // libpq's protocol treats a connection just started as if the last poll had asked to write, so
  // the first wait is for writability.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      st = Status::Error(Code::Unreachable, "cannot connect to the laboratory's server: " +
                                                Trimmed(PQerrorMessage(c)) + hint);
      return nullptr;
    }
    std::string why;
    // Each wait is for whichever direction the last PQconnectPoll asked for.
    if (!conn->waitSocket(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, why)) {
      st = Status::Error(Code::Unreachable, "cannot connect to the laboratory's server: " + why);
      return nullptr;
    }
    state = PQconnectPoll(c);
  }
  // In nonblocking mode PQflush returns 1 instead of blocking while data is still queued, and
  // finish's send loop depends on that.
  if (PQsetnonblocking(c, 1) != 0) {
    st = Status::Error(Code::Unreachable,
                       "cannot use the connection to the server: " + Trimmed(PQerrorMessage(c)));
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are no one's business.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  // Must come after the connection is made and before any statement, since later calls read
  // describe_ and transport_.
  conn->describeNow();
  // The server's own limits for this session, so that no wait of its is
  // endless whatever this side does.
  std::string set;
  std::vector<PgParam> params;
  // Example: with limits of 5000 and 30000 this builds "SELECT set_config('lock_timeout', $1,
  // false), set_config('statement_timeout', $2, false)" with parameters "5000ms" and "30000ms".
  // The false makes each setting last for the session rather than one transaction. Limits of 0 are
  // left out, and when both are 0 nothing is sent.
  for (const auto& [name, ms] : {std::pair<const char*, int>{"lock_timeout", options.lockTimeoutMs},
                                 {"statement_timeout", options.serverStatementTimeoutMs}}) {
    if (ms <= 0) continue;
    params.push_back(PgParam::Text(std::to_string(ms) + "ms"));
    set += std::string(set.empty() ? "SELECT " : ", ") + "set_config('" + name + "', $" +
           std::to_string(params.size()) + ", false)";
  }
  if (!set.empty()) {
    PgResult ignored;
    st = conn->exec(set, params, ignored);
    // On failure the connection is dropped with the unique_ptr, and st keeps exec's error.
    if (!st.ok()) return nullptr;
  }
  st = Status::Ok();
  return conn;
}

Status PgConnection::exec(const std::string& sql, const std::vector<PgParam>& params,
                          PgResult& out) {
  // Both are reset first, so after a failure neither the previous statement's SQLSTATE nor its
  // rows remain.
  sqlState_.clear();
  out = PgResult();
  if (!conn_)
    return Status::Error(Code::Unreachable, "the connection to the laboratory's server is lost");
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const PgParam& p : params) {
    // A null parameter is sent as a null pointer. libpq ignores the length of a text-format value.
    values.push_back(p.null ? nullptr : p.value.c_str());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  // The null type array lets the server infer each parameter's type. The final 1 asks for every
  // result column in binary, which PgResult's decoders assume.
  if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                         values.data(), lengths.data(), formats.data(), 1)) {
    // A statement that cannot even be queued is treated as a lost connection, so the connection is
    // closed.
    const std::string why = Trimmed(PQerrorMessage(conn_));
    breakOff();
    return Status::Error(Code::Unreachable, "the laboratory's server: " + why);
  }
  return finish(out, false);
}

Status PgConnection::script(const std::string& sql) {
  sqlState_.clear();
  if (!conn_)
    return Status::Error(Code::Unreachable, "the connection to the laboratory's server is lost");
  // PQsendQuery uses the simple protocol, which allows several statements in one text but no
  // parameters. Its results are text, and finish discards them.
  if (!PQsendQuery(conn_, sql.c_str())) {
    const std::string why = Trimmed(PQerrorMessage(conn_));
    breakOff();
    return Status::Error(Code::Unreachable, "the laboratory's server: " + why);
  }
  PgResult ignored;
  return finish(ignored, true);
}

Status PgConnection::finish(PgResult& out, bool script) {
  // Computed once, so flushing, waiting and every result of a script share one time limit.
  const long long deadline =
      options_.statementTimeoutMs > 0 ? NowMs() + options_.statementTimeoutMs : 0;
  auto lost = [&](const std::string& why) {
    breakOff();
    return Status::Error(Code::Unreachable, "the laboratory's server: " + why);
  };
  std::string why;
  for (;;) {
    // PQflush returns 1 while data remains queued. Input is read between waits because the server
    // may stop reading until its own output has been taken.
    const int f = PQflush(conn_);
    if (f == 0) break;
    if (f < 0) return lost(Trimmed(PQerrorMessage(conn_)));
    if (!waitSocket(POLLIN | POLLOUT, deadline, why)) return lost(why);
    if (!PQconsumeInput(conn_)) return lost(Trimmed(PQerrorMessage(conn_)));
  }
  // While PQisBusy is true, PQgetResult would block. Input is read until one whole result has
  // arrived.
  while (PQisBusy(conn_)) {
    if (!waitSocket(POLLIN, deadline, why)) return lost(why);
    if (!PQconsumeInput(conn_)) return lost(Trimmed(PQerrorMessage(conn_)));
  }
  // One statement: one result, then none; an error is kept over rows.
  Status st;
  // Results are read until PQgetResult returns null, which libpq requires before the next
  // statement. Only the first error is kept, and it clears any rows already taken; every later
  // result is freed. For a script every result is freed.
  while (pg_result* r = PQgetResult(conn_)) {
    const ExecStatusType s = PQresultStatus(r);
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) {
      if (st.ok() && !script)
        out = PgResult(r);
      else
        PQclear(r);
    } else {
      if (st.ok()) {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        sqlState_ = state ? state : "";
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        st = Status::Error(CodeOfState(sqlState_),
                           Trimmed(primary ? primary : PQresultErrorMessage(r)));
        out = PgResult();
      }
      PQclear(r);
    }
    // The next result may not have arrived yet, so the same wait is repeated before calling
    // PQgetResult again.
    while (PQisBusy(conn_)) {
      if (!waitSocket(POLLIN, deadline, why)) return lost(why);
      if (!PQconsumeInput(conn_)) return lost(Trimmed(PQerrorMessage(conn_)));
    }
  }
  // The connection can drop while results are being read. The code is then forced to Unreachable
  // even when a server error was recorded first; that error's message is kept.
  if (PQstatus(conn_) == CONNECTION_BAD) {
    const std::string message = Trimmed(PQerrorMessage(conn_));
    breakOff();
    if (st.ok()) st = Status::Error(Code::Unreachable, "the laboratory's server: " + message);
    st.code = Code::Unreachable;
  }
  return st;
}

}  // namespace librato::archive
