// The laboratory's archive on the server, version by version: the tables,
// the checks the database makes on every insert, the refusal of every
// change of what it holds, the group roles and their rights.
#include "archive/server/server_schema_steps.h"

namespace librato::archive {

namespace {

// Version 1. Runs keyed by their UUID (and numbered by the server for
// display); each header and entry kept as the hashed bytes beside the hash;
// the run's list line beside its header (sent with it, checked by verify
// like the local copy's); the run's head and what its entries show of it
// (readings, end) kept by the insert of each entry.
const char* const kStep1 = R"SQL(
CREATE SCHEMA librato;
COMMENT ON SCHEMA librato IS 'Librato: the laboratory''s run archive (append-only)';
CREATE TABLE librato.meta (
  key text PRIMARY KEY,
  value text NOT NULL
);
-- How many runs the server holds, kept by their inserts: the whole list's
-- count without counting a million rows.
CREATE TABLE librato.counts (
  one boolean PRIMARY KEY DEFAULT true CHECK (one),
  runs bigint NOT NULL
);
INSERT INTO librato.counts (runs) VALUES (0);
CREATE TABLE librato.runs (
  id bigserial PRIMARY KEY,
  uuid uuid NOT NULL UNIQUE,
  header_format smallint NOT NULL,
  header bytea NOT NULL,
  header_hash bytea NOT NULL,
  workstation text NOT NULL,
  writer name NOT NULL,
  received timestamptz NOT NULL,
  simulated boolean NOT NULL,
  program_version text NOT NULL,
  started text NOT NULL,
  started_day double precision NOT NULL,
  protocol_number text NOT NULL,
  customer text NOT NULL,
  reference_number text NOT NULL,
  nominal text NOT NULL,
  weight_count integer NOT NULL,
  scheme text NOT NULL,
  determine_sko boolean NOT NULL,
  search text NOT NULL,
  head_seq bigint NOT NULL,
  head_hash bytea NOT NULL,
  readings integer NOT NULL,
  ended text,
  outcome text
);
CREATE INDEX runs_started ON librato.runs (started_day, id);
CREATE INDEX runs_open ON librato.runs (id) WHERE outcome IS NULL;
CREATE TABLE librato.entries (
  run_id bigint NOT NULL REFERENCES librato.runs (id),
  seq bigint NOT NULL,
  kind smallint NOT NULL,
  body bytea NOT NULL,
  hash bytea NOT NULL,
  received timestamptz NOT NULL,
  PRIMARY KEY (run_id, seq)
);

-- A little-endian 64-bit field of the encoding at byte o, and a text (its
-- length first); NULL when the bytes do not hold it.
CREATE FUNCTION librato.le_int8(b bytea, o integer) RETURNS bigint
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT (get_byte(b, o)::bigint) | (get_byte(b, o + 1)::bigint << 8)
       | (get_byte(b, o + 2)::bigint << 16) | (get_byte(b, o + 3)::bigint << 24)
       | (get_byte(b, o + 4)::bigint << 32) | (get_byte(b, o + 5)::bigint << 40)
       | (get_byte(b, o + 6)::bigint << 48) | (get_byte(b, o + 7)::bigint << 56)
$$;
CREATE FUNCTION librato.le_text(b bytea, o integer) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
DECLARE
  n bigint;
BEGIN
  IF o < 0 OR o + 8 > octet_length(b) THEN
    RETURN NULL;
  END IF;
  n := librato.le_int8(b, o);
  IF n < 0 OR o + 8 + n > octet_length(b) THEN
    RETURN NULL;
  END IF;
  RETURN convert_from(substring(b FROM o + 9 FOR n::integer), 'UTF8');
END $$;

-- A run's header: it matches its hash; the identity, workstation, program
-- version and start are read from the hashed bytes, the sender is the
-- session's role; the chain starts at the header.
CREATE FUNCTION librato.run_insert() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  tag text;
  o bigint := 21;
BEGIN
  IF sha256(NEW.header) IS DISTINCT FROM NEW.header_hash THEN
    RAISE EXCEPTION 'the header of run % does not match its hash', NEW.uuid USING ERRCODE = 'LB001';
  END IF;
  tag := librato.le_text(NEW.header, 0);
  IF tag = 'librato-run-2' THEN
    NEW.header_format := 2;
    IF lower(librato.le_text(NEW.header, o::integer)) IS DISTINCT FROM NEW.uuid::text THEN
      RAISE EXCEPTION 'the header sent as run % names another run', NEW.uuid USING ERRCODE = 'LB001';
    END IF;
    o := o + 8 + librato.le_int8(NEW.header, o::integer);
    NEW.workstation := librato.le_text(NEW.header, o::integer);
    o := o + 8 + librato.le_int8(NEW.header, o::integer);
    NEW.simulated := get_byte(NEW.header, o::integer) = 1;
    o := o + 1;
  ELSIF tag = 'librato-run-1' THEN
    NEW.header_format := 1;
  ELSE
    RAISE EXCEPTION 'run % was sent without a header', NEW.uuid USING ERRCODE = 'LB001';
  END IF;
  NEW.program_version := librato.le_text(NEW.header, o::integer);
  o := o + 8 + librato.le_int8(NEW.header, o::integer) + 8;
  NEW.started := librato.le_text(NEW.header, o::integer);
  IF NEW.workstation IS NULL OR NEW.program_version IS NULL OR NEW.started IS NULL THEN
    RAISE EXCEPTION 'the header of run % does not read', NEW.uuid USING ERRCODE = 'LB001';
  END IF;
  NEW.writer := session_user;
  NEW.received := now();
  NEW.head_seq := 0;
  NEW.head_hash := NEW.header_hash;
  NEW.readings := 0;
  NEW.ended := NULL;
  NEW.outcome := NULL;
  RETURN NEW;
END $$;
CREATE TRIGGER runs_insert BEFORE INSERT ON librato.runs
  FOR EACH ROW EXECUTE FUNCTION librato.run_insert();
-- The count moves once a statement, however many runs it inserts.
CREATE FUNCTION librato.count_runs() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  UPDATE librato.counts SET runs = runs + (SELECT count(*) FROM new_runs);
  RETURN NULL;
END $$;
CREATE TRIGGER runs_count AFTER INSERT ON librato.runs
  REFERENCING NEW TABLE AS new_runs FOR EACH STATEMENT EXECUTE FUNCTION librato.count_runs();

-- An entry: the next of its run, numbered as its bytes say, and its hash
-- SHA-256 over the previous entry's hash (the header's for the first) and
-- its bytes. With the key (run, number) no entry can be put elsewhere in a
-- chain or beside one: a run cannot be forked or rewritten.
CREATE FUNCTION librato.entry_insert() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  prev bytea;
  n bigint;
BEGIN
  IF octet_length(NEW.body) < 25 OR get_byte(NEW.body, 0) NOT BETWEEN 1 AND 13 THEN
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
CREATE TRIGGER entries_insert BEFORE INSERT ON librato.entries
  FOR EACH ROW EXECUTE FUNCTION librato.entry_insert();

-- What the server holds is never changed or removed, not even by the
-- tables' owner, unless the session has set the documented maintenance
-- switch (SET librato.maintenance = on).
CREATE FUNCTION librato.refuse_change() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF current_setting('librato.maintenance', true) = 'on' THEN
    -- The count of runs follows what maintenance removes.
    IF TG_TABLE_NAME = 'runs' AND TG_OP = 'TRUNCATE' THEN
      UPDATE librato.counts SET runs = 0;
    ELSIF TG_TABLE_NAME = 'runs' AND TG_OP = 'DELETE' THEN
      UPDATE librato.counts SET runs = runs - 1;
    END IF;
    IF TG_LEVEL = 'STATEMENT' THEN
      RETURN NULL;
    END IF;
    IF TG_OP = 'DELETE' THEN
      RETURN OLD;
    END IF;
    RETURN NEW;
  END IF;
  RAISE EXCEPTION 'the laboratory''s archive is append-only: % on % refused', TG_OP, TG_TABLE_NAME
    USING ERRCODE = 'LB009', HINT = 'a maintenance session sets librato.maintenance = on';
END $$;
CREATE TRIGGER entries_append_only BEFORE UPDATE OR DELETE ON librato.entries
  FOR EACH ROW EXECUTE FUNCTION librato.refuse_change();
CREATE TRIGGER entries_no_truncate BEFORE TRUNCATE ON librato.entries
  FOR EACH STATEMENT EXECUTE FUNCTION librato.refuse_change();
CREATE TRIGGER runs_no_delete BEFORE DELETE ON librato.runs
  FOR EACH ROW EXECUTE FUNCTION librato.refuse_change();
CREATE TRIGGER runs_no_truncate BEFORE TRUNCATE ON librato.runs
  FOR EACH STATEMENT EXECUTE FUNCTION librato.refuse_change();
-- A run's line follows its entries: whatever an update says, its head,
-- readings and end are read from the entries (the new ones since the last
-- head); the rest of it never changes.
CREATE FUNCTION librato.run_update() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  h record;
  b bytea;
BEGIN
  IF current_setting('librato.maintenance', true) = 'on' THEN
    RETURN NEW;
  END IF;
  IF ROW(NEW.id, NEW.uuid, NEW.header_format, NEW.header, NEW.header_hash, NEW.workstation,
         NEW.writer, NEW.received, NEW.simulated, NEW.program_version, NEW.started,
         NEW.started_day, NEW.protocol_number, NEW.customer, NEW.reference_number, NEW.nominal,
         NEW.weight_count, NEW.scheme, NEW.determine_sko, NEW.search)
     IS DISTINCT FROM
     ROW(OLD.id, OLD.uuid, OLD.header_format, OLD.header, OLD.header_hash, OLD.workstation,
         OLD.writer, OLD.received, OLD.simulated, OLD.program_version, OLD.started,
         OLD.started_day, OLD.protocol_number, OLD.customer, OLD.reference_number, OLD.nominal,
         OLD.weight_count, OLD.scheme, OLD.determine_sko, OLD.search) THEN
    RAISE EXCEPTION 'the laboratory''s archive is append-only: a run changes only by its entries'
      USING ERRCODE = 'LB009', HINT = 'a maintenance session sets librato.maintenance = on';
  END IF;
  SELECT e.seq, e.hash INTO h FROM librato.entries e WHERE e.run_id = OLD.id
    ORDER BY e.seq DESC LIMIT 1;
  NEW.head_seq := coalesce(h.seq, 0);
  NEW.head_hash := coalesce(h.hash, OLD.header_hash);
  NEW.readings := OLD.readings + (SELECT count(*) FROM librato.entries e
    WHERE e.run_id = OLD.id AND e.seq > OLD.head_seq AND e.kind = 1);
  NEW.ended := OLD.ended;
  NEW.outcome := OLD.outcome;
  SELECT e.body INTO b FROM librato.entries e
    WHERE e.run_id = OLD.id AND e.seq > OLD.head_seq AND e.kind = 8 ORDER BY e.seq DESC LIMIT 1;
  IF FOUND THEN
    NEW.ended := librato.le_text(b, 17);
    NEW.outcome := librato.le_text(b, (25 + librato.le_int8(b, 17))::integer);
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER runs_update BEFORE UPDATE ON librato.runs
  FOR EACH ROW EXECUTE FUNCTION librato.run_update();

-- The run's line brought up to its entries once a call has added some.
CREATE FUNCTION librato.follow_entries(p_id bigint, p_from bigint, p_to bigint) RETURNS void
LANGUAGE sql AS $$
  UPDATE librato.runs SET head_seq = head_seq WHERE id = p_id AND p_to > p_from
$$;

-- The workstations' only way in. A header sent again (or that another
-- workstation sent) is answered with the run's id; one that differs is
-- refused.
CREATE FUNCTION librato.create_run(p_uuid uuid, p_header bytea, p_hash bytea,
    p_workstation text, p_started_day double precision, p_protocol text, p_customer text,
    p_reference text, p_nominal text, p_weights integer, p_scheme text, p_sko boolean,
    p_search text)
  RETURNS TABLE (run_id bigint, refusal text, detail text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = librato, pg_temp AS $$
DECLARE
  v_id bigint;
  v_hash bytea;
BEGIN
  SELECT r.id, r.header_hash INTO v_id, v_hash FROM librato.runs r WHERE r.uuid = p_uuid;
  IF FOUND THEN
    IF v_hash = p_hash THEN
      RETURN QUERY SELECT v_id, NULL::text, NULL::text;
    ELSE
      RETURN QUERY SELECT v_id, 'refused'::text,
        format('the server holds run %s with another header', p_uuid);
    END IF;
    RETURN;
  END IF;
  INSERT INTO librato.runs (uuid, header_format, header, header_hash, workstation, writer,
      received, simulated, program_version, started, started_day, protocol_number, customer,
      reference_number, nominal, weight_count, scheme, determine_sko, search, head_seq,
      head_hash, readings)
    VALUES (p_uuid, 0, p_header, p_hash, coalesce(p_workstation, ''), session_user, now(), false,
      '', '', p_started_day, p_protocol, p_customer, p_reference, p_nominal, p_weights, p_scheme,
      p_sko, p_search, 0, p_hash, 0)
    RETURNING id INTO v_id;
  RETURN QUERY SELECT v_id, NULL::text, NULL::text;
END $$;

-- Entries of a run, in order. What the server holds already is taken as
-- held when it is the same (a resend after a lost answer changes nothing)
-- and refused when it differs; the first entry that does not continue the
-- chain ends the call, the ones before it stay. The answer: what the server
-- holds of the run afterwards, and why it stopped.
CREATE FUNCTION librato.append_entries(p_uuid uuid, p_bodies bytea[], p_hashes bytea[])
  RETURNS TABLE (held_seq bigint, held_hash bytea, refusal text, detail text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = librato, pg_temp AS $$
DECLARE
  v_id bigint;
  v_writer name;
  v_workstation text;
  v_seq bigint;
  v_hash bytea;
  v_stored bytea;
  v_header bytea;
  v_from bigint;
  s bigint;
  n integer;
BEGIN
  SELECT r.id, r.writer, r.workstation, r.header_hash
    INTO v_id, v_writer, v_workstation, v_header
    FROM librato.runs r WHERE r.uuid = p_uuid FOR UPDATE;
  IF NOT FOUND THEN
    RETURN QUERY SELECT -1::bigint, NULL::bytea, 'missing'::text,
      format('the server holds no run %s', p_uuid);
    RETURN;
  END IF;
  -- What the server holds of the run: its last entry, else its header.
  SELECT e.seq, e.hash INTO v_seq, v_hash FROM librato.entries e WHERE e.run_id = v_id
    ORDER BY e.seq DESC LIMIT 1;
  IF NOT FOUND THEN
    v_seq := 0;
    v_hash := v_header;
  END IF;
  v_from := v_seq;
  IF v_writer <> session_user THEN
    RETURN QUERY SELECT v_seq, v_hash, 'foreign'::text,
      format('run %s was sent by %s (role %s): role %s adds only to its own runs', p_uuid,
             v_workstation, v_writer, session_user);
    RETURN;
  END IF;
  n := coalesce(array_length(p_bodies, 1), 0);
  IF n <> coalesce(array_length(p_hashes, 1), 0) THEN
    RAISE EXCEPTION 'as many hashes as entries are needed' USING ERRCODE = '22023';
  END IF;
  FOR i IN 1 .. n LOOP
    IF octet_length(p_bodies[i]) < 25 THEN
      PERFORM librato.follow_entries(v_id, v_from, v_seq);
      RETURN QUERY SELECT v_seq, v_hash, 'refused'::text,
        format('an entry sent for run %s is no entry', p_uuid);
      RETURN;
    END IF;
    s := librato.le_int8(p_bodies[i], 1);
    IF s <= v_seq THEN
      SELECT e.hash INTO v_stored FROM librato.entries e WHERE e.run_id = v_id AND e.seq = s;
      IF v_stored IS DISTINCT FROM p_hashes[i] THEN
        PERFORM librato.follow_entries(v_id, v_from, v_seq);
        RETURN QUERY SELECT v_seq, v_hash, 'refused'::text,
          format('the server holds entry %s of run %s with another content', s, p_uuid);
        RETURN;
      END IF;
      CONTINUE;
    END IF;
    IF s > v_seq + 1 THEN
      PERFORM librato.follow_entries(v_id, v_from, v_seq);
      RETURN QUERY SELECT v_seq, v_hash, 'behind'::text,
        format('the server holds run %s up to entry %s, not up to entry %s', p_uuid, v_seq, s - 1);
      RETURN;
    END IF;
    IF sha256(v_hash || p_bodies[i]) IS DISTINCT FROM p_hashes[i] THEN
      PERFORM librato.follow_entries(v_id, v_from, v_seq);
      RETURN QUERY SELECT v_seq, v_hash, 'refused'::text,
        format('entry %s of run %s does not continue the chain the server holds', s, p_uuid);
      RETURN;
    END IF;
    INSERT INTO librato.entries (run_id, seq, kind, body, hash, received)
      VALUES (v_id, s, 0, p_bodies[i], p_hashes[i], now());
    v_seq := s;
    v_hash := p_hashes[i];
  END LOOP;
  PERFORM librato.follow_entries(v_id, v_from, v_seq);
  RETURN QUERY SELECT v_seq, v_hash, NULL::text, NULL::text;
END $$;

-- The group roles the administrator grants to each workstation's login
-- role (librato_writer) and to the quality manager's and the auditors'
-- (librato_reader).
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'librato_writer') THEN
    CREATE ROLE librato_writer NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'librato_reader') THEN
    CREATE ROLE librato_reader NOLOGIN;
  END IF;
END $$;
REVOKE ALL ON SCHEMA librato FROM PUBLIC;
GRANT USAGE ON SCHEMA librato TO librato_writer, librato_reader;
REVOKE ALL ON ALL TABLES IN SCHEMA librato FROM PUBLIC;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA librato FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA librato FROM PUBLIC;
GRANT SELECT ON librato.meta, librato.counts, librato.runs, librato.entries
  TO librato_writer, librato_reader;
GRANT EXECUTE ON FUNCTION librato.create_run(uuid, bytea, bytea, text, double precision, text,
  text, text, text, integer, text, boolean, text) TO librato_writer;
GRANT EXECUTE ON FUNCTION librato.append_entries(uuid, bytea[], bytea[]) TO librato_writer;

INSERT INTO librato.meta (key, value) VALUES
  ('schema_version', '0'),
  ('server', gen_random_uuid()::text),
  ('created', to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'));
)SQL";

}  // namespace

// Twenty (table, trigger) pairs over seven tables, written as the rows of a SQL value list so the
// text can stand inside a query unchanged. The six runs and three entries names match the triggers
// that kStep1 and kStep2Calls create above, runs_identity among them. The text has no surrounding
// parentheses or VALUES keyword, and each pair is quoted as a SQL string literal, so a name
// containing a quote would break the list. A trigger added to, renamed in or dropped from a step
// needs the same change here.
const char* const kServerTriggers =
    "('runs', 'runs_insert'), ('runs', 'runs_count'), ('runs', 'runs_identity'), "
    "('runs', 'runs_update'), ('runs', 'runs_no_delete'), ('runs', 'runs_no_truncate'), "
    "('entries', 'entries_insert'), ('entries', 'entries_append_only'), "
    "('entries', 'entries_no_truncate'), ('identities', 'identities_kept'), "
    "('identities', 'identities_no_truncate'), ('journal', 'journal_kept'), "
    "('journal', 'journal_no_truncate'), ('journal_changes', 'journal_changes_kept'), "
    "('journal_changes', 'journal_changes_no_truncate'), "
    "('certificate_numbers', 'certificate_numbers_kept'), "
    "('certificate_numbers', 'certificate_numbers_no_truncate'), "
    "('certificate_series', 'certificate_series_kept'), "
    "('certificate_series', 'certificate_series_no_truncate'), "
    "('certificate_series', 'certificate_series_forward')";

// The steps are built once, on the first call; C++ makes that initialisation of a function-local
// static happen once even when threads race. Element 0 is version 1. Element 1 is version 2,
// joined into one string with the guards first, because the calls text replaces and grants
// functions and reads tables that the guards text comes before. Element 2 is the certificates'
// step. std::string(kStep2Guards) is needed because two const char* cannot be added. The
// schema_version row that kStep1 inserts holds '0', one less than its own version number.
const std::vector<std::string>& ServerSchemaSteps() {
  // Version 2 is one transaction, its text in two files; version 3 the
  // certificates' numbers (server_certificates.cpp).
  static const std::vector<std::string> steps = {
      kStep1, std::string(detail::kStep2Guards) + detail::kStep2Calls, CertificateNumbersStep()};
  // A reference to the one static vector, the same object on every call and valid until the
  // program exits; callers read it and cannot change it.
  return steps;
}

}  // namespace librato::archive
