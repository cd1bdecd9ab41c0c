// The history server's schema: the steps from one version to the next, and what each
// `server init` makes anew from this program's own tables: the functions a station pushes
// through, the canonical encoding of a record in SQL, the search's case folding, and the
// roles of the database with what they may do.
#include "core/history/history_server.h"

#include "core/history/history_search.h"
#include "core/history/record_hash.h"
#include "core/history/server_filter.h"
#include "core/history/server_record_check.h"
#include "core/history/server_statements.h"
#include "core/history/sha256.h"
#include "core/history/stored_record.h"

#include <algorithm>
#include <functional>
#include <map>
#include <span>

using namespace server_sql;

namespace {

// Version 1: the about row (the version and the site's id), the stations, the records with
// their writes and files, and the guards that keep the record's rule on the server.
const char* const VersionOne = R"sql(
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
)sql";

// Version 2. Each station is bound to the login that first pushed it (`login`, which a
// station's login can no longer read), and moved to another only by an administrator, each
// move kept in station_moves. Each closed record carries its place in its station's chain and
// its hash, as the history file made them and the server checked them, and every record the
// time the server received it, by the server's clock (`received`, the former `pushed_at`).
// chain_heads holds where each station's chain ends on the server; refusals every record the
// server would not take, and why. A station's login reaches none of it but through the
// functions each `server init` makes (bh35q.push): it holds no privilege on the tables.
const char* const VersionTwo = R"sql(
ALTER TABLE bh35q.records RENAME COLUMN pushed_at TO received;
ALTER TABLE bh35q.records ADD COLUMN chain_seq bigint, ADD COLUMN chain_prev text, ADD COLUMN hash text;
CREATE UNIQUE INDEX records_chain ON bh35q.records (station, chain_seq);
CREATE INDEX records_received ON bh35q.records (received DESC, id DESC);
ALTER TABLE bh35q.stations ALTER COLUMN login DROP DEFAULT;

CREATE TABLE bh35q.station_moves (
    station uuid NOT NULL REFERENCES bh35q.stations (id),
    from_login text NOT NULL,
    to_login text NOT NULL,
    moved_by text NOT NULL DEFAULT session_user,
    moved_at timestamptz NOT NULL DEFAULT now()
);
-- The last place of each station's chain the server accounted for, and its hash. A station
-- that pushed before the chain has none (null) until its first chained record, where the
-- server takes its chain up (`anchor`); a station new since has its chain from place 1.
CREATE TABLE bh35q.chain_heads (
    station uuid PRIMARY KEY REFERENCES bh35q.stations (id),
    seq bigint,
    hash text,
    anchor bigint
);
INSERT INTO bh35q.chain_heads (station) SELECT id FROM bh35q.stations;
-- A record the server refused, as it was sent: `in_chain` when the chain went on past it
-- (its place and link were right, its content did not give its hash).
CREATE TABLE bh35q.refusals (
    station uuid NOT NULL REFERENCES bh35q.stations (id),
    local_id bigint NOT NULL,
    kind text NOT NULL,
    reason text NOT NULL,
    chain_seq bigint,
    chain_prev text,
    hash text,
    in_chain boolean NOT NULL,
    refused_at timestamptz NOT NULL DEFAULT now(),
    pushed_by text NOT NULL DEFAULT session_user
);
CREATE INDEX refusals_record ON bh35q.refusals (station, local_id);
CREATE UNIQUE INDEX refusals_chain ON bh35q.refusals (station, chain_seq) WHERE in_chain;

-- Of an open record only its tag, its close and its place in the chain change.
CREATE TRIGGER records_open_kept BEFORE UPDATE ON bh35q.records FOR EACH ROW
WHEN ((OLD.id, OLD.station, OLD.local_id, OLD.started, OLD.tool, OLD.command, OLD.version, OLD.operator, OLD.host,
       OLD.port, OLD.usb, OLD.location, OLD.unit_type, OLD.firmware, OLD.channel2, OLD.temperature, OLD.file,
       OLD.file_sha256, OLD.as_found, OLD.pushed_by, OLD.received)
      IS DISTINCT FROM
      (NEW.id, NEW.station, NEW.local_id, NEW.started, NEW.tool, NEW.command, NEW.version, NEW.operator, NEW.host,
       NEW.port, NEW.usb, NEW.location, NEW.unit_type, NEW.firmware, NEW.channel2, NEW.temperature, NEW.file,
       NEW.file_sha256, NEW.as_found, NEW.pushed_by, NEW.received))
EXECUTE FUNCTION bh35q.refuse('of an open record only its tag and its close change');
-- A station keeps its id; none is deleted. Moves and refusals are kept as they were noted.
CREATE TRIGGER stations_kept BEFORE UPDATE ON bh35q.stations FOR EACH ROW
WHEN ((OLD.id, OLD.first_push) IS DISTINCT FROM (NEW.id, NEW.first_push))
EXECUTE FUNCTION bh35q.refuse('a station keeps its id');
CREATE TRIGGER stations_not_deleted BEFORE DELETE ON bh35q.stations
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.refuse('a station is never deleted');
CREATE TRIGGER chain_heads_not_deleted BEFORE DELETE ON bh35q.chain_heads
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.refuse('a chain''s head is never deleted');
CREATE TRIGGER station_moves_kept BEFORE UPDATE OR DELETE ON bh35q.station_moves
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.refuse('a station''s move once noted is never changed');
CREATE TRIGGER refusals_kept BEFORE UPDATE OR DELETE ON bh35q.refusals
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.refuse('a refusal once noted is never changed');
CREATE TRIGGER stations_not_emptied BEFORE TRUNCATE ON bh35q.stations EXECUTE FUNCTION bh35q.refuse('the history is never emptied');
CREATE TRIGGER chain_heads_not_emptied BEFORE TRUNCATE ON bh35q.chain_heads EXECUTE FUNCTION bh35q.refuse('the history is never emptied');
CREATE TRIGGER station_moves_not_emptied BEFORE TRUNCATE ON bh35q.station_moves EXECUTE FUNCTION bh35q.refuse('the history is never emptied');
CREATE TRIGGER refusals_not_emptied BEFORE TRUNCATE ON bh35q.refusals EXECUTE FUNCTION bh35q.refuse('the history is never emptied');

-- How many records each station has, kept as they are added (none is ever deleted): the
-- whole history's count without reading every record (server_record_check.h).
CREATE TABLE bh35q.station_counts (
    station uuid PRIMARY KEY REFERENCES bh35q.stations (id),
    records bigint NOT NULL
);
INSERT INTO bh35q.station_counts SELECT station, count(*) FROM bh35q.records GROUP BY station;
CREATE FUNCTION bh35q.count_records() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RETURN NULL;
END $$;
CREATE TRIGGER records_counted AFTER INSERT ON bh35q.records REFERENCING NEW TABLE AS added
FOR EACH STATEMENT EXECUTE FUNCTION bh35q.count_records();
)sql";

const char* const Migrations[] = {VersionOne, VersionTwo};
static_assert(std::size(Migrations) == ServerSchemaVersion);

// --- The record's canonical encoding (docs/record-hash.md) in SQL, from the columns' own
// table (stored_record.h), as the file's encoding (record_hash.h) is. to_json(text) escapes a
// text as the encoding wants: `"` and `\`, \b \t \n \f \r, every other control character as
// \u00xx in lowercase, and nothing else (DEL and non-ASCII as they are).

// Where a row's values come from: `alias.column`, unless `given` names another expression.
struct RowSql {
    std::string alias;
    std::map<std::string, std::string> given = {};
    std::string operator()(const std::string& column) const
    {
        const auto it = given.find(column);
        return it != given.end() ? it->second : alias + "." + column;
    }
};

std::string valueSql(StoredKind kind, const std::string& value)
{
    return kind == StoredKind::Text ? "COALESCE(to_json(" + value + ")::text, 'null')"
                                    : "COALESCE((" + value + ")::text, 'null')";
}

// A JSON object of keys and their values' SQL, its keys sorted by their bytes.
std::string objectSql(std::vector<std::pair<std::string, std::string>> keys)
{
    std::sort(keys.begin(), keys.end());
    std::string sql;
    for (const auto& [key, value] : keys)
        sql += (sql.empty() ? "'{" : " || ',") + ("\"" + key + "\":' || ") + value;
    return sql + " || '}'";
}
// The covered columns of a row, each under its key.
std::vector<std::pair<std::string, std::string>> keysOf(std::span<const StoredColumn> columns, const RowSql& row)
{
    std::vector<std::pair<std::string, std::string>> keys;
    for (const StoredColumn& c : columns)
        if (c.hashKey)
            keys.emplace_back(c.hashKey, valueSql(c.kind, row(c.name)));
    return keys;
}
// The array of a record's writes or files from the rows named `alias`, by seq: an aggregate.
std::string partsArraySql(std::span<const StoredColumn> columns, const std::string& alias)
{
    return "'[' || COALESCE(string_agg(" + objectSql(keysOf(columns, {alias})) + ", ',' ORDER BY " + alias +
           ".seq), '') || ']'";
}
// The same from the server's tables, for the record `station`, `localId`: a scalar subquery.
std::string storedPartsSql(const char* table, std::span<const StoredColumn> columns, const std::string& station,
                           const std::string& localId)
{
    return "(SELECT " + partsArraySql(columns, "p") + " FROM bh35q." + table + " p WHERE p.station = " + station +
           " AND p.local_id = " + localId + ")";
}
// A record's bytes: its covered columns from `row`, its station, the encoding's version and
// its parts (SQL giving each array).
std::string recordSql(const RowSql& row, const std::string& station, const std::string& writes,
                      const std::string& files)
{
    auto keys = keysOf(RecordTableColumns, row);
    keys.emplace_back("station", "'\"' || (" + station + ")::text || '\"'");
    keys.emplace_back("format", "'" + std::to_string(RecordHashFormat) + "'");
    keys.emplace_back("writes", writes);
    keys.emplace_back("files", files);
    return objectSql(keys);
}
// A record of the server's tables (`alias`): its id in its file is `local_id` there, its
// parts are read there.
std::string storedRecordSql(const std::string& alias, std::map<std::string, std::string> given = {})
{
    given.try_emplace("id", alias + ".local_id");
    return recordSql({alias, given}, alias + ".station",
                     storedPartsSql("writes", WriteTableColumns, alias + ".station", alias + ".local_id"),
                     storedPartsSql("files", FileTableColumns, alias + ".station", alias + ".local_id"));
}
// The hex SHA-256 of a text's UTF-8 bytes.
std::string hashSql(const std::string& bytes) { return "encode(sha256(convert_to(" + bytes + ", 'UTF8')), 'hex')"; }

// --- The rows a push sends: the file's rows as JSON objects by column name.
// What a push may change of a record the server holds open: its tag and its close (and the
// chain, set with the close). The other columns are set when it is begun and must agree.
constexpr const char* ClosingColumns[] = {"tag", "ended", "as_left", "result", "error"};

bool fixedColumn(const StoredColumn& c)
{
    return !c.chain && std::string_view(c.name) != "id" &&
           std::none_of(std::begin(ClosingColumns), std::end(ClosingColumns),
                        [&](const char* name) { return std::string_view(c.name) == name; });
}
const char* sqlTypeOf(StoredKind kind) { return kind == StoredKind::Text ? "text" : "bigint"; }

// "a text, b bigint": a table's row for json_to_recordset.
std::string rowTypeSql(std::span<const StoredColumn> columns)
{
    std::string sql;
    for (const StoredColumn& c : columns)
        sql += (sql.empty() ? "" : ", ") + std::string(c.name) + " " + sqlTypeOf(c.kind);
    return sql;
}
// "p.a, p.b" of the columns `keep` takes, with a prefix.
std::string columnsSql(std::span<const StoredColumn> columns, const std::string& prefix,
                       const std::function<bool(const StoredColumn&)>& keep)
{
    std::string sql;
    for (const StoredColumn& c : columns)
        if (keep(c))
            sql += (sql.empty() ? "" : ", ") + prefix + c.name;
    return sql;
}
bool contentColumn(const StoredColumn& c) { return !c.chain && std::string_view(c.name) != "id"; }
bool partColumn(const StoredColumn& c) { return std::string_view(c.name) != PartRecordColumn; }

// Fills the @NAME@ marks of an SQL template.
std::string filled(std::string sql, const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values)
        for (std::size_t at; (at = sql.find("@" + name + "@")) != std::string::npos;)
            sql.replace(at, name.size() + 2, value);
    return sql;
}
// A text as an SQL literal.
std::string literal(const std::string& text)
{
    std::string sql = "'";
    for (char c : text)
        sql += c == '\'' ? std::string("''") : std::string(1, c);
    return sql + "'";
}

// The functions, made anew by each `server init`. Every one runs with its search path set
// to the system's catalog alone (a login cannot put a function or an operator of its own in
// their way) and names the history's objects with their schema.
//
// bh35q.push is the only way a station's login writes to the history. It runs as the
// schema's owner (SECURITY DEFINER), binds a new station to the login pushing it, and
// refuses a station bound to another login. It takes the station's row lock under a lock
// timeout: one push of a station at a time, and a second one told at once that the station
// is busy rather than waiting without end. Then, in one statement per table:
//  - a record the server has, closed, is there already when it was sent the same
//    (`already`), and a conflict otherwise; one there and open must agree with what is sent
//    (its fixed columns, and the writes and files it has are the first ones sent);
//  - a closed record must come next in its station's chain: its `chain_seq` one after the
//    head's, its `chain_prev` the head's hash, and its content must give its hash (the
//    server builds the canonical bytes from what it received). Records are checked in the
//    order of their places in the chain, so a batch may carry many.
// How the chain goes on past a refused record: the head moves past a record whose place and
// link were right and whose content did not give its hash: it is noted in bh35q.refusals
// with the hash it claimed, `in_chain`, so the station's next record, which links to that
// hash, is taken, and `history verify` shows the place as broken. A record whose place or
// link is wrong (a gap, or a fork: another file of the same station) or that conflicts with
// one the server has never moves the head: the chain stays the one the server holds, and
// the record is noted and refused. A record sent again after a refusal is checked again (a
// record after a gap is taken once the gap is filled), but one whose place the chain went
// past is refused again for the same reason; a refusal is noted once. Every refusal stops
// that record alone; the rest of the batch goes on.
const char* const Definitions = R"sql(
CREATE OR REPLACE FUNCTION bh35q.refuse() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    RAISE EXCEPTION '%', TG_ARGV[0] USING ERRCODE = 'BH001';
END $fn$;

CREATE OR REPLACE FUNCTION bh35q.parts_added() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    -- Each record once, however many parts it gained.
    IF EXISTS (SELECT FROM (SELECT DISTINCT a.station, a.local_id FROM added a) a
               LEFT JOIN bh35q.records r ON r.station = a.station AND r.local_id = a.local_id
               WHERE r.local_id IS NULL OR (r.result IS NOT NULL AND r.xmin <> pg_current_xact_id()::xid)) THEN
        RAISE EXCEPTION 'a part is added to an open record only' USING ERRCODE = 'BH001';
    END IF;
    RETURN NULL;
END $fn$;

-- The search's case folding: the program's own table of capital and small letters.
CREATE OR REPLACE FUNCTION bh35q.fold(t text) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
SET search_path = pg_catalog, pg_temp AS $fn$
SELECT @FOLD_T@
$fn$;

CREATE OR REPLACE FUNCTION bh35q.push(p_station uuid, p_host text, p_records json, p_writes json, p_files json)
RETURNS TABLE (record_id bigint, outcome text, refusal text, reason text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp
SET lock_timeout = @LOCK_TIMEOUT@ AS $fn$
#variable_conflict use_column
DECLARE
    v_owner text;
    v_head_seq bigint;
    v_head_hash text;
    v_anchor bigint;
    c record;
    v_kind text;
    v_reason text;
    v_in_chain boolean;
    v_outcome text;
    v_ids bigint[] := '{}';
    v_outcomes text[] := '{}';
    v_kinds text[] := '{}';
    v_reasons text[] := '{}';
    v_make bigint[] := '{}';
    v_grow bigint[] := '{}';
    n_ids bigint[] := '{}';
    n_kinds text[] := '{}';
    n_reasons text[] := '{}';
    n_seqs bigint[] := '{}';
    n_prevs text[] := '{}';
    n_hashes text[] := '{}';
    n_in_chain boolean[] := '{}';
    v_fast boolean;
    v_last_seq bigint;
    v_last_hash text;
    v_first_seq bigint;
    v_parts bigint;
BEGIN
    IF p_station IS NULL THEN
        RAISE EXCEPTION 'a push names its station' USING ERRCODE = 'BH001';
    END IF;
    BEGIN
        INSERT INTO bh35q.stations (id, host, login) VALUES (p_station, p_host, session_user)
        ON CONFLICT (id) DO NOTHING;
        SELECT s.login INTO v_owner FROM bh35q.stations s WHERE s.id = p_station FOR UPDATE;
    EXCEPTION WHEN lock_not_available THEN
        RAISE EXCEPTION 'another push of this station is running' USING ERRCODE = 'BH003';
    END;
    IF v_owner IS DISTINCT FROM session_user THEN
        RAISE EXCEPTION 'station % belongs to login %', p_station, v_owner USING ERRCODE = 'BH002';
    END IF;
    UPDATE bh35q.stations SET host = p_host, last_push = now() WHERE id = p_station;
    INSERT INTO bh35q.chain_heads (station, seq, hash, anchor) VALUES (p_station, 0, NULL, 1)
    ON CONFLICT (station) DO NOTHING;
    SELECT h.seq, h.hash, h.anchor INTO v_head_seq, v_head_hash, v_anchor
    FROM bh35q.chain_heads h WHERE h.station = p_station;

    -- The usual batch: records new to the server (their ids after every one it has of the
    -- station), each closed one following the chain and giving its hash. Checked and taken in
    -- one statement, each row read once; any other batch takes the way below, record by record.
    IF NOT EXISTS (SELECT FROM bh35q.refusals f WHERE f.station = p_station AND f.in_chain) THEN
        WITH rec AS MATERIALIZED (
            SELECT x.* FROM json_to_recordset(p_records) AS x(@RECORD_ROW@)
        ), w AS MATERIALIZED (
            SELECT x.* FROM json_to_recordset(p_writes) AS x(@WRITE_ROW@)
        ), f AS MATERIALIZED (
            SELECT x.* FROM json_to_recordset(p_files) AS x(@FILE_ROW@)
        ), wr AS (
            SELECT w.record_id, @SENT_WRITES@ AS canon FROM w GROUP BY w.record_id
        ), fi AS (
            SELECT f.record_id, @SENT_FILES@ AS canon FROM f GROUP BY f.record_id
        ), sent AS (
            SELECT rec.*, COALESCE(wr.canon, '[]') AS writes_canon, COALESCE(fi.canon, '[]') AS files_canon
            FROM rec LEFT JOIN wr ON wr.record_id = rec.id LEFT JOIN fi ON fi.record_id = rec.id
            WHERE rec.result IS NOT NULL
        ), closed AS (
            SELECT sent.chain_seq, sent.chain_prev, sent.hash, @SENT_HASH@ AS computed,
                   lag(sent.hash) OVER (ORDER BY sent.chain_seq) AS before_hash,
                   row_number() OVER (ORDER BY sent.chain_seq) AS n,
                   min(sent.chain_seq) OVER () AS first_seq
            FROM sent
        ), verdict AS (
            SELECT (SELECT COALESCE(max(r.local_id), 0) FROM bh35q.records r WHERE r.station = p_station)
                       < (SELECT min(rec.id) FROM rec)
                   AND COALESCE(bool_and(c.hash IS NOT NULL AND c.computed = c.hash
                                         AND c.chain_seq = COALESCE(v_head_seq, c.first_seq - 1) + c.n
                                         AND CASE WHEN c.n > 1 THEN c.chain_prev = c.before_hash
                                                  ELSE v_head_seq IS NULL OR c.chain_prev IS NOT DISTINCT FROM v_head_hash
                                             END), true) AS ok,
                   max(c.chain_seq) AS last_seq, (array_agg(c.hash ORDER BY c.chain_seq DESC))[1] AS last_hash,
                   min(c.chain_seq) AS first_seq
            FROM closed c
        ), made AS (
            INSERT INTO bh35q.records (station, local_id, @RECORD_COLUMNS@, chain_seq, chain_prev, hash)
            SELECT p_station, x.id, @RECORD_VALUES@,
                   CASE WHEN x.result IS NOT NULL THEN x.chain_seq END,
                   CASE WHEN x.result IS NOT NULL THEN x.chain_prev END,
                   CASE WHEN x.result IS NOT NULL THEN x.hash END
            FROM rec x WHERE (SELECT v.ok FROM verdict v)
            RETURNING local_id
        ), made_writes AS (
            INSERT INTO bh35q.writes (station, local_id, @WRITE_COLUMNS@)
            SELECT p_station, w.record_id, @WRITE_VALUES@ FROM w WHERE (SELECT v.ok FROM verdict v)
            RETURNING 1
        ), made_files AS (
            INSERT INTO bh35q.files (station, local_id, @FILE_COLUMNS@)
            SELECT p_station, f.record_id, @FILE_VALUES@ FROM f WHERE (SELECT v.ok FROM verdict v)
            RETURNING 1
        )
        SELECT v.ok, v.last_seq, v.last_hash, v.first_seq,
               (SELECT array_agg(m.local_id) FROM made m),
               (SELECT count(*) FROM made_writes) + (SELECT count(*) FROM made_files)
        INTO v_fast, v_last_seq, v_last_hash, v_first_seq, v_ids, v_parts
        FROM verdict v;
        IF v_fast THEN
            IF v_last_seq IS NOT NULL THEN
                UPDATE bh35q.chain_heads SET seq = v_last_seq, hash = v_last_hash,
                                             anchor = COALESCE(anchor, v_first_seq)
                WHERE station = p_station;
            END IF;
            RETURN QUERY SELECT o.id, 'pushed'::text, NULL::text, NULL::text FROM unnest(v_ids) AS o(id);
            RETURN;
        END IF;
        v_ids := '{}';
    END IF;

    FOR c IN
        WITH rec AS (
            SELECT x.* FROM json_to_recordset(p_records) AS x(@RECORD_ROW@)
        ), wr AS (
            SELECT w.record_id, count(*) AS n, @SENT_WRITES@ AS canon
            FROM json_to_recordset(p_writes) AS w(@WRITE_ROW@) GROUP BY w.record_id
        ), fi AS (
            SELECT f.record_id, count(*) AS n, @SENT_FILES@ AS canon
            FROM json_to_recordset(p_files) AS f(@FILE_ROW@) GROUP BY f.record_id
        ), sent AS (
            SELECT rec.*, COALESCE(wr.n, 0) AS writes_n, COALESCE(wr.canon, '[]') AS writes_canon,
                   COALESCE(fi.n, 0) AS files_n, COALESCE(fi.canon, '[]') AS files_canon
            FROM rec LEFT JOIN wr ON wr.record_id = rec.id LEFT JOIN fi ON fi.record_id = rec.id
        )
        SELECT sent.id, sent.result IS NOT NULL AS closed, sent.chain_seq, sent.chain_prev, sent.hash,
               CASE WHEN sent.result IS NOT NULL THEN @SENT_HASH@ END AS computed,
               t.local_id IS NOT NULL AS there, t.result IS NOT NULL AS there_closed,
               CASE
                   WHEN t.local_id IS NULL THEN NULL
                   WHEN t.result IS NOT NULL THEN
                       sent.result IS NOT NULL AND @THERE_AS_SENT@ = @SENT_BYTES@
                       AND (t.hash IS NULL OR (t.chain_seq, t.chain_prev, t.hash)
                                              IS NOT DISTINCT FROM (sent.chain_seq, sent.chain_prev, sent.hash))
                   ELSE (@THERE_FIXED@) IS NOT DISTINCT FROM (@SENT_FIXED@)
                        AND starts_with(sent.writes_canon, left(@THERE_WRITES@, -1))
                        AND starts_with(sent.files_canon, left(@THERE_FILES@, -1))
               END AS same,
               t.local_id IS NOT NULL AND (sent.result IS NOT NULL OR sent.tag IS DISTINCT FROM t.tag
                   OR sent.writes_n > (SELECT count(*) FROM bh35q.writes p WHERE p.station = p_station AND p.local_id = t.local_id)
                   OR sent.files_n > (SELECT count(*) FROM bh35q.files p WHERE p.station = p_station AND p.local_id = t.local_id))
                   AS grown,
               prior.kind AS prior_kind, prior.reason AS prior_reason
        FROM sent
        LEFT JOIN bh35q.records t ON t.station = p_station AND t.local_id = sent.id
        LEFT JOIN LATERAL (SELECT f.kind, f.reason FROM bh35q.refusals f
                           WHERE f.station = p_station AND f.local_id = sent.id AND f.in_chain AND f.hash = sent.hash
                           LIMIT 1) prior ON true
        ORDER BY sent.chain_seq NULLS LAST, sent.id
    LOOP
        v_kind := NULL;
        v_reason := NULL;
        v_in_chain := false;
        v_outcome := NULL;
        IF c.there_closed THEN
            IF c.same THEN
                v_outcome := 'already';
            ELSE
                v_kind := 'conflict';
                v_reason := format('the server holds record %s of this station, closed, with other content', c.id);
            END IF;
        ELSIF c.there AND NOT c.same THEN
            v_kind := 'conflict';
            v_reason := format('the server holds record %s of this station with other content', c.id);
        ELSIF c.prior_kind IS NOT NULL AND NOT c.there THEN
            v_outcome := 'refused';
            v_kind := c.prior_kind;
            v_reason := c.prior_reason;
        ELSIF c.closed THEN
            IF c.chain_seq IS NULL OR c.hash IS NULL THEN
                v_kind := 'gap';
                v_reason := 'it came without its place in its station''s chain';
            ELSIF v_head_seq IS NULL OR (c.chain_seq = v_head_seq + 1 AND c.chain_prev IS NOT DISTINCT FROM v_head_hash) THEN
                -- Next in the chain (or, for a station that pushed before the chain, where the
                -- server takes its chain up): the head moves to it, taken or not.
                IF v_head_seq IS NULL THEN
                    v_anchor := c.chain_seq;
                END IF;
                v_head_seq := c.chain_seq;
                v_head_hash := c.hash;
                IF c.computed IS DISTINCT FROM c.hash THEN
                    v_kind := 'hash';
                    v_reason := 'its content does not give the hash it came with';
                    v_in_chain := true;
                END IF;
            ELSIF c.chain_seq > v_head_seq + 1 THEN
                v_kind := 'gap';
                v_reason := format('it is record %s of its station''s chain, and the server''s chain of this station ends at %s',
                                   c.chain_seq, v_head_seq);
            ELSIF c.chain_seq <= v_head_seq THEN
                v_kind := 'fork';
                v_reason := format('place %s of its station''s chain is held on the server by another record', c.chain_seq);
            ELSE
                v_kind := 'fork';
                v_reason := format('it does not follow record %s of its station''s chain on the server', v_head_seq);
            END IF;
        END IF;
        IF v_outcome IS NULL THEN
            IF v_kind IS NOT NULL THEN
                v_outcome := 'refused';
                n_ids := n_ids || c.id;
                n_kinds := n_kinds || v_kind;
                n_reasons := n_reasons || v_reason;
                n_seqs := n_seqs || c.chain_seq;
                n_prevs := n_prevs || c.chain_prev;
                n_hashes := n_hashes || c.hash;
                n_in_chain := n_in_chain || v_in_chain;
            ELSIF NOT c.there THEN
                v_outcome := 'pushed';
                v_make := v_make || c.id;
            ELSIF c.grown THEN
                v_outcome := 'pushed';
                v_grow := v_grow || c.id;
            ELSE
                v_outcome := 'already';
            END IF;
        END IF;
        v_ids := v_ids || c.id;
        v_outcomes := v_outcomes || v_outcome;
        v_kinds := v_kinds || v_kind;
        v_reasons := v_reasons || v_reason;
    END LOOP;

    -- New records as they are now, closed or open, with their parts; records there and open,
    -- what they gained (a part the server has is passed over), then their tag and close.
    -- Most batches are new records alone, all taken: their rows go in as sent, unfiltered.
    IF cardinality(v_make) = cardinality(v_ids) THEN
        v_make := NULL;
    END IF;
    INSERT INTO bh35q.records (station, local_id, @RECORD_COLUMNS@, chain_seq, chain_prev, hash)
    SELECT p_station, x.id, @RECORD_VALUES@,
           CASE WHEN x.result IS NOT NULL THEN x.chain_seq END,
           CASE WHEN x.result IS NOT NULL THEN x.chain_prev END,
           CASE WHEN x.result IS NOT NULL THEN x.hash END
    FROM json_to_recordset(p_records) AS x(@RECORD_ROW@)
    WHERE v_make IS NULL OR x.id IN (SELECT unnest(v_make));
    INSERT INTO bh35q.writes (station, local_id, @WRITE_COLUMNS@)
    SELECT p_station, w.record_id, @WRITE_VALUES@
    FROM json_to_recordset(p_writes) AS w(@WRITE_ROW@)
    WHERE v_make IS NULL OR w.record_id IN (SELECT unnest(v_make));
    INSERT INTO bh35q.files (station, local_id, @FILE_COLUMNS@)
    SELECT p_station, f.record_id, @FILE_VALUES@
    FROM json_to_recordset(p_files) AS f(@FILE_ROW@)
    WHERE v_make IS NULL OR f.record_id IN (SELECT unnest(v_make));
    IF cardinality(v_grow) > 0 THEN
        INSERT INTO bh35q.writes (station, local_id, @WRITE_COLUMNS@)
        SELECT p_station, w.record_id, @WRITE_VALUES@
        FROM json_to_recordset(p_writes) AS w(@WRITE_ROW@) WHERE w.record_id IN (SELECT unnest(v_grow))
        ON CONFLICT DO NOTHING;
        INSERT INTO bh35q.files (station, local_id, @FILE_COLUMNS@)
        SELECT p_station, f.record_id, @FILE_VALUES@
        FROM json_to_recordset(p_files) AS f(@FILE_ROW@) WHERE f.record_id IN (SELECT unnest(v_grow))
        ON CONFLICT DO NOTHING;
        UPDATE bh35q.records r
        SET tag = x.tag, ended = x.ended, as_left = x.as_left, result = x.result, error = x.error,
            chain_seq = CASE WHEN x.result IS NOT NULL THEN x.chain_seq END,
            chain_prev = CASE WHEN x.result IS NOT NULL THEN x.chain_prev END,
            hash = CASE WHEN x.result IS NOT NULL THEN x.hash END
        FROM json_to_recordset(p_records) AS x(@RECORD_ROW@)
        WHERE x.id IN (SELECT unnest(v_grow)) AND r.station = p_station AND r.local_id = x.id AND r.result IS NULL;
    END IF;

    -- A refusal noted before, as it was, is not noted again.
    INSERT INTO bh35q.refusals (station, local_id, kind, reason, chain_seq, chain_prev, hash, in_chain)
    SELECT p_station, n.id, n.kind, n.reason, n.seq, n.prev, n.hash, n.in_chain
    FROM unnest(n_ids, n_kinds, n_reasons, n_seqs, n_prevs, n_hashes, n_in_chain) AS n(id, kind, reason, seq, prev, hash, in_chain)
    WHERE NOT EXISTS (SELECT FROM bh35q.refusals f WHERE f.station = p_station AND f.local_id = n.id AND f.kind = n.kind
                      AND f.reason = n.reason AND f.hash IS NOT DISTINCT FROM n.hash);
    UPDATE bh35q.chain_heads SET seq = v_head_seq, hash = v_head_hash, anchor = v_anchor WHERE station = p_station;

    RETURN QUERY SELECT o.id, o.outcome, o.kind, o.reason
                 FROM unnest(v_ids, v_outcomes, v_kinds, v_reasons) AS o(id, outcome, kind, reason);
END $fn$;

-- "record 4 of its chain is missing", "records 4 to 6 of its chain are missing".
CREATE OR REPLACE FUNCTION bh35q.missing(p_from bigint, p_to bigint) RETURNS text
LANGUAGE sql IMMUTABLE STRICT
SET search_path = pg_catalog, pg_temp AS $fn$
SELECT CASE WHEN p_from = p_to THEN format('record %s of its chain is', p_from)
            ELSE format('records %s to %s of its chain are', p_from, p_to) END
$fn$;

-- What is broken in a station's chain on the server, from place p_from to p_to (a page of
-- it, so that each statement keeps within its bound): each record whose content no longer
-- gives its hash, that does not link to the one before, after a gap, refused when pushed, or
-- where the chain's head differs from its last record. The page is read with the places next
-- to it, for the links across its edges.
CREATE OR REPLACE FUNCTION bh35q.verify(p_station uuid, p_from bigint, p_to bigint)
RETURNS TABLE (local_id bigint, chain_seq bigint, what text)
LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $fn$
WITH places AS (
    SELECT r.chain_seq FROM bh35q.records r WHERE r.station = p_station AND r.chain_seq IS NOT NULL
    UNION ALL
    SELECT f.chain_seq FROM bh35q.refusals f WHERE f.station = p_station AND f.in_chain
), edges AS (
    SELECT COALESCE((SELECT max(p.chain_seq) FROM places p WHERE p.chain_seq < p_from), p_from) AS low,
           COALESCE((SELECT min(p.chain_seq) FROM places p WHERE p.chain_seq > p_to), p_to) AS high
), chained AS (
    SELECT r.local_id, r.chain_seq, r.chain_prev, r.hash, @STORED_HASH@ AS computed, NULL::text AS refused
    FROM bh35q.records r, edges e
    WHERE r.station = p_station AND r.chain_seq BETWEEN e.low AND e.high
    UNION ALL
    SELECT f.local_id, f.chain_seq, f.chain_prev, f.hash, NULL, f.reason
    FROM bh35q.refusals f, edges e
    WHERE f.station = p_station AND f.in_chain AND f.chain_seq BETWEEN e.low AND e.high
), linked AS (
    SELECT c.*, lag(c.chain_seq) OVER w AS prev_seq, lag(c.hash) OVER w AS prev_hash, lead(c.chain_seq) OVER w AS next_seq
    FROM chained c WINDOW w AS (ORDER BY c.chain_seq)
)
SELECT l.local_id, l.chain_seq, v.what
FROM linked l
JOIN bh35q.chain_heads h ON h.station = p_station
CROSS JOIN LATERAL (VALUES
    (1, CASE WHEN l.refused IS NOT NULL THEN 'refused when pushed: ' || l.refused END),
    (2, CASE WHEN l.refused IS NULL AND l.computed IS DISTINCT FROM l.hash
             THEN 'its content on the server does not give its hash' END),
    (3, CASE WHEN l.prev_seq IS NULL AND h.anchor IS NOT NULL AND l.chain_seq > h.anchor
             THEN bh35q.missing(h.anchor, l.chain_seq - 1) || ' missing on the server' END),
    (4, CASE WHEN l.prev_seq IS NULL AND l.chain_seq = 1 AND l.chain_prev IS NOT NULL
             THEN 'it is the first of its chain and follows another record' END),
    (5, CASE WHEN l.prev_seq IS NOT NULL AND l.chain_seq > l.prev_seq + 1
             THEN bh35q.missing(l.prev_seq + 1, l.chain_seq - 1) || ' missing on the server' END),
    (6, CASE WHEN l.prev_seq IS NOT NULL AND l.chain_prev IS DISTINCT FROM l.prev_hash
             THEN format('it does not follow the record before it, place %s of its chain', l.prev_seq) END),
    (7, CASE WHEN l.next_seq IS NULL AND h.seq > l.chain_seq
             THEN bh35q.missing(l.chain_seq + 1, h.seq) || ' missing on the server, after it' END),
    (8, CASE WHEN l.next_seq IS NULL AND h.seq = l.chain_seq AND h.hash IS DISTINCT FROM l.hash
             THEN 'its hash is not the one the server took into its chain' END)
) AS v(n, what)
WHERE l.chain_seq BETWEEN p_from AND p_to AND v.what IS NOT NULL
UNION ALL
-- A chain whose every record is gone: said once, on its first page.
SELECT NULL::bigint, h.seq, bh35q.missing(h.anchor, h.seq) || ' missing on the server'
FROM bh35q.chain_heads h
WHERE h.station = p_station AND h.seq > 0 AND h.anchor BETWEEN p_from AND p_to
  AND NOT EXISTS (SELECT FROM places)
ORDER BY 2, 1
$fn$;

-- The server's records of a station against a history file's (its records' ids, places and
-- hashes, as JSON): each that the server holds closed and that differs. The server's content,
-- put at the file's place in the chain, must give the file's hash: so a record pushed before
-- the chain is compared too.
CREATE OR REPLACE FUNCTION bh35q.compare(p_station uuid, p_records json)
RETURNS TABLE (local_id bigint, what text)
LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $fn$
SELECT x.id,
       CASE
           WHEN @THERE_AT_FILE_HASH@ IS DISTINCT FROM x.hash THEN 'the server''s record differs from the file''s'
           WHEN t.hash IS NOT NULL AND (t.chain_seq, t.chain_prev, t.hash) IS DISTINCT FROM (x.chain_seq, x.chain_prev, x.hash)
               THEN 'its place in the chain differs on the server'
       END
FROM json_to_recordset(p_records) AS x(id bigint, chain_seq bigint, chain_prev text, hash text)
JOIN bh35q.records t ON t.station = p_station AND t.local_id = x.id AND t.result IS NOT NULL
ORDER BY x.id
$fn$;

-- An administrator's move of a station to another login, kept with who and when. Gives the
-- login it belonged to.
CREATE OR REPLACE FUNCTION bh35q.move_station(p_station uuid, p_login text) RETURNS text
LANGUAGE plpgsql VOLATILE
SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    v_from text;
    v_bench text := current_database() || '@BENCH_SUFFIX@';
BEGIN
    SELECT s.login INTO v_from FROM bh35q.stations s WHERE s.id = p_station FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'no station % on this server', p_station USING ERRCODE = 'BH005';
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = p_login AND rolcanlogin) THEN
        RAISE EXCEPTION 'no login % on this server', p_login USING ERRCODE = 'BH004';
    END IF;
    IF NOT pg_has_role(p_login, v_bench, 'MEMBER') THEN
        RAISE EXCEPTION 'the login % is not a bench of this history: GRANT % TO %', p_login,
                        quote_ident(v_bench), quote_ident(p_login) USING ERRCODE = 'BH004';
    END IF;
    IF v_from IS DISTINCT FROM p_login THEN
        UPDATE bh35q.stations SET login = p_login WHERE id = p_station;
        INSERT INTO bh35q.station_moves (station, from_login, to_login) VALUES (p_station, v_from, p_login);
    END IF;
    RETURN v_from;
END $fn$;
)sql";

// The roles of this database and what they may do, made anew by each `server init`. Their
// names come from the database's, so a login made for one database on a cluster reaches no
// other; a role of that name that this history did not make is refused. The role of version
// 1, one for the whole cluster, keeps no right here.
const char* const Privileges = R"sql(
DO $do$
DECLARE
    db text := current_database();
    bench text := db || '@BENCH_SUFFIX@';
    reader text := db || '@READER_SUFFIX@';
    r text;
    mark text;
    cols text;
BEGIN
    IF octet_length(db) > @LONGEST_NAME@ THEN
        RAISE EXCEPTION 'the database''s name is too long for the names of its roles (at most @LONGEST_NAME@ bytes)'
            USING ERRCODE = 'BH004';
    END IF;
    FOREACH r IN ARRAY ARRAY[bench, reader] LOOP
        mark := 'bh35q: the ' || CASE WHEN r = bench THEN 'benches' ELSE 'readers' END || ' of the history in database ' || db;
        IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = r) THEN
            EXECUTE format('CREATE ROLE %I NOLOGIN', r);
            EXECUTE format('COMMENT ON ROLE %I IS %L', r, mark);
        ELSIF shobj_description((SELECT oid FROM pg_roles WHERE rolname = r), 'pg_authid') IS DISTINCT FROM mark THEN
            RAISE EXCEPTION 'the role % is not this history''s: rename it, or use another database', quote_ident(r)
                USING ERRCODE = 'BH004';
        END IF;
    END LOOP;

    REVOKE ALL ON SCHEMA bh35q FROM PUBLIC;
    REVOKE ALL ON ALL TABLES IN SCHEMA bh35q FROM PUBLIC;
    REVOKE ALL ON ALL SEQUENCES IN SCHEMA bh35q FROM PUBLIC;
    REVOKE ALL ON ALL FUNCTIONS IN SCHEMA bh35q FROM PUBLIC;
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA bh35q FROM %I, %I', bench, reader);
    EXECUTE format('REVOKE ALL ON ALL FUNCTIONS IN SCHEMA bh35q FROM %I, %I', bench, reader);
    IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'bh35q_station') AND 'bh35q_station' NOT IN (bench, reader) THEN
        REVOKE ALL ON SCHEMA bh35q FROM bh35q_station;
        REVOKE ALL ON ALL TABLES IN SCHEMA bh35q FROM bh35q_station;
        REVOKE ALL ON ALL FUNCTIONS IN SCHEMA bh35q FROM bh35q_station;
    END IF;

    EXECUTE format('GRANT USAGE ON SCHEMA bh35q TO %I, %I', bench, reader);
    EXECUTE format('GRANT SELECT ON bh35q.about, bh35q.writes, bh35q.files, bh35q.chain_heads TO %I, %I', bench, reader);
    -- Who pushed a record, and whose a station is, are the administrator's: no column names a login.
    SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) INTO cols FROM pg_attribute
    WHERE attrelid = 'bh35q.records'::regclass AND attnum > 0 AND NOT attisdropped AND attname <> 'pushed_by';
    EXECUTE format('GRANT SELECT (%s) ON bh35q.records TO %I, %I', cols, bench, reader);
    EXECUTE format('GRANT SELECT (id, host, first_push, last_push) ON bh35q.stations TO %I', bench);
    SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) INTO cols FROM pg_attribute
    WHERE attrelid = 'bh35q.refusals'::regclass AND attnum > 0 AND NOT attisdropped AND attname <> 'pushed_by';
    EXECUTE format('GRANT SELECT (%s) ON bh35q.refusals TO %I', cols, bench);
    EXECUTE format('GRANT EXECUTE ON FUNCTION bh35q.push(uuid, text, json, json, json), '
                   'bh35q.verify(uuid, bigint, bigint), '
                   'bh35q.compare(uuid, json), bh35q.missing(bigint, bigint) TO %I', bench);
    EXECUTE format('GRANT EXECUTE ON FUNCTION bh35q.fold(text) TO %I, %I', bench, reader);
END $do$;
)sql";

std::string definitionsSql()
{
    const RowSql sent{"sent"};
    const std::string sentBytes = recordSql(sent, "p_station", "sent.writes_canon", "sent.files_canon");
    const std::string lockTimeout =
        literal(std::to_string(std::chrono::milliseconds(ServerPushLockTimeout).count()) + "ms");
    return filled(std::string(Definitions) + Privileges + ServerRecordCheckSql,
                  {
                      {"RECORD_ROW", rowTypeSql(RecordTableColumns)},
                      {"WRITE_ROW", rowTypeSql(WriteTableColumns)},
                      {"FILE_ROW", rowTypeSql(FileTableColumns)},
                      {"FOLD_T", foldSql("t")},
                      {"LOCK_TIMEOUT", lockTimeout},
                      {"SENT_WRITES", partsArraySql(WriteTableColumns, "w")},
                      {"SENT_FILES", partsArraySql(FileTableColumns, "f")},
                      {"SENT_BYTES", sentBytes},
                      {"SENT_HASH", hashSql(sentBytes)},
                      {"THERE_AS_SENT",
                       storedRecordSql("t", {{"chain_seq", "sent.chain_seq"}, {"chain_prev", "sent.chain_prev"}})},
                      {"THERE_FIXED", columnsSql(RecordTableColumns, "t.", fixedColumn)},
                      {"SENT_FIXED", columnsSql(RecordTableColumns, "sent.", fixedColumn)},
                      {"THERE_WRITES", storedPartsSql("writes", WriteTableColumns, "t.station", "t.local_id")},
                      {"THERE_FILES", storedPartsSql("files", FileTableColumns, "t.station", "t.local_id")},
                      {"RECORD_COLUMNS", columnsSql(RecordTableColumns, "", contentColumn)},
                      {"RECORD_VALUES", columnsSql(RecordTableColumns, "x.", contentColumn)},
                      {"WRITE_COLUMNS", columnsSql(WriteTableColumns, "", partColumn)},
                      {"WRITE_VALUES", columnsSql(WriteTableColumns, "w.", partColumn)},
                      {"FILE_COLUMNS", columnsSql(FileTableColumns, "", partColumn)},
                      {"FILE_VALUES", columnsSql(FileTableColumns, "f.", partColumn)},
                      {"STORED_HASH", hashSql(storedRecordSql("r"))},
                      {"THERE_AT_FILE_HASH",
                       hashSql(storedRecordSql("t", {{"chain_seq", "x.chain_seq"}, {"chain_prev", "x.chain_prev"}}))},
                      {"BENCH_SUFFIX", ServerBenchRoleSuffix},
                      {"READER_SUFFIX", ServerReaderRoleSuffix},
                      {"LONGEST_NAME", std::to_string(ServerLongestDatabaseName)},
                  });
}

}  // namespace

std::string server_sql::foldSql(const std::string& value)
{
    // The pairs below U+0080 are A to Z, which lower() folds in the "C" collation.
    constexpr char32_t BeyondAscii = 0x80;
    return "CASE WHEN octet_length(" + value + ") = char_length(" + value + ") THEN lower(" + value +
           " COLLATE \"C\") ELSE translate(lower(" + value + " COLLATE \"C\"), " +
           literal(HistoryFoldCapitals(BeyondAscii)) + ", " + literal(HistoryFoldSmalls(BeyondAscii)) + ") END";
}

namespace {

// --- What the listings' filters read (server_filter.h), made by each `server init` on a
// history of this version, new or made before: added where it is missing, in init's
// transaction, and said.

// A table's stored search text: a generated column, so that whatever writes a row (a push
// of any version, the owner by hand) writes it, and a search reads it instead of folding
// every text it looks at. Its comment names the expression it was made from: a later fold
// (another table of letters, another column searched) makes it anew.
struct SearchText {
    const char* table;
    std::string sql;
    const char* what;  // as init says it added it
};

ServerError searchText(ServerConnection& conn, const SearchText& t, ServerInitReport& report)
{
    const std::string table = std::string("bh35q.") + t.table;
    const std::string mark = "bh35q: the search's folded text, " + Sha256Hex(t.sql);
    std::unique_ptr<Result> rows;
    if (ServerError e = run(conn,
                            "SELECT col_description(a.attrelid, a.attnum) FROM pg_catalog.pg_attribute a "
                            "WHERE a.attrelid = $1::regclass AND a.attname = 'search' AND NOT a.attisdropped",
                            {table}, &rows))
        return e;
    if (rows->rows() == 1 && rows->text(0, 0) == mark)
        return {};
    if (rows->rows() == 1)
        if (ServerError e = run(conn, "ALTER TABLE " + table + " DROP COLUMN search"))
            return e;
    // Every row written again, each text folded once.
    if (ServerError e = run(conn, "ALTER TABLE " + table + " ADD COLUMN search text GENERATED ALWAYS AS (" + t.sql +
                                      ") STORED; COMMENT ON COLUMN " + table + ".search IS " + literal(mark)))
        return e;
    if (report.versionBefore > 0)
        report.added.push_back(t.what);
    return {};
}

// The indexes of the listings: a tag's records newest received first, with their results, so
// that a tag's list is read in its order and counted by result from the index alone (it
// replaces the index of tags alone that version 1 made); and the trigrams of the search's
// texts, with the extension pg_trgm. Its GIN indexes keep a list of new entries (fastupdate,
// as PostgreSQL makes them) and take them in bulk: a push adds to the list. Without pg_trgm
// (not installed, or not to be created by this login) the search reads every record, and
// init says why.
ServerError listingIndexes(ServerConnection& conn, ServerInitReport& report)
{
    std::unique_ptr<Result> rows;
    if (ServerError e = run(conn, "SELECT to_regclass('bh35q.records_tag_received') IS NULL", {}, &rows))
        return e;
    if (rows->text(0, 0) == "t") {
        if (ServerError e = run(conn, "CREATE INDEX records_tag_received ON bh35q.records (tag, received DESC, id "
                                      "DESC) INCLUDE (result)"))
            return e;
        if (report.versionBefore > 0)
            report.added.push_back("the index of each tag's records by the time received");
    }
    if (ServerError e = run(conn, "DROP INDEX IF EXISTS bh35q.records_tag"))
        return e;

    if (ServerError e = run(conn, "SAVEPOINT search_index"))
        return e;
    ServerError e = run(conn, "CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA bh35q");
    // Where the extension is (another program of the database may have made it before), and
    // which of the indexes are there already.
    if (!e)
        e = run(conn,
                "SELECT quote_ident(n.nspname), to_regclass('bh35q.records_search') IS NULL, "
                "to_regclass('bh35q.files_search') IS NULL FROM pg_catalog.pg_extension x "
                "JOIN pg_catalog.pg_namespace n ON n.oid = x.extnamespace WHERE x.extname = 'pg_trgm'",
                {}, &rows);
    std::vector<std::string> made;
    const struct {
        const char *table, *index, *what;
    } indexes[] = {{"records", "records_search", "the search's index of the records' texts (pg_trgm)"},
                   {"files", "files_search", "the search's index of the files' names (pg_trgm)"}};
    for (std::size_t i = 0; !e && i < std::size(indexes); ++i)
        if (rows->text(0, int(i) + 1) == "t") {
            e = run(conn, std::string("CREATE INDEX ") + indexes[i].index + " ON bh35q." + indexes[i].table +
                              " USING gin (search " + rows->text(0, 0) + ".gin_trgm_ops)");
            made.push_back(indexes[i].what);
        }
    if (e.kind == ServerFault::Cancelled || e.kind == ServerFault::Unreachable)
        return e;
    if (e) {
        report.searchIndexFault = e.detail;
        return run(conn, "ROLLBACK TO SAVEPOINT search_index");
    }
    report.searchIndexed = true;
    if (report.versionBefore > 0)
        report.added.insert(report.added.end(), made.begin(), made.end());
    return run(conn, "RELEASE SAVEPOINT search_index");
}

}  // namespace

std::span<const char* const> ServerMigrations() { return Migrations; }

std::string ServerDefinitionsSql() { return definitionsSql(); }

ServerError HistoryServer::init(const std::string& address, ServerInitReport& report)
{
    report = {};
    ServerConnection conn;
    ServerError error = conn.open(address);
    if (error || (error = conn.allowStatementsOf(ServerInitStatementTimeout)))
        return error;
    ServerTransaction t(conn);
    if ((error = t.begun()))
        return error;
    // One init at a time on this database; a second one is told at once.
    std::unique_ptr<Result> rows;
    if ((error = run(conn, "SELECT pg_try_advisory_xact_lock(hashtext('bh35q server init'))", {}, &rows)))
        return error;
    if (rows->text(0, 0) != "t")
        return {ServerFault::Busy, "another server init of this database is running"};
    if ((error = run(conn, "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()",
                     {}, &rows)))
        return error;
    if (rows->text(0, 0) != "UTF8")
        return {ServerFault::Refused, "the database's encoding is " + rows->text(0, 0) +
                                          "; the history needs UTF8 (createdb --encoding UTF8)"};
    if ((error = schemaVersion(conn, report.versionBefore)))
        return error;
    if (report.versionBefore > ServerSchemaVersion)
        return newer(report.versionBefore);
    for (int v = report.versionBefore; v < ServerSchemaVersion; ++v)
        if ((error = run(conn, Migrations[v])))
            return error;
    if ((error = run(conn, "UPDATE bh35q.about SET version = " + std::to_string(ServerSchemaVersion))))
        return error;
    // The search's texts before the privileges, which grant them with the records' other columns.
    for (const SearchText& t : {SearchText{"records", recordSearchSql(), "the records' texts folded for the search"},
                                SearchText{"files", fileSearchSql(), "the files' names folded for the search"}})
        if ((error = searchText(conn, t, report)))
            return error;

    if ((error = run(conn, definitionsSql())) || (error = listingIndexes(conn, report)))
        return error;

    if (report.versionBefore == 1) {
        // The logins that pushed here under version 1's role, one for the whole cluster, keep
        // their benches: each is granted this database's role; their stations are theirs.
        if ((error = run(conn, "SELECT count(*) FROM bh35q.stations", {}, &rows)))
            return error;
        report.stationsBound = int(rows->integer(0, 0).value_or(0));
        if ((error = run(conn,
                         "SELECT DISTINCT s.login, format('GRANT %I TO %I', current_database() || $1, s.login) "
                         "FROM bh35q.stations s JOIN pg_roles r ON r.rolname = s.login ORDER BY 1",
                         {ServerBenchRoleSuffix}, &rows)))
            return error;
        for (int i = 0; i < rows->rows(); ++i) {
            if ((error = run(conn, rows->text(i, 1))))
                return error;
            report.granted.push_back(rows->text(i, 0));
        }
    }
    if ((error = run(conn, "SELECT quote_ident(current_database() || $1), quote_ident(current_database() || $2)",
                     {ServerBenchRoleSuffix, ServerReaderRoleSuffix}, &rows)))
        return error;
    report.benchRole = rows->text(0, 0);
    report.readerRole = rows->text(0, 1);
    return t.commit();
}

ServerError HistoryServer::moveStation(const std::string& station, const std::string& login, std::string& stationId,
                                       std::string& fromLogin)
{
    std::vector<std::string> ids;
    if (ServerError e = stationIds(station, ids))
        return e;
    if (ids.size() > 1)
        return {ServerFault::Refused, std::to_string(ids.size()) + " stations have the host " + station +
                                          ": give the station's id"};
    stationId = ids.front();
    std::unique_ptr<Result> rows;
    if (ServerError e = run(conn_, "SELECT bh35q.move_station($1::uuid, $2)", {stationId, login}, &rows))
        return e;
    fromLogin = rows->text(0, 0);
    return {};
}
