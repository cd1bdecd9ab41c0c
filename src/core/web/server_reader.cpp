/*
 * Reads the history over one PostgreSQL connection for each sign-in. ServerReaderSource::connect
 * opens it, makes it read-only, checks the reader role and the schema version, and only then hands
 * it to a ServerReader, which owns it. The list, a single record and a tag's history each run
 * their statements inside a Snapshot and turn rows into records through recordsOf. An export
 * instead leaves its transaction open behind a ServerCursor, which borrows the connection: the
 * reader must outlive the cursor, and no other read may come between its batches.
 */
#include "core/web/server_reader.h"

#include "core/history/server_connection.h"
#include "core/history/server_filter.h"
#include "core/history/stored_record.h"

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

using Json = nlohmann::json;

namespace {

// A read-only snapshot for a page's statements, ended when it goes.
class Snapshot {
public:
    explicit Snapshot(ServerConnection& conn) : conn_(conn)
    {
        // REPEATABLE READ lets later statements see the same data as the first, so a count and the
        // page read after it agree even while records arrive.
        error_ = conn.exec("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    }
    ~Snapshot()
    {
        // After a failed BEGIN there is nothing to end. Otherwise the connection goes on to serve
        // other reads, whose own BEGIN must not find this transaction still open, even when a
        // statement in it failed.
        if (!error_ && conn_.usable())
            conn_.exec("ROLLBACK");
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const ServerError& begun() const { return error_; }

private:
    ServerConnection& conn_;
    ServerError error_;
};

// Shows one row of a result to the functions that read a StoredRow. It keeps a reference, so the
// result must outlive it.
class ResultRow : public StoredRow {
public:
    ResultRow(const ServerResult& r, int row) : r_(r), row_(row) {}
    std::string text(int i) const override { return r_.text(row_, i); }
    std::optional<std::int64_t> integer(int i) const override { return r_.integer(row_, i); }

private:
    const ServerResult& r_;
    int row_;
};

// The columns of a listed record: the stored ones with the chain's, then these, then its
// writes and files. The time received to the microsecond, as the server keeps it: a page's key.
const std::string ListedColumns =
    std::string(StoredRecordColumns) + ", " + StoredChainColumns +
    ", r.station::text, r.local_id, to_char(r.received AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')"
    ", (SELECT json_agg(json_build_array(p.seq, p.key, p.from_value, p.to_value, p.outcome, p.read_back) "
    "ORDER BY p.seq) FROM bh35q.writes p WHERE p.station = r.station AND p.local_id = r.local_id)"
    ", (SELECT json_agg(json_build_array(p.name, p.sha256) ORDER BY p.seq) FROM bh35q.files p "
    "WHERE p.station = r.station AND p.local_id = r.local_id)";
// Station, local id, time received, writes and files: what ListedColumns adds at its end. A column
// added or removed there must change this number too.
constexpr int ExtraColumns = 5;

// Builds records from rows selected with ListedColumns. The extra columns are found by counting
// back from the end, so the stored ones may grow without changes here: of 30 columns, the station
// is number 25 and the files number 29, counted from 0.
std::vector<ReaderRecord> recordsOf(const ServerResult& rows)
{
    std::vector<ReaderRecord> records;
    const int first = rows.columns() - ExtraColumns;
    // A JSON null, such as a write without a value read back, becomes an empty string instead of
    // making get() throw.
    const auto text = [](const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); };
    for (int i = 0; i < rows.rows(); ++i) {
        ReaderRecord r;
        const ResultRow row(rows, i);
        r.record = StoredRecordOf(row);
        ReadStoredChain(row, r.record);
        // StoredRecordOf leaves the server's own number in record.id. It must be saved here,
        // before the station's local id takes its place below.
        r.serverId = r.record.id;
        r.record.station = rows.text(i, first);
        r.record.id = rows.integer(i, first + 1).value_or(0);
        r.received = r.record.received = rows.text(i, first + 2);
        // json_agg over no rows gives NULL, not an empty array, so a record without writes is read
        // as "[]". The indexes follow the order in json_build_array: sequence number first, then
        // five texts.
        for (const Json& w : Json::parse(rows.null(i, first + 3) ? "[]" : rows.text(i, first + 3)))
            AddStoredWrite(r.record, {w[0].get<int>(), text(w[1]), text(w[2]), text(w[3]), text(w[4]), text(w[5])});
        for (const Json& f : Json::parse(rows.null(i, first + 4) ? "[]" : rows.text(i, first + 4)))
            r.record.files.push_back({text(f[0]), text(f[1])});
        records.push_back(std::move(r));
    }
    return records;
}

// The web view's filter as the history server's readers share it (server_filter.h).
ServerRecordFilter filterOf(const RecordFilter& f)
{
    // Filled by position, so the order must follow ServerRecordFilter's members. The fields here
    // are all strings, so the compiler would hardly notice two of them swapped.
    return {f.text, f.tag, f.port, f.station, f.result, f.from, f.to};
}

// Owns the open transaction of an export, though not the connection. exportRecords makes it
// straight after BEGIN and then declares the web_export cursor that next() fetches from.
class ServerCursor : public RecordCursor {
public:
    explicit ServerCursor(ServerConnection& conn) : conn_(conn) {}
    ~ServerCursor() override
    {
        if (conn_.usable())
            conn_.exec("ROLLBACK");  // the cursor and its snapshot with it
    }
    ServerError next(std::vector<ReaderRecord>& batch) override
    {
        // Cleared first, so a failed fetch leaves no records of the batch before. With 1,200
        // records the calls give 500, 500, 200 and then an empty batch, which is the end.
        batch.clear();
        std::unique_ptr<ServerResult> rows;
        if (ServerError e = conn_.exec("FETCH " + std::to_string(ReaderExportBatch) + " FROM web_export", &rows))
            return e;
        batch = recordsOf(*rows);
        return {};
    }

private:
    ServerConnection& conn_;
};

class ServerReader : public HistoryReader {
public:
    explicit ServerReader(std::unique_ptr<ServerConnection> conn) : conn_(std::move(conn)) {}

    bool lost() const override { return !conn_->usable(); }

    ServerError list(const RecordFilter& filter, const std::optional<ListKey>& after, int limit,
                     RecordList& list) override
    {
        list = {};
        Snapshot snapshot(*conn_);
        if (ServerError e = snapshot.begun())
            return e;
        ServerConditions c;
        if (ServerError e = ServerConditionsOf(*conn_, filterOf(filter), c))
            return e;
        // The whole history's count as the server keeps it; a filter's, counted.
        std::unique_ptr<ServerResult> count;
        // An empty filter takes the sum of the counts kept for the stations, which spares a count
        // over the whole records table.
        if (ServerError e = conn_->exec(filter == RecordFilter{}
                                            ? "SELECT COALESCE(sum(records), 0) FROM bh35q.station_counts"
                                            : "SELECT count(*) FROM bh35q.records r" + c.where,
                                        c.params, &count))
            return e;
        list.matching = count->integer(0, 0).value_or(0);
        // Added only after the count, so `matching` covers the whole filter on each page and not
        // just what is left after the key. The server's number separates records received in the
        // same microsecond.
        if (after)
            c.after(after->received, after->serverId);
        std::unique_ptr<ServerResult> rows;
        // One more than shown tells whether more follow.
        if (ServerError e = conn_->exec("SELECT " + ListedColumns + " FROM bh35q.records r" + c.where + ServerListingOrder +
                                            " LIMIT " + std::to_string(limit + 1),
                                        c.params, &rows))
            return e;
        list.records = recordsOf(*rows);
        // With a limit of 50, 51 rows are asked for. If all come, the last is dropped and the key
        // of the 50th becomes `next`, so the following page begins with the dropped one. The limit
        // must be at least 1, as back() needs a record.
        if (int(list.records.size()) > limit) {
            list.records.resize(std::size_t(limit));
            list.next = ListKey{list.records.back().received, list.records.back().serverId};
        }
        return {};
    }

    // Finds the record and its chain's faults in one snapshot, so the check concerns the same
    // content that is shown. A station that is no UUID fails in the cast and comes back as a
    // server error, not as NoRecord.
    ServerError record(const std::string& station, std::int64_t localId, RecordDetail& detail) override
    {
        detail = {};
        const std::vector<std::string> key = {station, std::to_string(localId)};
        Snapshot snapshot(*conn_);
        if (ServerError e = snapshot.begun())
            return e;
        std::unique_ptr<ServerResult> rows;
        if (ServerError e = conn_->exec("SELECT " + ListedColumns +
                                            " FROM bh35q.records r WHERE r.station = $1::uuid AND r.local_id = $2",
                                        key, &rows))
            return e;
        std::vector<ReaderRecord> records = recordsOf(*rows);
        if (records.empty())
            return {ServerFault::NoRecord, {}};
        detail.listed = std::move(records.front());
        // The chain, as the server finds it from what it holds.
        if (ServerError e = conn_->exec("SELECT kind, place FROM bh35q.record_chain($1::uuid, $2)", key, &rows))
            return e;
        // record_chain gives a row for each fault, so no rows leave the record Verified.
        detail.chain = ChainState::Verified;
        for (int i = 0; i < rows->rows(); ++i) {
            const std::optional<RecordChainFault> fault = RecordChainFaultNamed(rows->text(i, 0));
            // An open record has no chain to check: this one row outweighs the others, and faults
            // gathered before it are dropped.
            if (fault == RecordChainFault::Open) {
                detail.chain = ChainState::NotChained;
                detail.faults.clear();
                break;
            }
            detail.chain = ChainState::Broken;
            // A kind this program has no name for still makes the chain Broken, but adds nothing
            // to the list, so `faults` may be empty for a broken chain.
            if (fault)
                detail.faults.emplace_back(*fault, rows->integer(i, 1).value_or(0));
        }
        return {};
    }

    // Orders by when the work started, not by when the server received it, with the server's
    // number for equal times.
    ServerError tagHistory(const std::string& tag, int limit, std::vector<ReaderRecord>& records,
                           std::int64_t& matching) override
    {
        records.clear();
        Snapshot snapshot(*conn_);
        if (ServerError e = snapshot.begun())
            return e;
        std::unique_ptr<ServerResult> count;
        if (ServerError e = conn_->exec("SELECT count(*) FROM bh35q.records r WHERE r.tag = $1", {tag}, &count))
            return e;
        matching = count->integer(0, 0).value_or(0);
        std::unique_ptr<ServerResult> rows;
        if (ServerError e = conn_->exec("SELECT " + ListedColumns +
                                            " FROM bh35q.records r WHERE r.tag = $1 ORDER BY r.started DESC, r.id DESC "
                                            "LIMIT " + std::to_string(limit),
                                        {tag}, &rows))
            return e;
        records = recordsOf(*rows);
        // The query must sort newest first for LIMIT to keep the newest. Of records started on
        // days 1 to 5, a limit of 3 gives 5, 4, 3, turned here into 3, 4, 5, while `matching` is
        // 5.
        std::reverse(records.begin(), records.end());
        return {};
    }

    ServerError exportRecords(const RecordFilter& filter, std::unique_ptr<RecordCursor>& cursor) override
    {
        if (ServerError e = conn_->exec("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY"))
            return e;
        // Made before anything else can fail, so each early return below rolls the transaction
        // back. A Snapshot would not do, as it would end the transaction when this call returns.
        // The caller's `cursor` is set only on success.
        auto opened = std::make_unique<ServerCursor>(*conn_);  // rolls back when it goes
        ServerConditions c;
        if (ServerError e = ServerConditionsOf(*conn_, filterOf(filter), c))
            return e;
        if (ServerError e = conn_->exec("DECLARE web_export NO SCROLL CURSOR FOR SELECT " + ListedColumns +
                                            " FROM bh35q.records r" + c.where + ServerListingOrder,
                                        c.params))
            return e;
        cursor = std::move(opened);
        return {};
    }

private:
    std::unique_ptr<ServerConnection> conn_;
};

// The address's options as libpq reads them.
struct AddressOptions {
    PQconninfoOption* options = nullptr;
    explicit AddressOptions(const std::string& address)
    {
        char* message = nullptr;
        // An address that cannot be parsed gives null options, and value() then finds nothing. The
        // message is freed unread.
        options = PQconninfoParse(address.c_str(), &message);
        PQfreemem(message);
    }
    ~AddressOptions() { PQconninfoFree(options); }
    // A copy would free the same options twice.
    AddressOptions(const AddressOptions&) = delete;
    AddressOptions& operator=(const AddressOptions&) = delete;
    std::optional<std::string> value(const char* keyword) const
    {
        // The array ends with an entry whose keyword is null. An option that is absent or empty
        // counts as not given.
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, keyword) == 0 && o->val && *o->val)
                return std::string(o->val);
        return std::nullopt;
    }
};

// A timeout counts as Unreachable, since the person signing in can do no more about it than about
// a server that is down.
SignInFault signInFaultOf(const ServerError& e)
{
    switch (e.kind) {
    case ServerFault::Refused: return SignInFault::WrongLogin;
    case ServerFault::Unreachable:
    case ServerFault::TimedOut: return SignInFault::Unreachable;
    default: break;
    }
    return SignInFault::Failed;
}

}  // namespace

// Must give the same name as the query in connect(), which joins current_database() and the same
// suffix on the server.
std::string ReaderRoleOf(const std::string& database) { return database + ServerReaderRoleSuffix; }

std::optional<std::string> ServerAddressUser(const std::string& address)
{
    return AddressOptions(address).value("user");
}

SignInError ServerReaderSource::connect(const std::string& login, const std::string& password,
                                        std::unique_ptr<HistoryReader>& reader)
{
    reader.reset();
    // Refused before connecting, because libpq takes an empty user or password as not given and
    // looks for defaults elsewhere.
    if (login.empty() || password.empty())
        return {SignInFault::WrongLogin, {}};
    auto conn = std::make_unique<ServerConnection>();
    if (ServerError e = conn->open(address_, ServerConnection::Login{login, password, "bh35q-web"}))
        return {signInFaultOf(e), ServerMessage(e, address_)};
    // Reading only, whatever the login may do elsewhere.
    if (ServerError e = conn->exec("SET default_transaction_read_only = on"))
        return {signInFaultOf(e), ServerMessage(e, address_)};
    // The history of this version, and the right to read it: the database's reader role. A
    // bench's login, which may read the history too, is not a reader.
    std::unique_ptr<ServerResult> rows;
    if (ServerError e = conn->exec("SELECT r.oid IS NOT NULL, pg_has_role(current_user, r.oid, 'MEMBER') FROM "
                                   "(SELECT current_database() || $1 AS name) n LEFT JOIN pg_roles r ON r.rolname = n.name",
                                   {ServerReaderRoleSuffix}, &rows))
        return {SignInFault::Failed, ServerMessage(e, address_)};
    // The LEFT JOIN gives one row even without such a role, with "f" first and NULL for the
    // membership. So this test must come before the next, or a missing role would look like a
    // person without the right.
    if (rows->text(0, 0) != "t")
        return {SignInFault::Failed, "the database has no role for its readers (bh35q-cli server init makes it)"};
    if (rows->text(0, 1) != "t")
        return {SignInFault::NotAReader, {}};
    ServerError e = conn->exec("SELECT version FROM bh35q.about", &rows);
    // Told apart from other errors to give advice that fits: the table is not there, rather than a
    // read that went wrong.
    if (e.kind == ServerFault::NotOurs)
        return {SignInFault::Failed, "the database holds no history of this program (bh35q-cli server init makes it)"};
    if (e)
        return {SignInFault::Failed, ServerMessage(e, address_)};
    // No row, several rows or a NULL count as version 0 and go through the same comparison.
    const std::int64_t version = rows->rows() == 1 ? rows->integer(0, 0).value_or(0) : 0;
    if (version != ServerSchemaVersion)
        return {SignInFault::Failed, "the history's schema is version " + std::to_string(version) +
                                         "; this program reads version " + std::to_string(ServerSchemaVersion) +
                                         " (bh35q-cli server init brings it up to date)"};
    // Until here the connection belongs to this function, so each earlier return closes it and
    // leaves `reader` empty.
    reader = std::make_unique<ServerReader>(std::move(conn));
    return {};
}
