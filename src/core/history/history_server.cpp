#include "core/history/history_server.h"

#include "core/history/history_search.h"
#include "core/history/stored_record.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

using Json = nlohmann::json;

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

// A statement's result, cleared on leaving.
class Result {
public:
    explicit Result(PGresult* result) : r_(result) {}
    ~Result() { PQclear(r_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return r_; }
    int rows() const { return PQntuples(r_); }
    bool null(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }
    std::string text(int row, int column) const
    {
        return null(row, column) ? std::string() : std::string(PQgetvalue(r_, row, column), PQgetlength(r_, row, column));
    }
    std::optional<std::int64_t> integer(int row, int column) const
    {
        if (null(row, column))
            return std::nullopt;
        return std::stoll(text(row, column));
    }

private:
    PGresult* r_;
};

// libpq's message on one line: it breaks its lines with a newline and a tab.
std::string trimmed(const std::string& text)
{
    std::string line;
    for (char c : text) {
        const bool space = c == '\n' || c == '\t' || c == '\r' || c == ' ';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// A failed statement's fault: its SQLSTATE says whose it is. The server's guards raise BH001.
ServerError faultOf(pg_conn* conn, const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    std::string detail = trimmed(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result)
                                                                         : PQerrorMessage(conn));
    if (const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr)
        detail = primary;
    if (PQstatus(conn) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P"))
        return {ServerFault::Unreachable, detail};
    if (code == "BH001" || code == "42501" || code.starts_with("23") || code.starts_with("28"))
        return {ServerFault::Refused, detail};
    if (code == "42P01" || code == "3F000")
        return {ServerFault::NotOurs, detail};
    return {ServerFault::Failed, detail};
}

// Runs a statement with text parameters; `ok` is PGRES_COMMAND_OK or PGRES_TUPLES_OK.
ServerError run(pg_conn* conn, const std::string& sql, const std::vector<std::string>& params,
                std::unique_ptr<Result>* rows = nullptr)
{
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    // Without parameters, a script of several statements (the schema's steps) runs as one.
    auto result = std::make_unique<Result>(
        params.empty() ? PQexec(conn, sql.c_str())
                       : PQexecParams(conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result->get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        return faultOf(conn, result->get());
    if (rows)
        *rows = std::move(result);
    return {};
}

ServerError run(pg_conn* conn, const std::string& sql) { return run(conn, sql, {}); }

// A transaction on the server, rolled back unless committed.
class ServerTransaction {
public:
    explicit ServerTransaction(pg_conn* conn, const char* begin = "BEGIN") : conn_(conn) { error_ = run(conn, begin); }
    ~ServerTransaction()
    {
        if (!error_ && !committed_ && PQstatus(conn_) == CONNECTION_OK)
            PQclear(PQexec(conn_, "ROLLBACK"));
    }
    const ServerError& begun() const { return error_; }
    ServerError commit()
    {
        ServerError e = run(conn_, "COMMIT");
        committed_ = !e;
        return e;
    }

private:
    pg_conn* conn_;
    ServerError error_;
    bool committed_ = false;
};

// The address's options as libpq reads them; none when it cannot.
struct ConnOptions {
    PQconninfoOption* options = nullptr;
    std::string error;
    explicit ConnOptions(const std::string& address)
    {
        char* message = nullptr;
        options = PQconninfoParse(address.c_str(), &message);
        if (message) {
            error = trimmed(message);
            PQfreemem(message);
        }
    }
    ~ConnOptions() { PQconninfoFree(options); }
    std::string value(const char* keyword) const
    {
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, keyword) == 0 && o->val)
                return o->val;
        return {};
    }
};

pg_conn* open(const std::string& address, ServerError& error)
{
    if ((error = CheckServerAddress(address)))
        return nullptr;
    const std::string timeout = std::to_string(ServerConnectTimeout.count());
    // Given first, so that the address's own values win.
    const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "bh35q", address.c_str(), nullptr};
    pg_conn* conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(conn) != CONNECTION_OK) {
        error = {ServerFault::Unreachable, trimmed(PQerrorMessage(conn))};
        PQfinish(conn);
        return nullptr;
    }
    // Only what this program's statements print; a notice must not reach standard error.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    return conn;
}

// The schema's version on this database: 0 when there is no history schema. NotOurs for a
// schema named so that is not this program's.
ServerError schemaVersion(pg_conn* conn, int& version, std::string* site = nullptr)
{
    version = 0;
    std::unique_ptr<Result> rows;
    // The history's own table at once; only when it is missing, whether its schema is there.
    // Inside a transaction (server init), a missing table must not end the transaction.
    const bool inTransaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
    if (inTransaction)
        if (ServerError e = run(conn, "SAVEPOINT history_look"))
            return e;
    ServerError e = run(conn, "SELECT version, site::text FROM bh35q.about", {}, &rows);
    if (e.kind == ServerFault::NotOurs) {
        if (inTransaction)
            if ((e = run(conn, "ROLLBACK TO SAVEPOINT history_look")))
                return e;
        if ((e = run(conn, "SELECT EXISTS (SELECT FROM pg_namespace WHERE nspname = 'bh35q')", {}, &rows)))
            return e;
        return rows->text(0, 0) == "t" ? ServerError{ServerFault::NotOurs, "its schema bh35q is another program's"}
                                       : ServerError{};
    }
    if (e)
        return e;
    if (rows->rows() != 1)
        return {ServerFault::NotOurs, "its schema bh35q is another program's"};
    version = int(rows->integer(0, 0).value_or(0));
    if (site)
        *site = rows->text(0, 1);
    return {};
}

ServerError newer(int version)
{
    return {ServerFault::NewerSchema, "its schema is version " + std::to_string(version) + "; this version knows up to " +
                                          std::to_string(ServerSchemaVersion)};
}

}  // namespace

ServerError CheckServerAddress(const std::string& address)
{
    const ConnOptions parsed(address);
    if (!parsed.options) {
        // libpq's message may quote the address; an address with a password in it is never shown.
        const bool secret = address.find('@') != std::string::npos || address.find("password") != std::string::npos;
        return {ServerFault::BadAddress, secret ? std::string() : parsed.error};
    }
    if (!parsed.value("password").empty())
        return {ServerFault::PasswordInAddress, {}};
    return {};
}

std::string ServerShownName(const std::string& address)
{
    const ConnOptions parsed(address);
    if (!parsed.options)
        return "(an address that cannot be read)";
    std::string host = parsed.value("host");
    if (host.empty())
        host = parsed.value("hostaddr");
    if (host.empty())
        host = "localhost";
    const std::string port = parsed.value("port"), db = parsed.value("dbname");
    return host + (port.empty() ? "" : ":" + port) + (db.empty() ? "" : "/" + db);
}

HistoryServer::~HistoryServer() { PQfinish(conn_); }

HistoryServer::Connected HistoryServer::connect(const std::string& address)
{
    Connected c;
    pg_conn* conn = open(address, c.error);
    if (!conn)
        return c;
    std::unique_ptr<HistoryServer> server(new HistoryServer(conn));
    int version = 0;
    if ((c.error = schemaVersion(conn, version, &server->site_)))
        return c;
    if (version == 0)
        c.error = {ServerFault::NotOurs, {}};
    else if (version > ServerSchemaVersion)
        c.error = newer(version);
    else if (version < ServerSchemaVersion)
        c.error = {ServerFault::OlderSchema, "its schema is version " + std::to_string(version)};
    else
        c.server = std::move(server);
    return c;
}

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

namespace {

// The records' columns a push sends, as jsonb_to_recordset reads the file's rows.
const char* const RecordRowType =
    "x(id bigint, started text, ended text, tool text, command text, version text, operator text, host text, "
    "port text, usb text, location text, unit_type integer, firmware text, channel2 text, temperature integer, "
    "file text, file_sha256 text, tag text, as_found text, as_left text, result text, error text)";

struct ServerState {
    bool closed = false;
    std::string tag;
    std::int64_t writes = 0, files = 0;
};

}  // namespace

ServerError HistoryServer::push(const std::string& station, const std::string& host, const HistoryPushBatch& batch,
                                std::int64_t& pushed, std::int64_t& already, std::vector<RecordRefusal>& refused)
{
    pushed = already = 0;
    refused.clear();
    if (batch.states.empty())
        return {};
    ServerTransaction t(conn_);
    if (ServerError e = t.begun())
        return e;
    // One push of a station at a time: the records' state read below holds until the commit.
    if (ServerError e = run(conn_, "SELECT pg_advisory_xact_lock(hashtext('bh35q push ' || $1))", {station}))
        return e;
    if (ServerError e = run(conn_,
                            "INSERT INTO bh35q.stations (id, host) VALUES ($1, $2) ON CONFLICT (id) "
                            "DO UPDATE SET host = EXCLUDED.host, last_push = now()",
                            {station, host}))
        return e;

    Json ids = Json::array();
    for (const HistoryPushedState& s : batch.states)
        ids.push_back(s.id);
    std::unique_ptr<Result> rows;
    if (ServerError e = run(conn_,
                            "SELECT r.local_id, r.result IS NOT NULL, r.tag, "
                            "(SELECT count(*) FROM bh35q.writes w WHERE w.station = r.station AND w.local_id = r.local_id), "
                            "(SELECT count(*) FROM bh35q.files f WHERE f.station = r.station AND f.local_id = r.local_id) "
                            "FROM bh35q.records r WHERE r.station = $1 AND r.local_id IN "
                            "(SELECT value::bigint FROM jsonb_array_elements_text($2::jsonb))",
                            {station, ids.dump()}, &rows))
        return e;
    std::unordered_map<std::int64_t, ServerState> there;
    for (int i = 0; i < rows->rows(); ++i)
        there[rows->integer(i, 0).value_or(0)] = {rows->text(i, 1) == "t", rows->text(i, 2),
                                                  rows->integer(i, 3).value_or(0), rows->integer(i, 4).value_or(0)};

    // What each record needs: made (new), or its parts and close (open there), or nothing.
    std::unordered_set<std::int64_t> make, send;
    for (const HistoryPushedState& s : batch.states) {
        const auto it = there.find(s.id);
        if (it == there.end()) {
            make.insert(s.id);
            send.insert(s.id);
        } else if (it->second.closed || (!s.closed && it->second.tag == s.tag && it->second.writes == s.writes &&
                                         it->second.files == s.files)) {
            ++already;
        } else {
            send.insert(s.id);
        }
    }
    pushed = std::int64_t(send.size());
    if (send.empty())
        return t.commit();
    const auto chosen = [&batch](const std::string& rowsText, const char* idColumn,
                                 const std::unordered_set<std::int64_t>& ids) {
        if (ids.size() == batch.states.size())  // the whole batch, as most pushes send it
            return rowsText;
        Json kept = Json::array();
        for (Json& row : Json::parse(rowsText))
            if (ids.count(row[idColumn].get<std::int64_t>()))
                kept.push_back(std::move(row));
        return kept.dump();
    };
    // The parts of records: plain for new records, which have none there yet; for records
    // there and open, those the server has are passed over.
    struct Part {
        const char* table;
        const char* columns;  // after station and local_id
        const char* types;    // of those columns, as the rows give them
        const std::string& rows;
    };
    const Part parts[] = {
        {"writes", "seq, key, from_value, to_value, outcome, read_back",
         "seq integer, key text, from_value text, to_value text, outcome text, read_back text", batch.writes},
        {"files", "seq, name, sha256", "seq integer, name text, sha256 text", batch.files},
    };
    const auto addParts = [&](const std::unordered_set<std::int64_t>& ids, const char* onConflict) -> ServerError {
        if (ids.empty())
            return {};
        for (const Part& part : parts)
            if (ServerError e = run(conn_,
                                    std::string("INSERT INTO bh35q.") + part.table + " (station, local_id, " +
                                        part.columns + ") SELECT $1, record_id, " + part.columns +
                                        " FROM json_to_recordset($2::json) AS x(record_id bigint, " + part.types +
                                        ")" + onConflict,
                                    {station, chosen(part.rows, "record_id", ids)}))
                return e;
        return {};
    };
    // New records go in as they are now, closed or open, with their parts in the same
    // transaction (the server takes parts of a record made in the transaction adding them).
    if (!make.empty()) {
        if (ServerError e = run(conn_,
                                std::string("INSERT INTO bh35q.records (station, local_id, started, ended, tool, "
                                            "command, version, operator, host, port, usb, location, unit_type, "
                                            "firmware, channel2, temperature, file, file_sha256, tag, as_found, "
                                            "as_left, result, error) SELECT $1, x.id, x.started, x.ended, x.tool, "
                                            "x.command, x.version, x.operator, x.host, x.port, x.usb, x.location, "
                                            "x.unit_type, x.firmware, x.channel2, x.temperature, x.file, "
                                            "x.file_sha256, x.tag, x.as_found, x.as_left, x.result, x.error "
                                            "FROM json_to_recordset($2::json) AS ") +
                                    RecordRowType,
                                {station, chosen(batch.records, "id", make)}))
            return e;
        if (ServerError e = addParts(make, ""))
            return e;
    }
    // Records there and open: what they gained, then their tag and close.
    std::unordered_set<std::int64_t> open;
    for (std::int64_t id : send)
        if (!make.count(id))
            open.insert(id);
    if (open.empty())
        return t.commit();
    if (ServerError e = addParts(open, " ON CONFLICT DO NOTHING"))
        return e;
    if (ServerError e = run(conn_,
                            std::string("UPDATE bh35q.records r SET tag = x.tag, ended = x.ended, as_left = x.as_left, "
                                        "result = x.result, error = x.error FROM json_to_recordset($2::json) AS ") +
                                RecordRowType +
                                " WHERE r.station = $1 AND r.local_id = x.id AND r.result IS NULL AND "
                                "(x.result IS NOT NULL OR r.tag IS DISTINCT FROM x.tag)",
                            {station, chosen(batch.records, "id", open)}))
        return e;
    return t.commit();
}

namespace {

// A row of the server's records, read by column: StoredRecordColumns, then the station.
class ResultRow : public StoredRow {
public:
    ResultRow(const Result& r, int row) : r_(r), row_(row) {}
    std::string text(int i) const override { return r_.text(row_, i); }
    std::optional<std::int64_t> integer(int i) const override { return r_.integer(row_, i); }

private:
    const Result& r_;
    int row_;
};

// The outer query reads only the records: their columns need no table's name.
const std::string RecordColumns = std::string(StoredRecordColumns) + ", station::text";

}  // namespace

ServerError HistoryServer::read(const std::string& where, const std::vector<std::string>& params,
                                const std::string& limit, std::vector<HistoryRecord>& records)
{
    records.clear();
    // One statement, so one snapshot: each record with its writes and files as JSON arrays.
    std::unique_ptr<Result> rows;
    if (ServerError e = run(conn_,
                            "SELECT " + RecordColumns +
                                ", (SELECT json_agg(json_build_array(p.seq, p.key, p.from_value, p.to_value, p.outcome, "
                                "p.read_back) ORDER BY p.seq) FROM bh35q.writes p WHERE p.station = r.station AND "
                                "p.local_id = r.local_id), (SELECT json_agg(json_build_array(p.name, p.sha256) ORDER BY "
                                "p.seq) FROM bh35q.files p WHERE p.station = r.station AND p.local_id = r.local_id) "
                                "FROM bh35q.records r" + where + " ORDER BY r.started DESC, r.id DESC" + limit,
                            params, &rows))
        return e;
    const int stationColumn = PQnfields(rows->get()) - 3;
    const auto text = [](const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); };
    for (int i = 0; i < rows->rows(); ++i) {
        HistoryRecord r = StoredRecordOf(ResultRow(*rows, i));
        r.station = rows->text(i, stationColumn);
        for (const Json& w : Json::parse(rows->null(i, stationColumn + 1) ? "[]" : rows->text(i, stationColumn + 1)))
            AddStoredWrite(r, {w[0].get<int>(), text(w[1]), text(w[2]), text(w[3]), text(w[4]), text(w[5])});
        for (const Json& f : Json::parse(rows->null(i, stationColumn + 2) ? "[]" : rows->text(i, stationColumn + 2)))
            r.files.push_back({text(f[0]), text(f[1])});
        records.push_back(std::move(r));
    }
    return {};
}

ServerError HistoryServer::list(const HistoryFilter& filter, const std::string& station,
                                std::vector<HistoryRecord>& records, std::int64_t* matching)
{
    std::vector<std::string> conditions, params;
    const auto param = [&params](std::string value) {
        params.push_back(std::move(value));
        return "$" + std::to_string(params.size());
    };
    if (!filter.since.empty())
        conditions.push_back("r.started >= " + param(filter.since));
    if (!filter.port.empty())
        conditions.push_back("r.port = " + param(filter.port));
    if (!filter.tag.empty())
        conditions.push_back("r.tag = " + param(filter.tag));
    if (filter.failedOnly)
        conditions.push_back("r.result IS DISTINCT FROM 'done'");
    if (!station.empty()) {
        const std::string p = param(station);
        conditions.push_back("(r.station::text = lower(" + p + ") OR lower(r.host) = lower(" + p + "))");
    }
    if (const std::string text = HistoryFoldCase(filter.text); !text.empty()) {
        const std::string p = param(text);
        conditions.push_back(
            "(strpos(lower(concat_ws(chr(31), r.tag, r.port, r.firmware, r.started, r.file, r.operator, r.host, "
            "r.tool, r.command)), " + p + ") > 0 OR EXISTS (SELECT FROM bh35q.writes w WHERE w.station = r.station "
            "AND w.local_id = r.local_id AND strpos(lower(w.key), " + p + ") > 0) OR EXISTS (SELECT FROM "
            "bh35q.files f WHERE f.station = r.station AND f.local_id = r.local_id AND strpos(lower(f.name), " +
            p + ") > 0))");
    }
    std::string where;
    for (std::size_t i = 0; i < conditions.size(); ++i)
        where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    const std::string limit = filter.limit ? " LIMIT " + std::to_string(std::max(0, *filter.limit)) : "";

    if (!matching)
        return read(where, params, limit, records);
    // The count and the records in one snapshot.
    ServerTransaction snapshot(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    if (ServerError e = snapshot.begun())
        return e;
    std::unique_ptr<Result> count;
    if (ServerError e = run(conn_, "SELECT count(*) FROM bh35q.records r" + where, params, &count))
        return e;
    *matching = count->integer(0, 0).value_or(0);
    if (ServerError e = read(where, params, limit, records))
        return e;
    return snapshot.commit();
}

ServerError HistoryServer::record(std::int64_t id, HistoryRecord& record)
{
    std::vector<HistoryRecord> records;
    if (ServerError e = read(" WHERE r.id = $1", {std::to_string(id)}, "", records))
        return e;
    if (records.empty())
        return {ServerFault::NoRecord, "no record " + std::to_string(id)};
    record = std::move(records.front());
    return {};
}
