#pragma once
// One connection to the laboratory's PostgreSQL server through libpq, used by
// one thread at a time. Every wait (the connection being made, a statement
// running) polls the socket together with an optional wake descriptor, so the
// thread that owns the connection can be stopped at once, and a time limit
// ends a wait on a server that went silent. A connection that was stopped,
// timed out or lost is closed and stays broken; a statement may still have
// been committed by the server then, which is why every write the program
// sends is one the server can take twice.
//
// Over the network the connection is encrypted and the server's certificate
// checked against its name (sslmode=verify-full) unless the connection
// string (or the service entry it names) says otherwise; a socket on this
// computer needs neither.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_store.h"

struct pg_conn;
struct pg_result;

namespace librato::archive {

struct PgParam {
  std::string value;
  bool binary = false;  // bytes as they are (bytea, arrays); else text
  bool null = false;
  static PgParam Text(std::string v) { return {std::move(v), false, false}; }
  static PgParam Bytes(std::string v) { return {std::move(v), true, false}; }
  static PgParam Null() { return {{}, false, true}; }
};

// Why a connection string may not be kept in the settings nor named on a
// command line: it does not read (libpq's words), or it holds a password or
// a key's pass phrase (password=, sslpassword=: those belong in ~/.pgpass or
// the service file); empty when it may.
std::string ConninfoProblem(const std::string& conninfo);
inline constexpr const char* kHoldsAPassword = "it holds a password";

// How the connection travels.
enum class Transport {
  Local,        // a socket on this computer
  Verified,     // TLS, the server's certificate checked against its name
  Unverified,   // TLS, but the server is not checked (sslmode below verify-full)
  Unencrypted,  // over the network in the clear (sslmode=disable, allow, prefer)
};
// "local socket", "TLS, server verified", ... (English, for the tools).
const char* TransportWords(Transport t);

// The steady clock in milliseconds, as deadlines are given.
long long SteadyNowMs();

// A bytea[] in PostgreSQL's binary array form, for a binary parameter.
std::string ByteaArray(const std::vector<std::string_view>& items);

// A statement's rows, in binary form: integers of any width, doubles,
// booleans, and texts and bytes as they are.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* r) : r_(r) {}
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult();

  int rows() const;
  bool isNull(int row, int col) const;
  std::string bytes(int row, int col) const;
  std::int64_t i64(int row, int col) const;
  double f64(int row, int col) const;
  bool flag(int row, int col) const;
  Hash hash(int row, int col) const;

 private:
  pg_result* r_ = nullptr;
};

class PgConnection {
 public:
  struct Options {
    int connectTimeoutMs = 10000;
    int statementTimeoutMs = 0;  // this side's wait for an answer; 0: none
    int wakeFd = -1;             // readable: stop waiting
    // Every wait ends by this moment (SteadyNowMs); 0: none.
    long long stopAtMs = 0;
    // The server's own limits for the session: a wait for a lock, and a
    // statement (lock_timeout, statement_timeout); 0: the server's default.
    int lockTimeoutMs = 5000;
    int serverStatementTimeoutMs = 30000;
  };
  // Connects with a libpq connection string or service name; none, with
  // the reason in `st` (Unreachable), when that fails.
  static std::unique_ptr<PgConnection> Open(const std::string& conninfo, const Options& options,
                                            Status& st);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // One statement; its rows in `out`. An error the server raised keeps the
  // connection; a stop, a time limit or a lost connection breaks it.
  Status exec(const std::string& sql, const std::vector<PgParam>& params, PgResult& out);
  Status exec(const std::string& sql) {
    PgResult ignored;
    return exec(sql, {}, ignored);
  }
  // Several statements in one text (a schema step), without parameters;
  // the first error ends it.
  Status script(const std::string& sql);
  // The last error's SQLSTATE ("" when it was none of the server's).
  const std::string& sqlState() const { return sqlState_; }
  bool broken() const { return conn_ == nullptr; }
  // "host /run/x database lab as ws1" (no password, whatever the
  // connection string held).
  const std::string& describe() const { return describe_; }
  const std::string& role() const { return role_; }
  Transport transport() const { return transport_; }
  // The sslmode the connection was made with ("verify-full" when the
  // string named none and the server is reached over the network).
  const std::string& sslMode() const { return sslMode_; }

 private:
  PgConnection(pg_conn* c, const Options& options);
  // Waits for the socket (`events`) or the wake descriptor; false when
  // stopped or out of time (the connection is then broken).
  bool waitSocket(short events, long long deadlineMs, std::string& why);
  // Sends what was queued and collects the results; `script`: the results
  // of several statements, of which none is kept.
  Status finish(PgResult& out, bool script);
  void breakOff();
  // What the connection reached, once it is made.
  void describeNow();

  pg_conn* conn_ = nullptr;
  Options options_;
  std::string sqlState_;
  std::string describe_;
  std::string role_;
  Transport transport_ = Transport::Local;
  std::string sslMode_;
};

}  // namespace librato::archive
