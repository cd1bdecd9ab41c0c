// What history servers were sent of this file: the next batch a push sends, and the notes
// of what each server holds.
#include "core/history/history_sql.h"
#include "core/history/stored_record.h"

#include <algorithm>
#include <span>
#include <unordered_map>

using namespace history_sql;

namespace {

// Where a batch begins: a position of the first run (the closed records by their place in
// the chain) is that place, 0 before the first; one of the second run (the records without
// a place: open ones, by id) is -1 - id, -1 before the first.
struct PushCursor {
    bool chained = true;
    std::int64_t after = 0;  // a place, or an id
    static PushCursor of(std::int64_t position)
    {
        return position >= 0 ? PushCursor{true, position} : PushCursor{false, -1 - position};
    }
    std::int64_t position() const { return chained ? after : -1 - after; }
};

// What a candidate record was sent to the site, when it was (open then).
struct Candidate {
    std::int64_t id = 0;
    std::optional<HistoryPushedState> sent;
};

}  // namespace

HistoryError HistoryStore::pushBatch(const std::string& site, std::int64_t afterId, int max, HistoryPushBatch& batch)
{
    std::lock_guard lock(mutex_);
    batch = {};
    batch.lastId = afterId;
    Transaction snapshot(db_, "BEGIN");
    if (HistoryError e = snapshot.begun())
        return e;
    // Never sent, or sent while open: the state the site was sent, where it was. Not those
    // the site refused. The closed records first, in the order of their chain, so that a
    // record's place before it is on the site, earlier in this batch or in one before it;
    // then the open ones.
    const std::string candidatesOf =
        "SELECT r.id, p.record_id IS NOT NULL, p.writes, p.files, p.tag, r.chain_seq FROM records r "
        "LEFT JOIN pushed p ON p.site = ?1 AND p.record_id = r.id "
        "WHERE (p.record_id IS NULL OR p.closed = 0) "
        "AND NOT EXISTS (SELECT 1 FROM refused x WHERE x.site = ?1 AND x.record_id = r.id) AND ";
    std::vector<Candidate> looked;
    PushCursor cursor = PushCursor::of(afterId);
    const auto look = [&](const std::string& sql, std::int64_t after, std::int64_t limit) -> HistoryError {
        Statement candidates(db_, candidatesOf + sql, onStatement_);
        if (HistoryError e = candidates.prepared())
            return e;
        candidates.bind(1, site);
        candidates.bind(2, std::optional<std::int64_t>(after));
        candidates.bind(3, std::optional<std::int64_t>(limit));
        int code;
        while ((code = candidates.step()) == SQLITE_ROW) {
            Candidate c{candidates.integer(0).value_or(0), std::nullopt};
            if (candidates.integer(1).value_or(0))
                c.sent = HistoryPushedState{c.id, candidates.integer(2).value_or(0), candidates.integer(3).value_or(0),
                                            candidates.text(4), false};
            looked.push_back(c);
            cursor.after = cursor.chained ? candidates.integer(5).value_or(0) : c.id;
        }
        return code == SQLITE_DONE ? HistoryError{} : candidates.failure(code);
    };
    const std::int64_t limit = std::max(1, max);
    if (cursor.chained) {
        if (HistoryError e = look("r.chain_seq > ?2 ORDER BY r.chain_seq LIMIT ?3", cursor.after, limit))
            return e;
        if (std::int64_t(looked.size()) < limit)
            cursor = {false, 0};
    }
    if (!cursor.chained)
        if (HistoryError e = look("r.chain_seq IS NULL AND r.id > ?2 ORDER BY r.id LIMIT ?3", cursor.after,
                                  limit - std::int64_t(looked.size())))
            return e;
    if (looked.empty())
        return {};
    batch.lastId = cursor.position();

    Json ids = Json::array();
    for (const Candidate& c : looked)
        ids.push_back(c.id);
    const std::string idList = ids.dump();
    // Each table's rows of these records, by the columns declared for it (a column the file
    // lacks fails here, never goes as null), grouped by record.
    using Rows = std::unordered_map<std::int64_t, std::vector<Json>>;
    const auto rowsOf = [&](std::span<const StoredColumn> columns, const char* table, const char* idColumn,
                            Rows& rows) -> HistoryError {
        Statement s(db_,
                    "SELECT " + StoredColumnList(columns) + " FROM " + table + " WHERE " + idColumn +
                        " IN (SELECT value FROM json_each(?1)) ORDER BY " + idColumn +
                        (columns.data() == RecordTableColumns ? "" : ", seq"),
                    onStatement_);
        if (HistoryError e = s.prepared())
            return e;
        s.bind(1, idList);
        int step;
        while ((step = s.step()) == SQLITE_ROW) {
            Json row = s.row();
            rows[row[idColumn].get<std::int64_t>()].push_back(std::move(row));
        }
        return step == SQLITE_DONE ? HistoryError{} : s.failure(step);
    };
    Rows records, writes, files;
    HistoryError e = rowsOf(RecordTableColumns, "records", "id", records);
    if (!e)
        e = rowsOf(WriteTableColumns, "writes", PartRecordColumn, writes);
    if (!e)
        e = rowsOf(FileTableColumns, "files", PartRecordColumn, files);
    if (e)
        return e;

    // A record sent while open and unchanged since stays out of the batch.
    Json recordRows = Json::array(), writeRows = Json::array(), fileRows = Json::array();
    for (const Candidate& c : looked) {
        if (records[c.id].empty())
            continue;
        const Json& row = records[c.id].front();
        HistoryPushedState state{c.id, std::int64_t(writes[c.id].size()), std::int64_t(files[c.id].size()),
                                 row["tag"].is_string() ? row["tag"].get<std::string>() : std::string(),
                                 !row["result"].is_null()};
        if (c.sent && !state.closed && c.sent->writes == state.writes && c.sent->files == state.files &&
            c.sent->tag == state.tag)
            continue;
        batch.states.push_back(state);
        recordRows.push_back(row);
        for (Json& w : writes[c.id])
            writeRows.push_back(std::move(w));
        for (Json& f : files[c.id])
            fileRows.push_back(std::move(f));
    }
    // Every text is UTF-8 (the store's reads make it so); a text that were not would become
    // U+FFFD here rather than stop the push.
    const auto text = [](const Json& rows) { return rows.dump(-1, ' ', false, Json::error_handler_t::replace); };
    batch.records = text(recordRows);
    batch.writes = text(writeRows);
    batch.files = text(fileRows);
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

HistoryError HistoryStore::unpushed(const std::string& site, std::int64_t& count, std::int64_t* refusedCount)
{
    std::lock_guard lock(mutex_);
    const bool keepsRefused = version_ >= HistoryChainVersion;
    Statement s(db_,
                std::string("SELECT count(*) FROM records r LEFT JOIN pushed p ON p.site = ?1 AND p.record_id = r.id "
                            "WHERE (p.record_id IS NULL OR (p.closed = 0 AND (r.result IS NOT NULL OR p.tag IS NOT r.tag "
                            "OR p.writes <> (SELECT count(*) FROM writes w WHERE w.record_id = r.id) "
                            "OR p.files <> (SELECT count(*) FROM files f WHERE f.record_id = r.id))))") +
                    (keepsRefused ? " AND NOT EXISTS (SELECT 1 FROM refused x WHERE x.site = ?1 AND x.record_id = r.id)"
                                  : ""),
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    // No site: the server this file was pushed to most.
    const std::string chosen = site.empty() ? mostPushedSite(db_) : site;
    s.bind(1, chosen);
    const int code = s.step();
    if (code != SQLITE_ROW)
        return s.failure(code);
    count = s.integer(0).value_or(0);
    if (refusedCount) {
        *refusedCount = 0;
        if (!keepsRefused)
            return {};
        Statement refused(db_, "SELECT count(*) FROM refused WHERE site = ?1", onStatement_);
        if (HistoryError e = refused.prepared())
            return e;
        refused.bind(1, chosen);
        const int step = refused.step();
        if (step != SQLITE_ROW)
            return refused.failure(step);
        *refusedCount = refused.integer(0).value_or(0);
    }
    return {};
}

HistoryError HistoryStore::markRefused(const std::string& site, std::int64_t id, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    return inTransaction(db_, [&]() -> HistoryError {
        Statement exists(db_, "SELECT 1 FROM records WHERE id = ?1", onStatement_);
        if (HistoryError e = exists.prepared())
            return e;
        exists.bind(1, std::optional<std::int64_t>(id));
        const int code = exists.step();
        if (code == SQLITE_DONE)
            return {HistoryFault::NoHistory, "no record " + std::to_string(id)};
        if (code != SQLITE_ROW)
            return exists.failure(code);
        Statement s(db_,
                    "INSERT OR REPLACE INTO refused (site, record_id, reason, refused_at) VALUES (?1, ?2, ?3, ?4)",
                    onStatement_);
        if (HistoryError e = s.prepared())
            return e;
        s.bind(1, site);
        s.bind(2, std::optional<std::int64_t>(id));
        s.bind(3, reason.empty() ? std::string("refused") : reason);
        s.bind(4, HistoryTimestamp(std::chrono::system_clock::now()));
        return s.run();
    });
}

HistoryError HistoryStore::refused(const std::string& site, std::vector<std::pair<std::int64_t, std::string>>& list)
{
    std::lock_guard lock(mutex_);
    list.clear();
    if (version_ < HistoryChainVersion)
        return {};
    Statement s(db_, "SELECT record_id, reason FROM refused WHERE site = ?1 ORDER BY record_id", onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, site);
    int code;
    while ((code = s.step()) == SQLITE_ROW)
        list.emplace_back(s.integer(0).value_or(0), s.text(1));
    return code == SQLITE_DONE ? HistoryError{} : s.failure(code);
}
