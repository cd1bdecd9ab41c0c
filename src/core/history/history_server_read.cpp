// Reading the server's records: listings with the history's filters, and one record.
#include "core/history/history_server.h"

#include "core/history/history_search.h"
#include "core/history/server_statements.h"
#include "core/history/stored_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using Json = nlohmann::json;
using namespace server_sql;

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
