// The push: one batch of a history file's records, in one transaction on the server.
#include "core/history/history_server.h"

#include "core/history/server_statements.h"

#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>

using Json = nlohmann::json;
using namespace server_sql;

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
