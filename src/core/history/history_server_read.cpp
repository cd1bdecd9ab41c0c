// Reading the server's records: listings with the history's filters, a page at a time in the
// order the server received them; one record; and the check of the stations' chains.
#include "core/history/history_server.h"

#include "core/history/server_filter.h"
#include "core/history/server_statements.h"
#include "core/history/stored_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using Json = nlohmann::json;
using namespace server_sql;

namespace {

// A row of the server's records, read by column: StoredRecordColumns and StoredChainColumns first.
class ResultRow : public StoredRow {
public:
    ResultRow(const Result& r, int row) : r_(r), row_(row) {}
    std::string text(int i) const override { return r_.text(row_, i); }
    std::optional<std::int64_t> integer(int i) const override { return r_.integer(row_, i); }

private:
    const Result& r_;
    int row_;
};

// The outer query reads only the records: their columns need no table's name. After
// StoredRecordColumns and StoredChainColumns: the station, the time received as the history
// writes times, the same as the server gives it back (a listing's place), then the writes and
// the files.
const std::string RecordColumns =
    std::string(StoredRecordColumns) + ", " + StoredChainColumns +
    ", station::text, to_char(received AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), received::text";

// A listing's filter as the history server's readers share it (server_filter.h).
ServerRecordFilter filterOf(const HistoryFilter& filter, const std::string& station)
{
    ServerRecordFilter f;
    f.text = filter.text;
    f.tag = filter.tag;
    f.port = filter.port;
    f.station = station;
    f.result = filter.failedOnly ? "not-done" : "";
    f.from = filter.since;
    return f;
}

}  // namespace

ServerError HistoryServer::read(const std::string& where, const std::vector<std::string>& params,
                                const std::string& limit, std::vector<HistoryRecord>& records, std::string* lastPlace)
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
                                "FROM bh35q.records r" + where + ServerListingOrder + limit,
                            params, &rows))
        return e;
    const int stationColumn = rows->columns() - 5;
    const auto text = [](const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); };
    for (int i = 0; i < rows->rows(); ++i) {
        const ResultRow row(*rows, i);
        HistoryRecord r = StoredRecordOf(row);
        ReadStoredChain(row, r);
        r.station = rows->text(i, stationColumn);
        r.received = rows->text(i, stationColumn + 1);
        for (const Json& w : Json::parse(rows->null(i, stationColumn + 3) ? "[]" : rows->text(i, stationColumn + 3)))
            AddStoredWrite(r, {w[0].get<int>(), text(w[1]), text(w[2]), text(w[3]), text(w[4]), text(w[5])});
        for (const Json& f : Json::parse(rows->null(i, stationColumn + 4) ? "[]" : rows->text(i, stationColumn + 4)))
            r.files.push_back({text(f[0]), text(f[1])});
        if (lastPlace)
            *lastPlace = rows->text(i, stationColumn + 2);
        records.push_back(std::move(r));
    }
    return {};
}

ServerError HistoryServer::visit(const HistoryFilter& filter, const std::string& station,
                                 const std::function<bool(HistoryRecord&)>& each)
{
    ServerConditions base;
    if (ServerError e = ServerConditionsOf(conn_, filterOf(filter, station), base))
        return e;
    std::optional<std::int64_t> left;
    if (filter.limit)
        left = std::max(0, *filter.limit);
    // Each page starts after the last record of the one before, by (received, id): the
    // index's order, so a page costs the same wherever it is.
    std::string afterReceived;
    std::int64_t afterId = 0;
    for (;;) {
        const std::int64_t size = left ? std::min<std::int64_t>(ServerListPage, *left) : ServerListPage;
        if (size <= 0)
            return {};
        ServerConditions page = base;
        if (!afterReceived.empty())
            page.after(afterReceived, afterId);
        std::vector<HistoryRecord> records;
        if (ServerError e = read(page.where, page.params, " LIMIT " + std::to_string(size), records, &afterReceived))
            return e;
        for (HistoryRecord& r : records)
            if (!each(r))
                return {};
        if (std::int64_t(records.size()) < size)
            return {};
        afterId = records.back().id;
        if (left)
            *left -= size;
    }
}

ServerError HistoryServer::list(const HistoryFilter& filter, const std::string& station,
                                std::vector<HistoryRecord>& records, std::int64_t* matching)
{
    records.clear();
    const auto keep = [&records](HistoryRecord& r) {
        records.push_back(std::move(r));
        return true;
    };
    if (!matching)
        return visit(filter, station, keep);
    // The count and the records in one snapshot.
    ServerTransaction snapshot(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    if (ServerError e = snapshot.begun())
        return e;
    ServerConditions c;
    if (ServerError e = ServerConditionsOf(conn_, filterOf(filter, station), c))
        return e;
    std::unique_ptr<Result> count;
    if (ServerError e = run(conn_, "SELECT count(*) FROM bh35q.records r" + c.where, c.params, &count))
        return e;
    *matching = count->integer(0, 0).value_or(0);
    if (ServerError e = visit(filter, station, keep))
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

ServerError HistoryServer::stationIds(const std::string& station, std::vector<std::string>& ids)
{
    ids.clear();
    std::unique_ptr<Result> rows;
    if (ServerError e = run(conn_,
                            "SELECT id::text FROM bh35q.stations WHERE id::text = lower($1) OR lower(host) = lower($1) "
                            "ORDER BY 1",
                            {station}, &rows))
        return e;
    for (int i = 0; i < rows->rows(); ++i)
        ids.push_back(rows->text(i, 0));
    if (ids.empty())
        return {ServerFault::NoRecord, "no station " + station + " on this server"};
    return {};
}

ServerError HistoryServer::verify(const std::string& station, const std::function<void(const ServerChainBreak&)>& found,
                                  std::int64_t& checked)
{
    checked = 0;
    std::vector<std::string> ids;
    if (!station.empty())
        if (ServerError e = stationIds(station, ids))
            return e;
    std::string chosen = "{";
    for (const std::string& id : ids)
        chosen += (chosen.size() > 1 ? "," : "") + id;
    chosen += "}";
    // Every check in one snapshot, a page of a chain a statement.
    ServerTransaction snapshot(conn_, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    if (ServerError e = snapshot.begun())
        return e;
    // Each chain: where the server took it up, and its last place (its head's, or a record's
    // beyond it), with the number of its records.
    std::unique_ptr<Result> chains;
    if (ServerError e = run(conn_,
                            "SELECT h.station::text, h.anchor, GREATEST(h.seq, (SELECT max(r.chain_seq) FROM "
                            "bh35q.records r WHERE r.station = h.station)), (SELECT count(*) FROM bh35q.records r "
                            "WHERE r.station = h.station AND r.chain_seq IS NOT NULL) FROM bh35q.chain_heads h "
                            "WHERE h.anchor IS NOT NULL AND ($1 = '{}' OR h.station::text = ANY ($1::text[])) "
                            "ORDER BY 1",
                            {chosen}, &chains))
        return e;
    for (int c = 0; c < chains->rows(); ++c) {
        const std::string id = chains->text(c, 0);
        const std::int64_t first = chains->integer(c, 1).value_or(1), last = chains->integer(c, 2).value_or(0);
        checked += chains->integer(c, 3).value_or(0);
        for (std::int64_t from = first; from <= last; from += ServerVerifyPage) {
            std::unique_ptr<Result> rows;
            if (ServerError e = run(conn_, "SELECT local_id, chain_seq, what FROM bh35q.verify($1::uuid, $2, $3)",
                                    {id, std::to_string(from), std::to_string(from + ServerVerifyPage - 1)}, &rows))
                return e;
            for (int i = 0; i < rows->rows(); ++i)
                found({id, rows->integer(i, 0), rows->integer(i, 1), rows->text(i, 2)});
        }
    }
    return snapshot.commit();
}

ServerError HistoryServer::compare(const std::string& station, const std::vector<ChainLink>& links,
                                   const std::function<void(const ServerChainBreak&)>& found)
{
    // In parts, each one statement: a file may hold many records.
    constexpr std::size_t Part = 1000;
    for (std::size_t from = 0; from < links.size(); from += Part) {
        Json part = Json::array();
        for (std::size_t i = from; i < std::min(links.size(), from + Part); ++i) {
            const ChainLink& l = links[i];
            part.push_back({{"id", l.id}, {"chain_seq", l.seq},
                            {"chain_prev", l.prev.empty() ? Json(nullptr) : Json(l.prev)}, {"hash", l.hash}});
        }
        std::unique_ptr<Result> rows;
        if (ServerError e = run(conn_,
                                "SELECT local_id, what FROM bh35q.compare($1::uuid, $2::json) WHERE what IS NOT NULL",
                                {station, part.dump()}, &rows))
            return e;
        for (int i = 0; i < rows->rows(); ++i) {
            std::optional<std::int64_t> seq;
            for (std::size_t k = from; k < std::min(links.size(), from + Part); ++k)
                if (links[k].id == rows->integer(i, 0))
                    seq = links[k].seq;
            found({station, rows->integer(i, 0), seq, rows->text(i, 1)});
        }
    }
    return {};
}
