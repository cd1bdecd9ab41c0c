#include "core/web/server_reader.h"

#include "core/history/history_search.h"
#include "core/history/stored_record.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

using Json = nlohmann::json;

namespace {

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

// libpq's message on one line.
std::string oneLine(const char* text)
{
    std::string line;
    for (const char* c = text ? text : ""; *c; ++c) {
        const bool space = *c == '\n' || *c == '\t' || *c == '\r' || *c == ' ';
        if (!space)
            line += *c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

ServerError faultOf(PGconn* conn, const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string detail = primary ? primary : oneLine(PQerrorMessage(conn));
    if (PQstatus(conn) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P"))
        return {ServerFault::Unreachable, detail};
    if (code == "42501" || code.starts_with("28"))
        return {ServerFault::Refused, detail};
    if (code == "42P01" || code == "3F000")
        return {ServerFault::NotOurs, detail};
    return {ServerFault::Failed, detail};
}

ServerError run(PGconn* conn, const std::string& sql, const std::vector<std::string>& params,
                std::unique_ptr<Result>* rows = nullptr)
{
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    auto result = std::make_unique<Result>(
        PQexecParams(conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result->get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        return faultOf(conn, result->get());
    if (rows)
        *rows = std::move(result);
    return {};
}

// A read-only snapshot for a page's statements, ended when it goes.
class Snapshot {
public:
    explicit Snapshot(PGconn* conn) : conn_(conn)
    {
        error_ = run(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY", {});
    }
    ~Snapshot()
    {
        if (!error_ && PQstatus(conn_) == CONNECTION_OK)
            PQclear(PQexec(conn_, "ROLLBACK"));
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const ServerError& begun() const { return error_; }

private:
    PGconn* conn_;
    ServerError error_;
};

class ResultRow : public StoredRow {
public:
    ResultRow(const Result& r, int row) : r_(r), row_(row) {}
    std::string text(int i) const override { return r_.text(row_, i); }
    std::optional<std::int64_t> integer(int i) const override { return r_.integer(row_, i); }

private:
    const Result& r_;
    int row_;
};

// When the server received a record; the order of the list.
const std::string Received = "r.pushed_at";

// The columns of a listed record: the stored ones, then these, then its writes and files.
const std::string ListedColumns =
    std::string(StoredRecordColumns) + ", r.station::text, r.local_id, to_char(" + Received +
    " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), r.pushed_by"
    ", (SELECT json_agg(json_build_array(p.seq, p.key, p.from_value, p.to_value, p.outcome, p.read_back) "
    "ORDER BY p.seq) FROM bh35q.writes p WHERE p.station = r.station AND p.local_id = r.local_id)"
    ", (SELECT json_agg(json_build_array(p.name, p.sha256) ORDER BY p.seq) FROM bh35q.files p "
    "WHERE p.station = r.station AND p.local_id = r.local_id)";
constexpr int ExtraColumns = 6;

std::vector<ReaderRecord> recordsOf(const Result& rows)
{
    std::vector<ReaderRecord> records;
    const int first = PQnfields(rows.get()) - ExtraColumns;
    const auto text = [](const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); };
    for (int i = 0; i < rows.rows(); ++i) {
        ReaderRecord r;
        r.record = StoredRecordOf(ResultRow(rows, i));
        r.serverId = r.record.id;
        r.record.station = rows.text(i, first);
        r.record.id = rows.integer(i, first + 1).value_or(0);
        r.received = rows.text(i, first + 2);
        r.pushedBy = rows.text(i, first + 3);
        for (const Json& w : Json::parse(rows.null(i, first + 4) ? "[]" : rows.text(i, first + 4)))
            AddStoredWrite(r.record, {w[0].get<int>(), text(w[1]), text(w[2]), text(w[3]), text(w[4]), text(w[5])});
        for (const Json& f : Json::parse(rows.null(i, first + 5) ? "[]" : rows.text(i, first + 5)))
            r.record.files.push_back({text(f[0]), text(f[1])});
        records.push_back(std::move(r));
    }
    return records;
}

// The filter as SQL conditions on `r`, its values as parameters.
struct Conditions {
    std::vector<std::string> params;
    std::string where;  // " WHERE ... AND ..." or empty

    explicit Conditions(const RecordFilter& f)
    {
        std::vector<std::string> c;
        if (!f.tag.empty())
            c.push_back("r.tag = " + param(f.tag));
        if (!f.port.empty())
            c.push_back("r.port = " + param(f.port));
        if (!f.station.empty()) {
            const std::string p = param(f.station);
            c.push_back("(r.station::text = lower(" + p + ") OR lower(r.host) = lower(" + p + "))");
        }
        if (f.result == "open")
            c.push_back("r.result IS NULL");
        else if (f.result == "not-done")
            c.push_back("r.result IS DISTINCT FROM 'done'");
        else if (!f.result.empty())
            c.push_back("r.result = " + param(f.result));
        if (!f.from.empty())
            c.push_back("r.started >= " + param(f.from));
        if (!f.to.empty())
            c.push_back("r.started < to_char(" + param(f.to) + "::date + 1, 'YYYY-MM-DD')");
        if (const std::string text = HistoryFoldCase(f.text); !text.empty()) {
            const std::string p = param(text);
            c.push_back("(strpos(lower(concat_ws(chr(31), r.tag, r.port, r.firmware, r.started, r.file, r.operator, "
                        "r.host, r.tool, r.command)), " + p + ") > 0 OR EXISTS (SELECT FROM bh35q.writes w WHERE "
                        "w.station = r.station AND w.local_id = r.local_id AND strpos(lower(w.key), " + p +
                        ") > 0) OR EXISTS (SELECT FROM bh35q.files f WHERE f.station = r.station AND f.local_id = "
                        "r.local_id AND strpos(lower(f.name), " + p + ") > 0))");
        }
        for (std::size_t i = 0; i < c.size(); ++i)
            where += (i == 0 ? " WHERE " : " AND ") + c[i];
    }
    std::string param(std::string value)
    {
        params.push_back(std::move(value));
        return "$" + std::to_string(params.size());
    }
    // One more condition, after the filter's.
    void add(const std::string& condition) { where += (where.empty() ? " WHERE " : " AND ") + condition; }
};

const std::string NewestFirst = " ORDER BY " + Received + " DESC, r.id DESC";

class ServerCursor : public RecordCursor {
public:
    explicit ServerCursor(PGconn* conn) : conn_(conn) {}
    ~ServerCursor() override
    {
        if (PQstatus(conn_) == CONNECTION_OK)
            PQclear(PQexec(conn_, "ROLLBACK"));
    }
    ServerError next(std::vector<ReaderRecord>& batch) override
    {
        batch.clear();
        std::unique_ptr<Result> rows;
        if (ServerError e = run(conn_, "FETCH " + std::to_string(ReaderExportBatch) + " FROM web_export", {}, &rows))
            return e;
        batch = recordsOf(*rows);
        return {};
    }

private:
    PGconn* conn_;
};

class ServerReader : public HistoryReader {
public:
    explicit ServerReader(PGconn* conn) : conn_(conn) {}
    ~ServerReader() override { PQfinish(conn_); }

    bool lost() const override { return PQstatus(conn_) != CONNECTION_OK; }

    ServerError list(const RecordFilter& filter, const std::optional<ListKey>& after, int limit,
                     RecordList& list) override
    {
        list = {};
        Conditions c(filter);
        Snapshot snapshot(conn_);
        if (ServerError e = snapshot.begun())
            return e;
        std::unique_ptr<Result> count;
        if (ServerError e = run(conn_, "SELECT count(*) FROM bh35q.records r" + c.where, c.params, &count))
            return e;
        list.matching = count->integer(0, 0).value_or(0);
        if (after)
            c.add("(" + Received + ", r.id) < (" + c.param(after->received) + "::timestamptz, " +
                  c.param(std::to_string(after->serverId)) + "::bigint)");
        std::unique_ptr<Result> rows;
        // One more than shown tells whether more follow.
        if (ServerError e = run(conn_, "SELECT " + ListedColumns + " FROM bh35q.records r" + c.where + NewestFirst +
                                           " LIMIT " + std::to_string(limit + 1),
                                c.params, &rows))
            return e;
        list.records = recordsOf(*rows);
        if (int(list.records.size()) > limit) {
            list.records.resize(std::size_t(limit));
            list.next = ListKey{list.records.back().received, list.records.back().serverId};
        }
        return {};
    }

    ServerError record(const std::string& station, std::int64_t localId, RecordDetail& detail) override
    {
        detail = {};
        std::unique_ptr<Result> rows;
        if (ServerError e = run(conn_,
                                "SELECT " + ListedColumns +
                                    " FROM bh35q.records r WHERE r.station = $1::uuid AND r.local_id = $2",
                                {station, std::to_string(localId)}, &rows))
            return e;
        std::vector<ReaderRecord> records = recordsOf(*rows);
        if (records.empty())
            return {ServerFault::NoRecord, {}};
        detail.listed = std::move(records.front());
        return {};
    }

    ServerError tagHistory(const std::string& tag, int limit, std::vector<ReaderRecord>& records,
                           std::int64_t& matching) override
    {
        records.clear();
        Snapshot snapshot(conn_);
        if (ServerError e = snapshot.begun())
            return e;
        std::unique_ptr<Result> count;
        if (ServerError e = run(conn_, "SELECT count(*) FROM bh35q.records r WHERE r.tag = $1", {tag}, &count))
            return e;
        matching = count->integer(0, 0).value_or(0);
        std::unique_ptr<Result> rows;
        if (ServerError e = run(conn_,
                                "SELECT " + ListedColumns +
                                    " FROM bh35q.records r WHERE r.tag = $1 ORDER BY r.started DESC, r.id DESC LIMIT " +
                                    std::to_string(limit),
                                {tag}, &rows))
            return e;
        records = recordsOf(*rows);
        std::reverse(records.begin(), records.end());
        return {};
    }

    ServerError exportRecords(const RecordFilter& filter, std::unique_ptr<RecordCursor>& cursor) override
    {
        Conditions c(filter);
        if (ServerError e = run(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY", {}))
            return e;
        auto opened = std::make_unique<ServerCursor>(conn_);  // rolls back when it goes
        if (ServerError e = run(conn_,
                                "DECLARE web_export NO SCROLL CURSOR FOR SELECT " + ListedColumns +
                                    " FROM bh35q.records r" + c.where + NewestFirst,
                                c.params))
            return e;
        cursor = std::move(opened);
        return {};
    }

private:
    PGconn* conn_;
};

// The address's options as libpq reads them.
struct AddressOptions {
    PQconninfoOption* options = nullptr;
    explicit AddressOptions(const std::string& address)
    {
        char* message = nullptr;
        options = PQconninfoParse(address.c_str(), &message);
        PQfreemem(message);
    }
    ~AddressOptions() { PQconninfoFree(options); }
    std::optional<std::string> value(const char* keyword) const
    {
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, keyword) == 0 && o->val && *o->val)
                return std::string(o->val);
        return std::nullopt;
    }
};

}  // namespace

std::string ReaderRoleOf(const std::string& database) { return database + "_reader"; }

std::optional<std::string> ServerAddressUser(const std::string& address)
{
    return AddressOptions(address).value("user");
}

SignInError ServerReaderSource::connect(const std::string& login, const std::string& password,
                                        std::unique_ptr<HistoryReader>& reader)
{
    reader.reset();
    if (login.empty() || password.empty())
        return {SignInFault::WrongLogin, {}};
    const std::string timeout = std::to_string(ServerConnectTimeout.count());
    const std::string options = "-c default_transaction_read_only=on -c statement_timeout=" +
                                std::to_string(ReaderStatementTimeout.count()) + "s";
    // The defaults first, then the address, then who signs in: later values win, so the
    // address can set its own TLS mode but never the login. No password file is read: the
    // password is the one typed.
    const char* keywords[] = {"sslmode",  "connect_timeout", "application_name", "options", "dbname",
                              "user",     "password",        "passfile",         nullptr};
    const char* values[] = {"verify-full",   timeout.c_str(),  "bh35q-web",  options.c_str(), address_.c_str(),
                            login.c_str(),   password.c_str(), "/dev/null",  nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(conn) != CONNECTION_OK) {
        const bool refused = PQconnectionUsedPassword(conn);
        SignInError e{refused ? SignInFault::WrongLogin : SignInFault::Unreachable, oneLine(PQerrorMessage(conn))};
        PQfinish(conn);
        return e;
    }
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    std::unique_ptr<ServerReader> connected(new ServerReader(conn));
    // The history of this version, and the right to read it.
    std::unique_ptr<Result> rows;
    ServerError e = run(conn, "SELECT version FROM bh35q.about", {}, &rows);
    if (e.kind == ServerFault::Refused)
        return {SignInFault::NotAReader, e.detail};
    if (e.kind == ServerFault::NotOurs)
        return {SignInFault::Failed, "the database holds no history of this program (bh35q-cli server init makes it)"};
    if (e)
        return {e.kind == ServerFault::Unreachable ? SignInFault::Unreachable : SignInFault::Failed, e.detail};
    const std::int64_t version = rows->rows() == 1 ? rows->integer(0, 0).value_or(0) : 0;
    if (version != ServerSchemaVersion)
        return {SignInFault::Failed, "the history's schema is version " + std::to_string(version) +
                                         "; this program reads version " + std::to_string(ServerSchemaVersion)};
    // A reader is a login granted the database's reader role; a bench's login, which may
    // read the history too, is not one.
    if ((e = run(conn, "SELECT r.oid IS NOT NULL, pg_has_role(current_user, r.oid, 'MEMBER') FROM "
                       "(SELECT current_database() || '_reader' AS name) n LEFT JOIN pg_roles r ON r.rolname = n.name",
                 {}, &rows)))
        return {SignInFault::Failed, e.detail};
    if (rows->text(0, 0) != "t")
        return {SignInFault::Failed, "the database has no reader role " + ReaderRoleOf(PQdb(conn)) +
                                         " (bh35q-cli server init makes it)"};
    if (rows->text(0, 1) != "t")
        return {SignInFault::NotAReader, {}};
    reader = std::move(connected);
    return {};
}
