// The laboratory's archive on the server, version 2, its first half: the
// owner role, the journal of maintenance, the bound identities, the count
// per sending role, the reading of a run's header, and the guards.
#include "archive/server/server_schema_steps.h"

namespace librato::archive::detail {

// Version 2. The archive belongs to a role that cannot log in
// (librato_owner); a change of what it holds is let through only in a
// maintenance transaction of the owner's, begun with its reason and kept in
// an append-only journal with every row it changed; a writer's own setting
// reaches nothing. A run's identity is bound to the role that first sent it
// and to its header for good. The functions look at whose a run is before
// they lock anything, and bound their lock waits; the count of runs is kept
// per sending role, so that no writer's open transaction holds another's.
// The run's list line is read from its hashed header, and the server notes
// where each run came from.
const char* const kStep2Guards = R"SQL(
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'librato_owner') THEN
    CREATE ROLE librato_owner NOLOGIN;
  END IF;
END $$;

-- Who changed what in maintenance, and why: never changed itself.
CREATE TABLE librato.journal (
  id bigserial PRIMARY KEY,
  began timestamptz NOT NULL,
  login name NOT NULL,
  acting name NOT NULL,
  client inet,
  xact xid8 NOT NULL UNIQUE,
  reason text NOT NULL CHECK (btrim(reason) <> '')
);
CREATE TABLE librato.journal_changes (
  journal_id bigint NOT NULL REFERENCES librato.journal (id),
  at timestamptz NOT NULL,
  table_name text NOT NULL,
  operation text NOT NULL,
  run_uuid uuid,
  seq bigint,
  detail text NOT NULL
);
CREATE INDEX journal_changes_journal ON librato.journal_changes (journal_id);

-- Each run's identity, bound at its first arrival to the role that sent it
-- and to its header; it outlives the run's row.
CREATE TABLE librato.identities (
  uuid uuid PRIMARY KEY,
  writer name NOT NULL,
  workstation text NOT NULL,
  header_hash bytea NOT NULL,
  received timestamptz NOT NULL,
  client inet
);
INSERT INTO librato.identities (uuid, writer, workstation, header_hash, received, client)
  SELECT uuid, writer, workstation, header_hash, received, NULL FROM librato.runs;

-- Where a run came from, as the server saw it.
ALTER TABLE librato.runs ADD COLUMN client inet;

-- The count of runs, a row per sending role.
DROP TRIGGER runs_count ON librato.runs;
DROP TABLE librato.counts;
CREATE TABLE librato.counts (
  writer name PRIMARY KEY,
  runs bigint NOT NULL
);
INSERT INTO librato.counts (writer, runs) SELECT writer, count(*) FROM librato.runs GROUP BY writer;
CREATE OR REPLACE FUNCTION librato.count_runs() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO librato.counts AS c (writer, runs)
    SELECT writer, count(*) FROM new_runs GROUP BY writer
    ON CONFLICT (writer) DO UPDATE SET runs = c.runs + excluded.runs;
  RETURN NULL;
END $$;
CREATE TRIGGER runs_count AFTER INSERT ON librato.runs
  REFERENCING NEW TABLE AS new_runs FOR EACH STATEMENT EXECUTE FUNCTION librato.count_runs();

-- The list's filter folds case as the program does: Latin and Cyrillic
-- capitals, whatever the database's locale.
CREATE FUNCTION librato.fold(t text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT translate(t, 'ABCDEFGHIJKLMNOPQRSTUVWXYZАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ',
                      'abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюя')
$$;
-- A double as the encoding keeps it (8 bytes, little-endian).
CREATE FUNCTION librato.le_float8(x double precision) RETURNS bytea
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
DECLARE
  be bytea := float8send(x);
  le bytea := float8send(x);
BEGIN
  FOR i IN 0 .. 7 LOOP
    le := set_byte(le, i, get_byte(be, 7 - i));
  END LOOP;
  RETURN le;
END $$;
-- A whole number as the program reads one: digits (a sign first), else the
-- default.
CREATE FUNCTION librato.int_or(t text, d integer) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN t ~ '^-?[0-9]{1,30}$' AND t::numeric BETWEEN -2147483648 AND 2147483647
              THEN t::numeric::integer ELSE d END
$$;

-- What a run's header says: its identity, workstation, start, and the list
-- line the program makes of it (the inputs by name, the weight numbers).
-- NULL format when the bytes are no header (never an error).
CREATE FUNCTION librato.read_header(b bytea, OUT format smallint, OUT uuid text,
    OUT workstation text, OUT simulated boolean, OUT program_version text,
    OUT started_bytes bytea, OUT started text, OUT protocol_number text, OUT customer text,
    OUT reference_number text, OUT nominal text, OUT weight_count integer, OUT scheme text,
    OUT determine_sko boolean, OUT search text)
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
  o bigint := 21;
  tag text;
  n bigint;
  k text;
  v text;
  numbers text := '';
  group_cycle boolean := true;
  method_aba boolean := true;
  load_in_cycle integer := 1;
BEGIN
  protocol_number := '';
  customer := '';
  reference_number := '';
  nominal := '';
  weight_count := 0;
  determine_sko := false;
  tag := librato.le_text(b, 0);
  IF tag = 'librato-run-2' THEN
    uuid := librato.le_text(b, o::integer);
    o := o + 8 + librato.le_int8(b, o::integer);
    workstation := librato.le_text(b, o::integer);
    IF uuid IS NULL OR workstation IS NULL OR o + 8 + librato.le_int8(b, o::integer) >= octet_length(b) THEN
      RETURN;
    END IF;
    o := o + 8 + librato.le_int8(b, o::integer);
    simulated := get_byte(b, o::integer) = 1;
    o := o + 1;
    format := 2;
  ELSIF tag = 'librato-run-1' THEN
    simulated := false;
    format := 1;
  ELSE
    RETURN;
  END IF;
  program_version := librato.le_text(b, o::integer);
  IF program_version IS NULL THEN
    format := NULL;
    RETURN;
  END IF;
  o := o + 8 + librato.le_int8(b, o::integer);
  started_bytes := substring(b FROM o::integer + 1 FOR 8);
  o := o + 8;
  started := librato.le_text(b, o::integer);
  IF started IS NULL OR octet_length(started_bytes) <> 8 OR o + 16 > octet_length(b) THEN
    format := NULL;
    RETURN;
  END IF;
  o := o + 8 + librato.le_int8(b, o::integer);
  -- The inputs, name and text.
  IF o + 8 > octet_length(b) THEN
    format := NULL;
    RETURN;
  END IF;
  n := librato.le_int8(b, o::integer);
  o := o + 8;
  FOR i IN 1 .. least(n, octet_length(b)) LOOP
    k := librato.le_text(b, o::integer);
    IF k IS NULL THEN
      format := NULL;
      RETURN;
    END IF;
    o := o + 8 + librato.le_int8(b, o::integer);
    v := librato.le_text(b, o::integer);
    IF v IS NULL THEN
      format := NULL;
      RETURN;
    END IF;
    o := o + 8 + librato.le_int8(b, o::integer);
    CASE k
      WHEN 'ProtocolNumber' THEN protocol_number := v;
      WHEN 'Customer' THEN customer := v;
      WHEN 'ReferenceNumber' THEN reference_number := v;
      WHEN 'NominalText' THEN nominal := v;
      WHEN 'WeightCount' THEN weight_count := librato.int_or(v, weight_count);
      WHEN 'LoadInCycle' THEN load_in_cycle := librato.int_or(v, load_in_cycle);
      WHEN 'DetermineSKO' THEN determine_sko := CASE v WHEN '1' THEN true WHEN '0' THEN false
                                                     ELSE determine_sko END;
      WHEN 'GroupCycle' THEN group_cycle := CASE v WHEN '1' THEN true WHEN '0' THEN false
                                                   ELSE group_cycle END;
      WHEN 'MethodABA' THEN method_aba := CASE v WHEN '1' THEN true WHEN '0' THEN false
                                                 ELSE method_aba END;
      ELSE NULL;
    END CASE;
  END LOOP;
  IF n < 0 OR n > octet_length(b) OR o + 8 > octet_length(b) THEN
    format := NULL;
    RETURN;
  END IF;
  -- The weight numbers.
  n := librato.le_int8(b, o::integer);
  o := o + 8;
  FOR i IN 1 .. least(n, octet_length(b)) LOOP
    v := librato.le_text(b, o::integer);
    IF v IS NULL THEN
      format := NULL;
      RETURN;
    END IF;
    o := o + 8 + librato.le_int8(b, o::integer);
    numbers := numbers || E'\n' || v;
  END LOOP;
  IF n < 0 OR n > octet_length(b) THEN
    format := NULL;
    RETURN;
  END IF;
  scheme := CASE WHEN group_cycle THEN 'A' || load_in_cycle || 'BA'
                 WHEN method_aba THEN 'ABA' ELSE 'ABBA' END;
  search := librato.fold(protocol_number || E'\n' || customer || E'\n' || reference_number
                         || numbers);
EXCEPTION WHEN OTHERS THEN
  format := NULL;
END $$;

-- The journal of the transaction's maintenance, when the owner began one in
-- it; NULL otherwise, whatever the session's setting says.
CREATE FUNCTION librato.maintaining() RETURNS bigint
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = librato, pg_temp AS $$
DECLARE
  v text := current_setting('librato.maintenance', true);
BEGIN
  IF v IS NULL OR v !~ '^[0-9]{1,18}$' THEN
    RETURN NULL;
  END IF;
  RETURN (SELECT j.id FROM librato.journal j WHERE j.id = v::bigint
            AND j.xact = pg_current_xact_id());
END $$;
-- A maintenance transaction, begun by the archive's owner with its reason:
-- until it ends, the refusals let the owner's changes through, each kept in
-- the journal.
CREATE FUNCTION librato.begin_maintenance(p_reason text) RETURNS bigint
LANGUAGE plpgsql SET search_path = librato, pg_temp AS $$
DECLARE
  j bigint;
BEGIN
  IF p_reason IS NULL OR btrim(p_reason) = '' THEN
    RAISE EXCEPTION 'maintenance of the laboratory''s archive needs its reason'
      USING ERRCODE = 'LB009';
  END IF;
  IF EXISTS (SELECT FROM librato.journal WHERE xact = pg_current_xact_id()) THEN
    RAISE EXCEPTION 'this transaction is a maintenance already' USING ERRCODE = 'LB009';
  END IF;
  INSERT INTO librato.journal (began, login, acting, client, xact, reason)
    VALUES (clock_timestamp(), session_user, current_user, inet_client_addr(),
            pg_current_xact_id(), p_reason)
    RETURNING id INTO j;
  PERFORM set_config('librato.maintenance', j::text, true);
  RETURN j;
END $$;
-- A function never waits for a lock longer than 5 s, however the session
-- is set (a shorter wait of the session's stays).
CREATE FUNCTION librato.bound_waits() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF current_setting('lock_timeout')::interval NOT BETWEEN interval '1 ms' AND interval '5 s' THEN
    PERFORM set_config('lock_timeout', '5s', true);
  END IF;
END $$;

-- The workstations' functions are never maintenance: they set it off for
-- themselves (and for the rest of a maintenance transaction that calls
-- them).
CREATE FUNCTION librato.no_maintenance() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM set_config('librato.maintenance', '', true);
END $$;

-- What a maintenance changed, a line each.
CREATE FUNCTION librato.note_change(j bigint, t text, op text, u uuid, s bigint, d text)
  RETURNS void
LANGUAGE sql AS $$
  INSERT INTO librato.journal_changes (journal_id, at, table_name, operation, run_uuid, seq, detail)
    VALUES (j, clock_timestamp(), t, op, u, s, d)
$$;
-- The columns an update changes, by name.
CREATE FUNCTION librato.changed_columns(o jsonb, n jsonb) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT coalesce(string_agg(x.key, ', ' ORDER BY x.key), 'nothing')
    FROM jsonb_each(n) x WHERE x.value IS DISTINCT FROM o -> x.key
$$;

CREATE OR REPLACE FUNCTION librato.refuse_change() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  j bigint := librato.maintaining();
  u uuid;
BEGIN
  IF j IS NULL THEN
    RAISE EXCEPTION 'the laboratory''s archive is append-only: % on % refused', TG_OP, TG_TABLE_NAME
      USING ERRCODE = 'LB009',
            HINT = 'a maintenance transaction of the archive''s owner begins with '
                   'SELECT librato.begin_maintenance(''its reason'')';
  END IF;
  IF TG_LEVEL = 'STATEMENT' THEN
    PERFORM librato.note_change(j, TG_TABLE_NAME, TG_OP, NULL, NULL, 'every row');
    IF TG_TABLE_NAME = 'runs' THEN
      DELETE FROM librato.counts;
    END IF;
    RETURN NULL;
  END IF;
  IF TG_TABLE_NAME = 'runs' THEN
    IF TG_OP = 'DELETE' THEN
      UPDATE librato.counts SET runs = runs - 1 WHERE writer = OLD.writer;
    END IF;
    PERFORM librato.note_change(j, 'runs', TG_OP, OLD.uuid, OLD.head_seq,
      'sent by ' || OLD.writer || ', header ' || encode(OLD.header_hash, 'hex'));
  ELSE
    SELECT r.uuid INTO u FROM librato.runs r WHERE r.id = OLD.run_id;
    PERFORM librato.note_change(j, 'entries', TG_OP, u, OLD.seq,
      CASE WHEN TG_OP = 'DELETE' THEN 'hash ' || encode(OLD.hash, 'hex')
           ELSE librato.changed_columns(to_jsonb(OLD), to_jsonb(NEW)) END);
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END $$;
-- The journal and the identities are never changed, maintenance or not.
CREATE FUNCTION librato.refuse_always() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'the laboratory''s archive keeps % for good: % refused', TG_TABLE_NAME, TG_OP
    USING ERRCODE = 'LB009';
END $$;
CREATE TRIGGER journal_kept BEFORE UPDATE OR DELETE ON librato.journal
  FOR EACH ROW EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER journal_no_truncate BEFORE TRUNCATE ON librato.journal
  FOR EACH STATEMENT EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER journal_changes_kept BEFORE UPDATE OR DELETE ON librato.journal_changes
  FOR EACH ROW EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER journal_changes_no_truncate BEFORE TRUNCATE ON librato.journal_changes
  FOR EACH STATEMENT EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER identities_kept BEFORE UPDATE OR DELETE ON librato.identities
  FOR EACH ROW EXECUTE FUNCTION librato.refuse_always();
CREATE TRIGGER identities_no_truncate BEFORE TRUNCATE ON librato.identities
  FOR EACH STATEMENT EXECUTE FUNCTION librato.refuse_always();
-- Entries were refused updates and deletions already; now updates of a run
-- in maintenance are journaled too (run_update).

-- The search text of the runs sent before, read anew from their headers.
SELECT set_config('librato.maintenance', 'on', true);
UPDATE librato.runs r SET search = h.search
  FROM (SELECT id, (librato.read_header(header)).search FROM librato.runs) h
  WHERE h.id = r.id AND h.search IS NOT NULL AND h.search IS DISTINCT FROM r.search;
SELECT set_config('librato.maintenance', '', true);
)SQL";

}  // namespace librato::archive::detail
