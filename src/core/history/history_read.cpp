// Reading records: one, or a listing with its filters and the text search; the station.
#include "core/history/history_search.h"
#include "core/history/history_sql.h"
#include "core/history/record_hash.h"
#include "core/history/stored_record.h"

#include <algorithm>
#include <unordered_map>

using namespace history_sql;

namespace {

// A record's columns as this version reads them: a file older than the chain has none.
std::string recordColumns(std::int64_t version)
{
    // NULLs hold the places of the chain columns in an older file: a query naming columns the
    // table lacks would fail to prepare.
    const std::string chain = version >= HistoryChainVersion ? StoredChainColumns : "NULL, NULL, NULL";
    return std::string("SELECT ") + StoredRecordColumns + ", " + chain + " FROM records";
}

// A row of the statement, read by column.
class StatementRow : public StoredRow {
public:
    // Keeps a reference, so the statement must outlive this object, and the values are those of
    // the row it stands on now: the next step() changes them.
    explicit StatementRow(const Statement& s) : s_(s) {}
    std::string text(int i) const override { return s_.text(i); }
    std::optional<std::int64_t> integer(int i) const override { return s_.integer(i); }

private:
    const Statement& s_;
};

// The columns are read by position, so the statement must have been built with recordColumns() and
// stand on a row.
HistoryRecord recordOf(const Statement& s)
{
    const StatementRow row(s);
    HistoryRecord r = StoredRecordOf(row);
    ReadStoredChain(row, r);
    return r;
}

// A write as stored (key, from, to, outcome, read back from column `first` on).
void addWrite(HistoryRecord& r, const Statement& s, int first, int seq)
{
    // With first = 2, the key comes from column 2, from and to from 3 and 4, the outcome from 5
    // and the value read back from 6.
    AddStoredWrite(r, {seq, s.text(first), s.text(first + 1), s.text(first + 2), s.text(first + 3), s.text(first + 4)});
}

// The texts the search reads in one, char(31) between them (null as empty).
std::string searchedTexts()
{
    std::string sql;
    // For columns a and b this gives: coalesce(a, '') || char(31) || coalesce(b, ''). Without
    // coalesce one null column would make the whole joined text null, and the record could not be
    // found by its other texts.
    for (const char* column : HistorySearchedColumns)
        sql += (sql.empty() ? "coalesce(" : " || char(31) || coalesce(") + std::string(column) + ", '')";
    return sql;
}


}  // namespace

// Which records a query takes, as SQL text with the values for it. Each value has a fixed
// parameter number, so the same selection can be put into several statements (the count, the
// records, their parts) and bound to each alike.
struct HistoryStore::Selection {
    std::string where;  // " WHERE ..." or empty
    std::string since, port, tag, text;
    std::optional<std::int64_t> id;
    std::string limit;  // " LIMIT n" or empty

    // Binds just the values whose condition is in `where`; the tests here must match those by
    // which list() and record() build it. A filter by tag alone has "tag = ?3" and binds only 3.
    void bind(Statement& s) const
    {
        if (!since.empty())
            s.bind(1, since);
        if (!port.empty())
            s.bind(2, port);
        if (!tag.empty())
            s.bind(3, tag);
        if (!text.empty())
            s.bind(4, text);
        if (id)
            s.bind(5, id);
    }
};

// Reads the selected records, highest id first, and with `details` their writes and files too. It
// neither locks nor begins a transaction: the caller holds the mutex and an open snapshot, without
// which the later queries could select other records than the first.
HistoryError HistoryStore::read(const Selection& selection, std::vector<HistoryRecord>& records, bool details)
{
    Statement s(db_, recordColumns(version_) + selection.where + " ORDER BY id DESC" + selection.limit,
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    selection.bind(s);
    records.clear();
    int code;
    while ((code = s.step()) == SQLITE_ROW)
        records.push_back(recordOf(s));
    if (code != SQLITE_DONE)
        return s.failure(code);
    if (!details || records.empty())
        return {};

    // Pointers into `records`: the vector must not grow or be reordered from here on.
    std::unordered_map<std::int64_t, HistoryRecord*> byId;
    for (HistoryRecord& r : records)
        byId[r.id] = &r;
    // The parts of all the records read (their writes, their files): one query each, joined
    // to the same selection of records.
    const auto readParts = [&](const char* table, const std::string& columns, auto add) -> HistoryError {
        // The limit stands inside the subselect so that it counts records, not parts: with LIMIT 2
        // and five writes in each record, all ten writes are read. The inner order must be that of
        // the first query, or the limit would choose other records.
        Statement parts(db_,
                        "SELECT part.record_id, " + columns + " FROM (SELECT id FROM records" + selection.where +
                            " ORDER BY id DESC" + selection.limit + ") AS chosen JOIN " + table +
                            " AS part ON part.record_id = chosen.id ORDER BY part.record_id, part.seq",
                        onStatement_);
        if (HistoryError e = parts.prepared())
            return e;
        selection.bind(parts);
        int step;
        // A record id not in the map yields a null pointer, and its row is passed over.
        while ((step = parts.step()) == SQLITE_ROW)
            if (HistoryRecord* r = byId[parts.integer(0).value_or(0)])
                add(*r, parts);
        return step == SQLITE_DONE ? HistoryError{} : parts.failure(step);
    };
    if (HistoryError e = readParts("writes", "part.seq, part.key, part.from_value, part.to_value, part.outcome, "
                                             "part.read_back",
                                   [](HistoryRecord& r, const Statement& part) {
                                       addWrite(r, part, 2, int(part.integer(1).value_or(0)));
                                   }))
        return e;
    // There is no query on a files table here; a record with an empty file name keeps an empty
    // list.
    if (version_ < FilesTableVersion) {  // an older file read as it is: a record's one file
        for (HistoryRecord& r : records)
            if (!r.context.file.empty())
                r.files.push_back({r.context.file, r.context.fileSha256});
        return {};
    }
    return readParts("files", "part.name, part.sha256", [](HistoryRecord& r, const Statement& part) {
        r.files.push_back({part.text(1), part.text(2)});
    });
}

HistoryError HistoryStore::list(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                                std::int64_t* matching)
{
    std::lock_guard lock(mutex_);
    Selection selection;
    selection.since = filter.since;
    selection.port = filter.port;
    selection.tag = filter.tag;
    // Folded here once; the query folds the stored texts with history_fold, so that both sides are
    // compared in folded form.
    selection.text = HistoryFoldCase(filter.text);
    std::vector<std::string> conditions;
    if (!filter.since.empty())
        conditions.push_back("started >= ?1");
    if (!filter.port.empty())
        conditions.push_back("port = ?2");
    if (!filter.tag.empty())
        conditions.push_back("tag = ?3");
    // IS NOT rather than <>: a record still open has a null result, and null <> 'done' would be
    // null and drop it from the list.
    if (filter.failedOnly)
        conditions.push_back("result IS NOT 'done'");
    // EXISTS keeps a record to one row however many of its writes or files match, so the count and
    // the limit stay right. instr takes % and _ as plain characters. The outer parentheses keep
    // the ORs from escaping the other filters joined with AND.
    if (!selection.text.empty()) {
        // Each text apart (char(31) between them), so that no match spans two of them.
        std::string text =
            "(instr(history_fold(" + searchedTexts() + "), ?4) > 0 OR EXISTS (SELECT 1 FROM writes WHERE writes.record_id = records.id AND "
            "instr(history_fold(writes.key), ?4) > 0)";
        if (version_ >= FilesTableVersion)
            text += " OR EXISTS (SELECT 1 FROM files WHERE files.record_id = records.id AND "
                    "instr(history_fold(files.name), ?4) > 0)";
        conditions.push_back(text + ")");
    }
    // A port with failedOnly gives " WHERE port = ?2 AND result IS NOT 'done'"; no filter leaves
    // it empty, which selects every record.
    for (std::size_t i = 0; i < conditions.size(); ++i)
        selection.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    // A negative limit becomes 0, since SQLite takes a negative LIMIT as none at all.
    if (filter.limit)
        selection.limit = " LIMIT " + std::to_string(std::max(0, *filter.limit));

    // One snapshot for the count, the records and their writes.
    Transaction snapshot(db_, "BEGIN");
    if (HistoryError e = snapshot.begun())
        return e;
    // Counted without the limit: with 50 matches and a limit of 10, `matching` is 50 and ten
    // records are read.
    if (matching) {
        Statement count(db_, "SELECT count(*) FROM records" + selection.where, onStatement_);
        if (HistoryError e = count.prepared())
            return e;
        selection.bind(count);
        const int code = count.step();
        if (code != SQLITE_ROW)
            return count.failure(code);
        *matching = count.integer(0).value_or(0);
    }
    return read(selection, records, filter.withWrites);
}

// Reads through the same path as a listing, with details. `record` is assigned only on success; an
// id not in the file is a NoHistory fault.
HistoryError HistoryStore::record(std::int64_t id, HistoryRecord& record)
{
    std::lock_guard lock(mutex_);
    Selection selection;
    selection.where = " WHERE id = ?5";
    selection.id = id;
    Transaction snapshot(db_, "BEGIN");
    if (HistoryError e = snapshot.begun())
        return e;
    std::vector<HistoryRecord> records;
    if (HistoryError e = read(selection, records, true))
        return e;
    if (records.empty())
        return {HistoryFault::NoHistory, "no record " + std::to_string(id)};
    record = std::move(records.front());
    return {};
}

// A file older than the station gives an empty id and no error.
HistoryError HistoryStore::station(std::string& id)
{
    std::lock_guard lock(mutex_);
    id.clear();
    if (version_ < StationVersion)
        return {};
    return stationId(db_, id);
}

// The snapshot covers the station and the three queries of readChained(), so a record is not
// paired with parts written after it was read.
HistoryError HistoryStore::chainedRecords(std::vector<ChainedRecord>& records)
{
    std::lock_guard lock(mutex_);
    records.clear();
    if (version_ < HistoryChainVersion)
        return {};
    Transaction snapshot(db_, "BEGIN");
    if (HistoryError e = snapshot.begun())
        return e;
    std::string station;
    if (HistoryError e = stationId(db_, station))
        return e;
    return readChained(db_, {}, std::nullopt, station, records, onStatement_);
}

// A station table without a row is no error and leaves `id` as the caller passed it, hence the
// clear in station().
HistoryError history_sql::stationId(sqlite3* db, std::string& id)
{
    Statement s(db, "SELECT id FROM station");
    if (HistoryError e = s.prepared())
        return e;
    const int code = s.step();
    if (code == SQLITE_ROW)
        id = s.text(0);
    else if (code != SQLITE_DONE)
        return s.failure(code);
    return {};
}

// `where` is empty or a clause on records, whose ?1 is `id` when one is given. It goes into all
// three queries, so each binds the id. Locking and the snapshot are left to the caller.
HistoryError history_sql::readChained(sqlite3* db, const std::string& where, std::optional<std::int64_t> id,
                                      const std::string& station, std::vector<ChainedRecord>& records,
                                      const StatementHook& hook)
{
    records.clear();
    // Each table's rows, as objects by column name.
    const auto rowsOf = [&](const std::string& sql, std::vector<Json>& rows) -> HistoryError {
        Statement s(db, sql, hook);
        if (HistoryError e = s.prepared())
            return e;
        if (id)
            s.bind(1, id);
        int code;
        while ((code = s.step()) == SQLITE_ROW)
            rows.push_back(s.row());
        return code == SQLITE_DONE ? HistoryError{} : s.failure(code);
    };
    // Ordered by seq within a record, so that the grouping below hands each record its parts in
    // that order.
    const std::string chosen = " WHERE record_id IN (SELECT id FROM records" + where + ") ORDER BY record_id, seq";
    std::vector<Json> rows, writes, files;
    if (HistoryError e = rowsOf("SELECT " + StoredColumnList(RecordTableColumns) + " FROM records" + where +
                                    " ORDER BY id",
                                rows))
        return e;
    if (HistoryError e = rowsOf("SELECT " + StoredColumnList(WriteTableColumns) + " FROM writes" + chosen, writes))
        return e;
    if (HistoryError e = rowsOf("SELECT " + StoredColumnList(FileTableColumns) + " FROM files" + chosen, files))
        return e;
    std::unordered_map<std::int64_t, std::pair<std::vector<Json>, std::vector<Json>>> parts;
    for (Json& w : writes)
        parts[w[PartRecordColumn].get<std::int64_t>()].first.push_back(std::move(w));
    for (Json& f : files)
        parts[f[PartRecordColumn].get<std::int64_t>()].second.push_back(std::move(f));
    records.reserve(rows.size());
    for (const Json& row : rows) {
        // A record with neither writes nor files gets a new pair of empty lists here.
        const auto& of = parts[row["id"].get<std::int64_t>()];
        ChainedRecord r;
        // The first row that cannot be converted ends the reading with a fault; `records` then
        // holds those before it.
        if (StoredRowError e = ChainedRecordOf(station, row, of.first, of.second, r))
            return {HistoryFault::Failed, StoredRowMessage(e, "records")};
        records.push_back(std::move(r));
    }
    return {};
}

// Finds the last place in the chain and its hash. In an empty chain max() is null, which equals
// nothing, so no row comes back: seq stays 0 and hash unset, without an error. Records without a
// place do not count toward max().
HistoryError history_sql::chainEnd(sqlite3* db, std::int64_t& seq, std::optional<std::string>& hash)
{
    Statement last(db, "SELECT chain_seq, hash FROM records WHERE chain_seq = (SELECT max(chain_seq) FROM records)");
    if (HistoryError e = last.prepared())
        return e;
    seq = 0;
    hash.reset();
    const int code = last.step();
    if (code == SQLITE_ROW) {
        seq = last.integer(0).value_or(0);
        // An empty hash text is reported as no hash, though seq still tells the place.
        if (!last.text(1).empty())
            hash = last.text(1);
    } else if (code != SQLITE_DONE) {
        return last.failure(code);
    }
    return {};
}
