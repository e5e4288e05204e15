// The laboratory's archive on the server, version 2, its second half: the
// run's line read from its header, the workstations' two functions, and
// the archive handed to its owner.
#include "archive/server/server_schema_steps.h"

namespace librato::archive::detail {

// The second half of version 2's SQL, appended to kStep2Guards so both run as one transaction.
// run_insert now takes every header field from librato.read_header and checks the sender against
// the first identity kept for the uuid. bind_identity keeps only the first row per uuid.
// create_run drops its eight header-copy arguments and makes two attempts, so a send that loses
// the insert race is reread as a resend; otherwise it raises 40001. append_entries refuses a
// foreign run before it locks the row. Then every librato table, view and function passes to
// librato_owner, and only librato_writer and librato_reader regain rights.
const char* const kStep2Calls = R"SQL(
CREATE OR REPLACE FUNCTION librato.run_insert() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  h record;
  bound record;
BEGIN
  IF sha256(NEW.header) IS DISTINCT FROM NEW.header_hash THEN
    RAISE EXCEPTION 'the header of run % does not match its hash', NEW.uuid USING ERRCODE = 'LB001';
  END IF;
  h := librato.read_header(NEW.header);
  IF h.format IS NULL THEN
    RAISE EXCEPTION 'the header of run % does not read', NEW.uuid USING ERRCODE = 'LB001';
  END IF;
  IF h.format = 2 AND lower(h.uuid) IS DISTINCT FROM NEW.uuid::text THEN
    RAISE EXCEPTION 'the header sent as run % names another run', NEW.uuid USING ERRCODE = 'LB001';
  END IF;
  IF h.started_bytes IS DISTINCT FROM librato.le_float8(NEW.started_day) THEN
    RAISE EXCEPTION 'the start day sent with run % is not its header''s', NEW.uuid
      USING ERRCODE = 'LB001';
  END IF;
  -- An identity is the first sender's, with its first header, for good.
  SELECT i.writer, i.header_hash INTO bound FROM librato.identities i WHERE i.uuid = NEW.uuid;
  IF FOUND AND bound.writer <> session_user THEN
    RAISE EXCEPTION 'run % was first sent by role %: role % may not send it', NEW.uuid,
      bound.writer, session_user USING ERRCODE = 'LB003';
  END IF;
  IF FOUND AND bound.header_hash <> NEW.header_hash THEN
    RAISE EXCEPTION 'run % was first sent with another header', NEW.uuid USING ERRCODE = 'LB001';
  END IF;
  NEW.header_format := h.format;
  IF h.format = 2 THEN
    NEW.workstation := h.workstation;
  END IF;
  NEW.simulated := h.simulated;
  NEW.program_version := h.program_version;
  NEW.started := h.started;
  NEW.protocol_number := h.protocol_number;
  NEW.customer := h.customer;
  NEW.reference_number := h.reference_number;
  NEW.nominal := h.nominal;
  NEW.weight_count := h.weight_count;
  NEW.scheme := h.scheme;
  NEW.determine_sko := h.determine_sko;
  NEW.search := h.search;
  NEW.writer := session_user;
  NEW.received := now();
  NEW.client := inet_client_addr();
  NEW.head_seq := 0;
  NEW.head_hash := NEW.header_hash;
  NEW.readings := 0;
  NEW.ended := NULL;
  NEW.outcome := NULL;
  RETURN NEW;
END $$;
CREATE FUNCTION librato.bind_identity() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO librato.identities (uuid, writer, workstation, header_hash, received, client)
    VALUES (NEW.uuid, NEW.writer, NEW.workstation, NEW.header_hash, NEW.received, NEW.client)
    ON CONFLICT (uuid) DO NOTHING;
  RETURN NULL;
END $$;
CREATE TRIGGER runs_identity AFTER INSERT ON librato.runs
  FOR EACH ROW EXECUTE FUNCTION librato.bind_identity();

CREATE OR REPLACE FUNCTION librato.run_update() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  h record;
  b bytea;
  j bigint := librato.maintaining();
BEGIN
  IF j IS NOT NULL THEN
    PERFORM librato.note_change(j, 'runs', 'UPDATE', OLD.uuid, NULL,
      librato.changed_columns(to_jsonb(OLD), to_jsonb(NEW)));
    RETURN NEW;
  END IF;
  IF ROW(NEW.id, NEW.uuid, NEW.header_format, NEW.header, NEW.header_hash, NEW.workstation,
         NEW.writer, NEW.received, NEW.simulated, NEW.program_version, NEW.started,
         NEW.started_day, NEW.protocol_number, NEW.customer, NEW.reference_number, NEW.nominal,
         NEW.weight_count, NEW.scheme, NEW.determine_sko, NEW.search, NEW.client)
     IS DISTINCT FROM
     ROW(OLD.id, OLD.uuid, OLD.header_format, OLD.header, OLD.header_hash, OLD.workstation,
         OLD.writer, OLD.received, OLD.simulated, OLD.program_version, OLD.started,
         OLD.started_day, OLD.protocol_number, OLD.customer, OLD.reference_number, OLD.nominal,
         OLD.weight_count, OLD.scheme, OLD.determine_sko, OLD.search, OLD.client) THEN
    RAISE EXCEPTION 'the laboratory''s archive is append-only: a run changes only by its entries'
      USING ERRCODE = 'LB009',
            HINT = 'a maintenance transaction of the archive''s owner begins with '
                   'SELECT librato.begin_maintenance(''its reason'')';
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

-- The workstations' way in. Whose the identity is comes first, before
-- anything is locked; a header sent again by its sender is answered with
-- the run's id, one that differs is refused. Two sends of one new run at
-- once: the second waits for the first and is answered as a resend.
DROP FUNCTION librato.create_run(uuid, bytea, bytea, text, double precision, text, text, text,
  text, integer, text, boolean, text);
CREATE FUNCTION librato.create_run(p_uuid uuid, p_header bytea, p_hash bytea,
    p_workstation text, p_started_day double precision)
  RETURNS TABLE (run_id bigint, refusal text, detail text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = librato, pg_temp AS $$
DECLARE
  v_id bigint;
  v_hash bytea;
  v_writer name;
  v_workstation text;
BEGIN
  PERFORM librato.bound_waits();
  PERFORM librato.no_maintenance();
  FOR attempt IN 1 .. 2 LOOP
    SELECT i.writer, i.workstation, i.header_hash INTO v_writer, v_workstation, v_hash
      FROM librato.identities i WHERE i.uuid = p_uuid;
    IF FOUND THEN
      SELECT r.id INTO v_id FROM librato.runs r WHERE r.uuid = p_uuid;
      IF v_writer <> session_user THEN
        RETURN QUERY SELECT v_id, 'foreign'::text,
          format('run %s was sent by %s (role %s): role %s may not send it', p_uuid,
                 v_workstation, v_writer, session_user);
        RETURN;
      END IF;
      IF v_hash <> p_hash THEN
        RETURN QUERY SELECT v_id, 'refused'::text,
          format('the server holds run %s with another header', p_uuid);
        RETURN;
      END IF;
      IF v_id IS NOT NULL THEN
        RETURN QUERY SELECT v_id, NULL::text, NULL::text;
        RETURN;
      END IF;
    END IF;
    INSERT INTO librato.runs (uuid, header_format, header, header_hash, workstation, writer,
        received, simulated, program_version, started, started_day, protocol_number, customer,
        reference_number, nominal, weight_count, scheme, determine_sko, search, head_seq,
        head_hash, readings)
      VALUES (p_uuid, 0, p_header, p_hash, coalesce(p_workstation, ''), session_user, now(),
        false, '', '', p_started_day, '', '', '', '', 0, '', false, '', 0, p_hash, 0)
      ON CONFLICT (uuid) DO NOTHING
      RETURNING id INTO v_id;
    IF v_id IS NOT NULL THEN
      RETURN QUERY SELECT v_id, NULL::text, NULL::text;
      RETURN;
    END IF;
    -- Another send of the same run came first: it is read as it stands.
  END LOOP;
  RAISE EXCEPTION 'run % could not be sent', p_uuid USING ERRCODE = '40001';
END $$;

-- Entries of a run, in order (as before). Another role's run is answered
-- from what was read without a lock, and never locked.
CREATE OR REPLACE FUNCTION librato.append_entries(p_uuid uuid, p_bodies bytea[], p_hashes bytea[])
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
  PERFORM librato.bound_waits();
  PERFORM librato.no_maintenance();
  SELECT r.id, r.writer, r.workstation, r.head_seq, r.head_hash
    INTO v_id, v_writer, v_workstation, v_seq, v_hash
    FROM librato.runs r WHERE r.uuid = p_uuid;
  IF NOT FOUND THEN
    RETURN QUERY SELECT -1::bigint, NULL::bytea, 'missing'::text,
      format('the server holds no run %s', p_uuid);
    RETURN;
  END IF;
  IF v_writer <> session_user THEN
    RETURN QUERY SELECT v_seq, v_hash, 'foreign'::text,
      format('run %s was sent by %s (role %s): role %s adds only to its own runs', p_uuid,
             v_workstation, v_writer, session_user);
    RETURN;
  END IF;
  SELECT r.header_hash INTO v_header FROM librato.runs r WHERE r.id = v_id FOR UPDATE;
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

-- Everything of the archive now belongs to librato_owner, which cannot log
-- in; the one who ran this step (the database's administrator) keeps
-- nothing of it.
DO $$
DECLARE
  r record;
BEGIN
  EXECUTE format('GRANT CREATE ON DATABASE %I TO librato_owner', current_database());
  ALTER SCHEMA librato OWNER TO librato_owner;
  FOR r IN SELECT c.oid::regclass AS name FROM pg_class c
             JOIN pg_namespace n ON n.oid = c.relnamespace
            WHERE n.nspname = 'librato' AND c.relkind IN ('r', 'p', 'v', 'm') LOOP
    EXECUTE format('ALTER TABLE %s OWNER TO librato_owner', r.name);
  END LOOP;
  FOR r IN SELECT p.oid::regprocedure AS name FROM pg_proc p
             JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'librato' LOOP
    EXECUTE format('ALTER FUNCTION %s OWNER TO librato_owner', r.name);
  END LOOP;
  EXECUTE format('REVOKE CREATE ON DATABASE %I FROM librato_owner', current_database());
END $$;

REVOKE ALL ON ALL TABLES IN SCHEMA librato FROM PUBLIC;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA librato FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA librato FROM PUBLIC;
GRANT SELECT ON librato.meta, librato.counts, librato.runs, librato.entries, librato.identities,
  librato.journal, librato.journal_changes TO librato_writer, librato_reader;
GRANT EXECUTE ON FUNCTION librato.create_run(uuid, bytea, bytea, text, double precision)
  TO librato_writer;
GRANT EXECUTE ON FUNCTION librato.append_entries(uuid, bytea[], bytea[]) TO librato_writer;
)SQL";

}  // namespace librato::archive::detail
