// The history server's schema: its versions' steps, the roles and what they may do, and
// `server init`, which makes it or brings it up to date.
#include "core/history/history_server.h"

#include "core/history/server_statements.h"

using namespace server_sql;

namespace {


// Version 1: the about row (the version and the site's id), the stations, the records with
// their writes and files, and the guards that keep the record's rule on the server.
const char* const Migrations[] = {
    R"sql(
CREATE SCHEMA bh35q;
CREATE TABLE bh35q.about (
    version integer NOT NULL,
    site uuid NOT NULL DEFAULT gen_random_uuid(),
    made timestamptz NOT NULL DEFAULT now()
);
INSERT INTO bh35q.about (version) VALUES (1);
CREATE TABLE bh35q.stations (
    id uuid PRIMARY KEY,
    host text,
    first_push timestamptz NOT NULL DEFAULT now(),
    last_push timestamptz NOT NULL DEFAULT now(),
    login text NOT NULL DEFAULT session_user
);
CREATE TABLE bh35q.records (
    id bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
    station uuid NOT NULL REFERENCES bh35q.stations (id),
    local_id bigint NOT NULL,
    started text NOT NULL,
    ended text,
    tool text NOT NULL,
    command text,
    version text,
    operator text,
    host text,
    port text,
    usb text,
    location text,
    unit_type integer,
    firmware text,
    channel2 text,
    temperature integer,
    file text,
    file_sha256 text,
    tag text,
    as_found text NOT NULL,
    as_left text,
    result text,
    error text,
    pushed_by text NOT NULL DEFAULT session_user,
    pushed_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station, local_id)
);
CREATE INDEX records_started ON bh35q.records (started DESC, id DESC);
CREATE INDEX records_port ON bh35q.records (port);
CREATE INDEX records_tag ON bh35q.records (tag);
CREATE INDEX records_host ON bh35q.records (host);
CREATE TABLE bh35q.writes (
    station uuid NOT NULL,
    local_id bigint NOT NULL,
    seq integer NOT NULL,
    key text NOT NULL,
    from_value text,
    to_value text,
    outcome text NOT NULL,
    read_back text,
    PRIMARY KEY (station, local_id, seq)
);
CREATE TABLE bh35q.files (
    station uuid NOT NULL,
    local_id bigint NOT NULL,
    seq integer NOT NULL,
    name text NOT NULL,
    sha256 text,
    PRIMARY KEY (station, local_id, seq)
);

-- A closed record is never changed; no record is ever deleted. Of an open record a station
-- may change only its tag and its close (its UPDATE privilege names just those columns);
-- who pushed it and when are the server's defaults (its INSERT privilege leaves them out).
CREATE FUNCTION bh35q.refuse() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION '%', TG_ARGV[0] USING ERRCODE = 'BH001';
END $$;
CREATE TRIGGER records_closed BEFORE UPDATE ON bh35q.records
FOR EACH ROW WHEN (OLD.result IS NOT NULL) EXECUTE FUNCTION bh35q.refuse('a closed record is never changed');
CREATE TRIGGER records_kept BEFORE DELETE ON bh35q.records
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.refuse('a record is never deleted');

-- A record's part (a write, a file) is added to a record there and open, or made in the
-- same transaction, and never changed or deleted: checked once a statement, over all the
-- rows it added.
CREATE FUNCTION bh35q.parts_added() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT FROM added a LEFT JOIN bh35q.records r ON r.station = a.station AND r.local_id = a.local_id
               WHERE r.local_id IS NULL OR (r.result IS NOT NULL AND r.xmin <> pg_current_xact_id()::xid)) THEN
        RAISE EXCEPTION 'a part is added to an open record only' USING ERRCODE = 'BH001';
    END IF;
    RETURN NULL;
END $$;
CREATE TRIGGER writes_added AFTER INSERT ON bh35q.writes REFERENCING NEW TABLE AS added
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.parts_added();
CREATE TRIGGER writes_kept BEFORE UPDATE OR DELETE ON bh35q.writes
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.refuse('a write once recorded is never changed');
CREATE TRIGGER files_added AFTER INSERT ON bh35q.files REFERENCING NEW TABLE AS added
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.parts_added();
CREATE TRIGGER files_kept BEFORE UPDATE OR DELETE ON bh35q.files
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.refuse('a file once recorded is never changed');

CREATE TRIGGER records_not_emptied BEFORE TRUNCATE ON bh35q.records EXECUTE FUNCTION bh35q.refuse('the history is never emptied');
CREATE TRIGGER writes_not_emptied BEFORE TRUNCATE ON bh35q.writes EXECUTE FUNCTION bh35q.refuse('the history is never emptied');
CREATE TRIGGER files_not_emptied BEFORE TRUNCATE ON bh35q.files EXECUTE FUNCTION bh35q.refuse('the history is never emptied');
)sql",
};
static_assert(std::size(Migrations) == ServerSchemaVersion);

// The station role and what it may do, made anew by each `server init`: insert and read the
// records, keep its own station's host; no update but a record's tag and close, no delete.
const char* const StationPrivileges = R"sql(
DO $$ BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'bh35q_station') THEN
        CREATE ROLE bh35q_station NOLOGIN;
    END IF;
END $$;
REVOKE ALL ON SCHEMA bh35q FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA bh35q FROM PUBLIC, bh35q_station;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA bh35q FROM PUBLIC;
GRANT USAGE ON SCHEMA bh35q TO bh35q_station;
GRANT SELECT ON bh35q.about TO bh35q_station;
GRANT SELECT, INSERT ON bh35q.writes, bh35q.files TO bh35q_station;
GRANT SELECT, INSERT (id, host) ON bh35q.stations TO bh35q_station;
GRANT SELECT ON bh35q.records TO bh35q_station;
GRANT INSERT (station, local_id, started, ended, tool, command, version, operator, host, port, usb, location,
              unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found, as_left, result, error)
    ON bh35q.records TO bh35q_station;
GRANT UPDATE (host, last_push) ON bh35q.stations TO bh35q_station;
GRANT UPDATE (tag, ended, as_left, result, error) ON bh35q.records TO bh35q_station;
)sql";
}  // namespace

ServerError HistoryServer::init(const std::string& address, int& versionBefore)
{
    ServerError error;
    pg_conn* conn = open(address, error);
    if (!conn)
        return error;
    const std::unique_ptr<pg_conn, void (*)(pg_conn*)> owner(conn, PQfinish);
    ServerTransaction t(conn);
    if ((error = t.begun()))
        return error;
    // One init at a time on this database.
    if ((error = run(conn, "SELECT pg_advisory_xact_lock(hashtext('bh35q server init'))")))
        return error;
    if ((error = schemaVersion(conn, versionBefore)))
        return error;
    if (versionBefore > ServerSchemaVersion)
        return newer(versionBefore);
    for (int v = versionBefore; v < ServerSchemaVersion; ++v)
        if ((error = run(conn, Migrations[v])))
            return error;
    if ((error = run(conn, "UPDATE bh35q.about SET version = " + std::to_string(ServerSchemaVersion))))
        return error;
    if ((error = run(conn, StationPrivileges)))
        return error;
    return t.commit();
}
