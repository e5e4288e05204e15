// The laboratory's server numbers the certificates: its schema step and
// the call.
#include "archive/server/server_certificates.h"

#include "archive/server/server_schema_steps.h"

namespace librato::archive {

namespace {

// Version 3: calibration certificates. The server gives each series of
// certificate numbers (a laboratory's prefix and a year) its next sequence
// number, so that two workstations never issue one number, and keeps every
// number it gave with the run and the role it gave it to; a run's entries
// may now be certificates (kind 14). A number given stays given and a
// series never starts again, maintenance or not: a certificate with that
// number may be in a customer's hands. Kept apart from the rest, so that
// the allocation is this one step; like version 2's, its tables and
// functions belong to librato_owner.
const char* const kStep = R"SQL(
CREATE TABLE librato.certificate_series (
  series text PRIMARY KEY,
  last bigint NOT NULL CHECK (last BETWEEN 1 AND 1000000)
);
CREATE TABLE librato.certificate_numbers (
  series text NOT NULL,
  seq bigint NOT NULL,
  run_uuid uuid NOT NULL,
  writer name NOT NULL,
  given timestamptz NOT NULL,
  PRIMARY KEY (series, seq)
);
CREATE TRIGGER certificate_numbers_kept BEFORE UPDATE OR DELETE
  ON librato.certificate_numbers FOR EACH ROW EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER certificate_numbers_no_truncate BEFORE TRUNCATE ON librato.certificate_numbers
  FOR EACH STATEMENT EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER certificate_series_kept BEFORE DELETE ON librato.certificate_series
  FOR EACH ROW EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER certificate_series_no_truncate BEFORE TRUNCATE ON librato.certificate_series
  FOR EACH STATEMENT EXECUTE FUNCTION librato.refuse_always();
CREATE FUNCTION librato.series_forward() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.series IS DISTINCT FROM OLD.series OR NEW.last <= OLD.last THEN
    RAISE EXCEPTION 'a series of certificate numbers only moves forward: % refused', TG_OP
      USING ERRCODE = 'LB009';
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER certificate_series_forward BEFORE UPDATE ON librato.certificate_series
  FOR EACH ROW EXECUTE FUNCTION librato.series_forward();

CREATE OR REPLACE FUNCTION librato.entry_insert() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  prev bytea;
  n bigint;
BEGIN
  IF octet_length(NEW.body) < 25 OR get_byte(NEW.body, 0) NOT BETWEEN 1 AND 14 THEN
    RAISE EXCEPTION 'entry % of run % is no entry', NEW.seq, NEW.run_id USING ERRCODE = 'LB001';
  END IF;
  n := librato.le_int8(NEW.body, 1);
  IF n IS DISTINCT FROM NEW.seq OR NEW.seq < 1 THEN
    RAISE EXCEPTION 'entry % of run % calls itself entry %', NEW.seq, NEW.run_id, n
      USING ERRCODE = 'LB001';
  END IF;
  IF EXISTS (SELECT FROM librato.entries e WHERE e.run_id = NEW.run_id AND e.seq = NEW.seq) THEN
    RAISE EXCEPTION 'run % holds entry % already', NEW.run_id, NEW.seq USING ERRCODE = 'LB001';
  END IF;
  IF NEW.seq = 1 THEN
    SELECT r.header_hash INTO prev FROM librato.runs r WHERE r.id = NEW.run_id;
  ELSE
    SELECT e.hash INTO prev FROM librato.entries e
      WHERE e.run_id = NEW.run_id AND e.seq = NEW.seq - 1;
  END IF;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'run % lacks entry %: entry % cannot follow', NEW.run_id, NEW.seq - 1, NEW.seq
      USING ERRCODE = 'LB002';
  END IF;
  IF sha256(prev || NEW.body) IS DISTINCT FROM NEW.hash THEN
    RAISE EXCEPTION 'entry % does not continue the chain of run %', NEW.seq, NEW.run_id
      USING ERRCODE = 'LB001';
  END IF;
  NEW.kind := get_byte(NEW.body, 0);
  NEW.received := now();
  RETURN NEW;
END $$;

-- The next number of a series for a run of the caller's own: one more than
-- the last the server gave, or the least the workstation's archive accepts
-- when that is more (a laboratory that numbered in its archives before).
-- Whose the run is comes first, read without a lock; only then is the
-- series' row locked, which orders two workstations asking at once. Its
-- lock waits are bounded as the other functions' are.
CREATE FUNCTION librato.allocate_certificate_number(p_series text, p_run uuid,
    p_at_least bigint)
  RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = librato, pg_temp AS $$
DECLARE
  v_writer name;
  v_workstation text;
  v_seq bigint;
BEGIN
  PERFORM librato.bound_waits();
  PERFORM librato.no_maintenance();
  IF p_series IS NULL OR p_series !~ '^.{1,80}-[0-9]{4}$' THEN
    RAISE EXCEPTION 'a series of certificate numbers is a prefix and a year, not %', p_series
      USING ERRCODE = '22023';
  END IF;
  IF p_at_least IS NULL OR p_at_least NOT BETWEEN 1 AND 1000000 THEN
    RAISE EXCEPTION 'the least certificate number % is out of range', p_at_least
      USING ERRCODE = '22023';
  END IF;
  SELECT r.writer, r.workstation INTO v_writer, v_workstation
    FROM librato.runs r WHERE r.uuid = p_run;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'the server holds no run %: its header goes first', p_run
      USING ERRCODE = 'LB010';
  END IF;
  IF v_writer <> session_user THEN
    RAISE EXCEPTION 'run % was sent by % (role %): role % numbers certificates of its own runs only',
      p_run, v_workstation, v_writer, session_user USING ERRCODE = 'LB011';
  END IF;
  INSERT INTO librato.certificate_series AS s (series, last)
    VALUES (p_series, p_at_least)
    ON CONFLICT (series) DO UPDATE SET last = greatest(s.last + 1, p_at_least)
    RETURNING s.last INTO v_seq;
  INSERT INTO librato.certificate_numbers (series, seq, run_uuid, writer, given)
    VALUES (p_series, v_seq, p_run, session_user, now());
  RETURN v_seq;
END $$;

-- Like the rest of the archive, it belongs to librato_owner (the one who
-- ran this step, the database's administrator, keeps nothing of it); the
-- writers read it and number through the function, the readers read it.
ALTER TABLE librato.certificate_series OWNER TO librato_owner;
ALTER TABLE librato.certificate_numbers OWNER TO librato_owner;
ALTER FUNCTION librato.series_forward() OWNER TO librato_owner;
ALTER FUNCTION librato.entry_insert() OWNER TO librato_owner;
ALTER FUNCTION librato.allocate_certificate_number(text, uuid, bigint) OWNER TO librato_owner;
REVOKE ALL ON librato.certificate_series, librato.certificate_numbers FROM PUBLIC;
REVOKE ALL ON FUNCTION librato.series_forward() FROM PUBLIC;
REVOKE ALL ON FUNCTION librato.entry_insert() FROM PUBLIC;
REVOKE ALL ON FUNCTION librato.allocate_certificate_number(text, uuid, bigint) FROM PUBLIC;
GRANT SELECT ON librato.certificate_series, librato.certificate_numbers
  TO librato_writer, librato_reader;
GRANT EXECUTE ON FUNCTION librato.allocate_certificate_number(text, uuid, bigint)
  TO librato_writer;
)SQL";

}  // namespace

// The SQL text of the certificate schema step, returned unchanged for the upgrade to run. Rows of
// certificate_numbers can never be updated, deleted or truncated, and series rows can never be
// deleted. An update to a series must keep its name and raise last. The replaced entry_insert
// accepts a body of at least 25 bytes whose first byte is 1 to 14, whose written sequence number
// equals seq, that is not a duplicate, and whose hash continues the run's chain.
const char* CertificateNumbersStep() { return kStep; }

// Works on one server connection and sets `sequence` only when it returns Ok. The header goes
// first because the allocation refuses a run the server does not hold.
Status AllocateCertificateNumber(ServerStore& server, const StoredRun& run,
                                 const std::string& series, std::int64_t atLeast,
                                 std::int64_t& sequence) {
  ServerAnswer answer;
  // A header the server already holds is answered as held, so the send is made every time instead
  // of being looked up first.
  Status st = server.sendHeader(run, answer);
  if (!st.ok()) {
    // Another session (the program's replication, another certificate) may
    // have sent the same header at that moment: the server holds it now.
    ServerAnswer now;
    // The send's own error is returned when the lookup fails or finds nothing. Otherwise numbering
    // goes on with the header the other session sent.
    if (!server.held(run.header.uuid, now).ok() || now.kind == ServerAnswer::Kind::Missing)
      return st;
  }
  // A refusal means the server holds this run with another header or from another role. The
  // server's words are returned as a Conflict.
  if (answer.kind == ServerAnswer::Kind::Refused)
    return Status::Error(Status::Code::Conflict, answer.detail);
  PgResult r;
  // The upsert locks the series row and yields the new last. A new series starts at atLeast, and
  // an existing one moves to the greater of last + 1 and atLeast: with last 41, an atLeast of 10
  // gives 42 and 100 gives 100. The series must be 1 to 80 characters, a dash and four digits, and
  // atLeast must lie in 1 .. 1000000. Once a series reaches 1000000, the table's check refuses any
  // further number. The function records each number with the run and the calling role before
  // returning it.
  st = server.connection().exec(
      "SELECT librato.allocate_certificate_number($1, $2::uuid, $3::bigint)",
      {PgParam::Text(series), PgParam::Text(run.header.uuid),
       PgParam::Text(std::to_string(atLeast))},
      r);
  if (!st.ok()) return st;
  // The scalar call should yield exactly one non-null row; anything else is reported as a failure
  // instead of being read.
  if (r.rows() != 1 || r.isNull(0, 0))
    return Status::Error(Status::Code::Failed, "the server gave no certificate number");
  // Once the server has given the number, it keeps it recorded and its series never gives it
  // again, whether or not the caller uses it.
  sequence = r.i64(0, 0);
  return Status::Ok();
}

}  // namespace librato::archive
