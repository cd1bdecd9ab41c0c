// What history servers were sent of this file: the next batch a push sends, and the notes
// of what each server holds.
#include "core/history/history_sql.h"

#include <algorithm>
#include <unordered_map>

using namespace history_sql;

HistoryError HistoryStore::pushBatch(const std::string& site, std::int64_t afterId, int max, HistoryPushBatch& batch)
{
    std::lock_guard lock(mutex_);
    batch = {};
    batch.lastId = afterId;
    Transaction snapshot(db_, "BEGIN");
    if (HistoryError e = snapshot.begun())
        return e;
    // Never sent, or sent while open: the state the site was sent, where it was.
    Statement candidates(db_,
                         "SELECT r.id, p.record_id IS NOT NULL, p.writes, p.files, p.tag FROM records r "
                         "LEFT JOIN pushed p ON p.site = ?1 AND p.record_id = r.id "
                         "WHERE r.id > ?2 AND (p.record_id IS NULL OR p.closed = 0) ORDER BY r.id LIMIT ?3",
                         onStatement_);
    if (HistoryError e = candidates.prepared())
        return e;
    candidates.bind(1, site);
    candidates.bind(2, std::optional<std::int64_t>(afterId));
    candidates.bind(3, std::optional<std::int64_t>(std::max(1, max)));
    std::vector<std::pair<std::int64_t, std::optional<HistoryPushedState>>> looked;
    int code;
    while ((code = candidates.step()) == SQLITE_ROW) {
        const std::int64_t id = candidates.integer(0).value_or(0);
        std::optional<HistoryPushedState> sent;
        if (candidates.integer(1).value_or(0))
            sent = HistoryPushedState{id, candidates.integer(2).value_or(0), candidates.integer(3).value_or(0),
                                      candidates.text(4), false};
        looked.emplace_back(id, sent);
    }
    if (code != SQLITE_DONE)
        return candidates.failure(code);
    if (looked.empty())
        return {};
    batch.lastId = looked.back().first;

    Json ids = Json::array();
    for (const auto& [id, sent] : looked)
        ids.push_back(id);
    const std::string idList = ids.dump();
    // Each table's rows of these records, as objects by column; `add` sees each row.
    const auto rowsOf = [&](const std::string& sql, Json& rows, auto add) -> HistoryError {
        Statement s(db_, sql, onStatement_);
        if (HistoryError e = s.prepared())
            return e;
        s.bind(1, idList);
        int step;
        while ((step = s.step()) == SQLITE_ROW) {
            rows.push_back(s.row());
            add(rows.back());
        }
        return step == SQLITE_DONE ? HistoryError{} : s.failure(step);
    };
    std::unordered_map<std::int64_t, HistoryPushedState> now;
    Json records = Json::array(), writes = Json::array(), files = Json::array();
    const auto idOf = [](const Json& row, const char* column) { return row[column].get<std::int64_t>(); };
    HistoryError e = rowsOf("SELECT * FROM records WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id", records,
                            [&](const Json& row) {
                                HistoryPushedState& state = now[idOf(row, "id")];
                                state.id = idOf(row, "id");
                                state.tag = row["tag"].is_string() ? row["tag"].get<std::string>() : std::string();
                                state.closed = !row["result"].is_null();
                            });
    if (!e)
        e = rowsOf("SELECT * FROM writes WHERE record_id IN (SELECT value FROM json_each(?1)) ORDER BY record_id, seq",
                   writes, [&](const Json& row) { ++now[idOf(row, "record_id")].writes; });
    if (!e)
        e = rowsOf("SELECT * FROM files WHERE record_id IN (SELECT value FROM json_each(?1)) ORDER BY record_id, seq",
                   files, [&](const Json& row) { ++now[idOf(row, "record_id")].files; });
    if (e)
        return e;

    // A record sent while open and unchanged since stays out of the batch.
    std::unordered_map<std::int64_t, bool> unchanged;
    for (const auto& [id, sent] : looked) {
        const HistoryPushedState& state = now[id];
        unchanged[id] = sent && !state.closed && sent->writes == state.writes && sent->files == state.files &&
                        sent->tag == state.tag;
        if (!unchanged[id])
            batch.states.push_back(state);
    }
    const auto keep = [&](Json& rows, const char* idColumn) {
        Json kept = Json::array();
        for (Json& row : rows)
            if (!unchanged[idOf(row, idColumn)])
                kept.push_back(std::move(row));
        return kept.dump();
    };
    batch.records = keep(records, "id");
    batch.writes = keep(writes, "record_id");
    batch.files = keep(files, "record_id");
    return {};
}

HistoryError HistoryStore::markPushed(const std::string& site, const std::vector<HistoryPushedState>& states)
{
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT OR REPLACE INTO pushed (site, record_id, writes, files, tag, closed) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    return inTransaction(db_, [&]() -> HistoryError {
        for (const HistoryPushedState& state : states) {
            s.reset();
            s.bind(1, site);
            s.bind(2, std::optional<std::int64_t>(state.id));
            s.bind(3, std::optional<std::int64_t>(state.writes));
            s.bind(4, std::optional<std::int64_t>(state.files));
            s.bind(5, state.tag);
            s.bind(6, std::optional<std::int64_t>(state.closed ? 1 : 0));
            if (HistoryError e = s.run())
                return e;
        }
        return {};
    });
}

namespace {
std::string mostPushedSite(sqlite3* db)
{
    Statement s(db, "SELECT site FROM pushed GROUP BY site ORDER BY count(*) DESC LIMIT 1");
    return s.prepared() || s.step() != SQLITE_ROW ? std::string() : s.text(0);
}
}  // namespace

HistoryError HistoryStore::unpushed(const std::string& site, std::int64_t& count)
{
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT count(*) FROM records r LEFT JOIN pushed p ON p.site = ?1 AND p.record_id = r.id "
                "WHERE p.record_id IS NULL OR (p.closed = 0 AND (r.result IS NOT NULL OR p.tag IS NOT r.tag "
                "OR p.writes <> (SELECT count(*) FROM writes w WHERE w.record_id = r.id) "
                "OR p.files <> (SELECT count(*) FROM files f WHERE f.record_id = r.id)))",
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    // No site: the server this file was pushed to most.
    s.bind(1, site.empty() ? mostPushedSite(db_) : site);
    const int code = s.step();
    if (code != SQLITE_ROW)
        return s.failure(code);
    count = s.integer(0).value_or(0);
    return {};
}
