// Writing a record: begun, its writes and files added, its tag, closed.
#include "core/history/history_json.h"
#include "core/files/utf8_text.h"
#include "core/history/history_sql.h"
#include "core/history/record_hash.h"
#include "core/history/stored_record.h"

using namespace history_sql;

HistoryError HistoryStore::begin(const HistoryContext& c, const PartialConfig& asFound, std::int64_t& id,
                                 const std::string& started)
{
    // The lock is held from preparing the statement to the end of the transaction, as the calls
    // here share one connection.
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO records (started, tool, command, version, operator, host, port, usb, "
                "location, unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    // An empty `started` means now; a caller that noted the start earlier passes its own time.
    s.bind(1, started.empty() ? HistoryTimestamp(std::chrono::system_clock::now()) : started);
    s.bind(2, c.tool.empty() ? std::string("cli") : c.tool);
    s.bind(3, c.command);
    s.bind(4, c.version);
    s.bind(5, c.operatorName);
    s.bind(6, c.host);
    s.bind(7, c.port);
    s.bind(8, c.usb);
    s.bind(9, c.location);
    s.bind(10, c.unitType);
    s.bind(11, c.firmware);
    s.bind(12, c.channel2);
    s.bind(13, c.temperature);
    s.bind(14, c.file);
    s.bind(15, c.fileSha256);
    s.bind(16, c.tag);
    s.bind(17, StoredStateText(asFound));
    // The new id stays local until the transaction has succeeded, so the caller's `id` is
    // unchanged on failure.
    std::int64_t made = 0;
    HistoryError e = inTransaction(db_, [&]() -> HistoryError {
        if (HistoryError run = s.run())
            return run;
        // Read before insertFile runs, as another insert on this connection can change the last
        // row id.
        made = sqlite3_last_insert_rowid(db_);
        // The context's file is the record's first file.
        return c.file.empty() ? HistoryError{} : insertFile(made, {c.file, c.fileSha256});
    });
    if (!e)
        id = made;
    return e;
}

// Takes no lock and opens no transaction: begin and addFile call it with both already in hand.
HistoryError HistoryStore::insertFile(std::int64_t id, const HistoryFile& file)
{
    // The aggregate gives one row even when the record has no files yet, so the first gets 0 + 1 =
    // 1, and after 1 and 2 comes 3. Numbering inside the insert needs no separate read.
    Statement s(db_,
                "INSERT INTO files (record_id, seq, name, sha256) "
                "SELECT ?1, coalesce(max(seq), 0) + 1, ?2, ?3 FROM files WHERE record_id = ?1",
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, std::optional<std::int64_t>(id));
    s.bind(2, file.name);
    s.bind(3, file.sha256);
    return s.run();
}

HistoryError HistoryStore::addFile(std::int64_t id, const HistoryFile& file)
{
    // An empty name is refused here, whereas begin takes an empty name in its context to mean that
    // there is no file.
    if (file.name.empty())
        return {HistoryFault::Failed, "a file without a name"};
    std::lock_guard lock(mutex_);
    return inTransaction(db_, [&] { return insertFile(id, file); });
}

HistoryError HistoryStore::append(std::int64_t id, const HistoryWrite& w)
{
    // The setting gives the key and the text form of all three values below, so without it there
    // is nothing to store.
    if (!w.param)
        return {HistoryFault::Failed, "a write without a setting"};
    std::lock_guard lock(mutex_);
    // Writes are numbered from 1 within their record, as files are. The record's hash lists them
    // by this number, so it also fixes the order in which they were appended.
    Statement s(db_,
                "INSERT INTO writes (record_id, seq, key, from_value, to_value, outcome, read_back) "
                "SELECT ?1, coalesce(max(seq), 0) + 1, ?2, ?3, ?4, ?5, ?6 FROM writes WHERE record_id = ?1",
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, std::optional<std::int64_t>(id));
    s.bind(2, std::string(w.param->key));
    s.bind(3, HistoryValueText(*w.param, w.from));
    s.bind(4, HistoryValueText(*w.param, w.to));
    s.bind(5, std::string(HistoryOutcomeName(w.outcome)));
    s.bind(6, HistoryValueText(*w.param, w.readBack));
    return inTransaction(db_, [&] { return s.run(); });
}

namespace {
// Runs an update of record `id` in a transaction of its own: NoHistory when there is none.
HistoryError updateRecord(sqlite3* db, Statement& update, std::int64_t id)
{
    return inTransaction(db, [&]() -> HistoryError {
        if (HistoryError e = update.run())
            return e;
        // An update that matches no row is no error to SQLite, so the count of changed rows has to
        // tell. It counts matched rows, so setting the value a record already has still succeeds.
        // It must be read before another statement changes rows on the connection.
        if (sqlite3_changes(db) == 0)
            return {HistoryFault::NoHistory, "no record " + std::to_string(id)};
        return {};
    });
}
}  // namespace

// The record is closed and chained in one transaction, taken at once: its place is the
// one after the station's last closed record, which no other writer (thread or process)
// can take meanwhile, and its hash covers the values exactly as the closing update stores
// them. The chain's columns can be set by this update only: the record is guarded from then on.
HistoryError HistoryStore::close(std::int64_t id, const PartialConfig& asLeft, HistoryResult result,
                                 const std::string& error, std::string* hashOut)
{
    // A record counts as closed once it has a result, so Open cannot be the result it is closed
    // with.
    if (result == HistoryResult::Open)
        return {HistoryFault::Failed, "a record is closed with a result"};
    // Declared outside the block so that the outcome outlives the lock, which is released before
    // onClosed_ is called.
    HistoryError e;
    {
        std::lock_guard lock(mutex_);
        e = inTransaction(db_, [&]() -> HistoryError {
            std::string station;
            if (HistoryError s = stationId(db_, station))
                return s;
            std::vector<ChainedRecord> found;
            // The whole record is read back, not just its state, because the hash covers its other
            // columns, writes and files too.
            if (HistoryError r = readChained(db_, " WHERE id = ?1", id, station, found, onStatement_))
                return r;
            if (found.empty())
                return {HistoryFault::NoHistory, "no record " + std::to_string(id)};
            ChainedRecord& record = found.front();
            // Checked inside the transaction, so of two closes of the same record the second is
            // refused and the first one's place and hash stay.
            if (record.closed())
                return {HistoryFault::RecordClosed, "record " + std::to_string(id) + " is closed"};
            // The values as the file stores them: UTF-8, an empty text as null.
            const auto stored = [](const std::string& text) {
                return text.empty() ? std::optional<std::string>() : std::optional(ValidUtf8(text));
            };
            // A reference, so the four texts set below go into the very record that is hashed.
            std::map<std::string, std::optional<std::string>>& texts = record.values.texts;
            texts["ended"] = stored(HistoryTimestamp(std::chrono::system_clock::now()));
            texts["as_left"] = stored(StoredStateText(asLeft));
            texts["result"] = stored(HistoryResultName(result));
            texts["error"] = stored(error);
            // Stays 0 for a chain with no records, which gives this record place 1; after a last
            // place of 6 it gets 7.
            std::int64_t last = 0;
            if (HistoryError c = chainEnd(db_, last, record.chainPrev))
                return c;
            record.chainSeq = last + 1;
            // Computed only once the closing texts, the place and the link are all set, as the
            // encoding covers them; a field set later would leave the stored hash not matching the
            // row.
            const std::string hash = RecordHash(record);
            Statement update(db_,
                             "UPDATE records SET ended = ?1, as_left = ?2, result = ?3, error = ?4, chain_seq = ?5, "
                             "chain_prev = ?6, hash = ?7 WHERE id = ?8",
                             onStatement_);
            if (HistoryError p = update.prepared())
                return p;
            // Bound from the hashed record rather than made anew: a second timestamp, for one,
            // could differ from the one in the hash.
            update.bind(1, texts["ended"]);
            update.bind(2, texts["as_left"]);
            update.bind(3, texts["result"]);
            update.bind(4, texts["error"]);
            update.bind(5, record.chainSeq);
            update.bind(6, record.chainPrev);
            update.bind(7, hash);
            update.bind(8, std::optional<std::int64_t>(id));
            if (HistoryError u = update.run())
                return u;
            // Filled before the transaction ends, so the caller may rely on it only when close
            // returns no error.
            if (hashOut)
                *hashOut = hash;
            return {};
        });
    }
    // Called only after a successful close, with the lock released, so the callback can use the
    // store without waiting on a lock its own thread holds.
    if (!e && onClosed_)
        onClosed_(id);
    return e;
}

HistoryError HistoryStore::setTag(std::int64_t id, const std::string& tag)
{
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE records SET tag = ?1 WHERE id = ?2", onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, tag);
    s.bind(2, std::optional<std::int64_t>(id));
    // The lock taken above is held through this call, as updateRecord takes none; an unknown id
    // comes back as NoHistory.
    return updateRecord(db_, s, id);
}
