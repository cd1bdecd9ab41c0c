// The history file's schema: its versions, how a file is looked at before anything is
// written, brought up to date, and opened.
#include "core/history/history_search.h"
#include "core/history/history_sql.h"
#include "core/history/record_hash.h"
#include "core/history/stored_record.h"

#include <cstdio>
#include <map>
#include <random>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace history_sql;

namespace {

// Version 1: the records and their writes. Version 2: the indexes a listing needs, and the
// guards that keep a closed record as it was closed. Version 3: every file applied during a
// record (a record of version 2 gets its one file), guarded the same way.
const char* const FirstMigrations[] = {
    R"sql(
CREATE TABLE records (
    id INTEGER PRIMARY KEY,
    started TEXT NOT NULL,
    ended TEXT,
    tool TEXT NOT NULL,
    command TEXT,
    version TEXT,
    operator TEXT,
    host TEXT,
    port TEXT,
    usb TEXT,
    location TEXT,
    unit_type INTEGER,
    firmware TEXT,
    channel2 TEXT,
    temperature INTEGER,
    file TEXT,
    file_sha256 TEXT,
    tag TEXT,
    as_found TEXT NOT NULL,
    as_left TEXT,
    result TEXT,
    error TEXT
);
CREATE TABLE writes (
    record_id INTEGER NOT NULL REFERENCES records(id),
    seq INTEGER NOT NULL,
    key TEXT NOT NULL,
    from_value TEXT,
    to_value TEXT,
    outcome TEXT NOT NULL,
    read_back TEXT,
    PRIMARY KEY (record_id, seq)
) WITHOUT ROWID;
)sql",
    R"sql(
CREATE INDEX records_started ON records(started);
CREATE INDEX records_port ON records(port, id);
CREATE INDEX records_tag ON records(tag, id);
CREATE INDEX records_unfinished ON records(id) WHERE result IS NOT 'done';
CREATE TRIGGER records_closed_update BEFORE UPDATE ON records WHEN OLD.result IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'a closed record is never changed'); END;
CREATE TRIGGER records_closed_delete BEFORE DELETE ON records WHEN OLD.result IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'a closed record is never changed'); END;
CREATE TRIGGER writes_closed_insert BEFORE INSERT ON writes
WHEN (SELECT result FROM records WHERE id = NEW.record_id) IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'a closed record is never changed'); END;
CREATE TRIGGER writes_update BEFORE UPDATE ON writes
BEGIN SELECT RAISE(ABORT, 'a write once recorded is never changed'); END;
CREATE TRIGGER writes_closed_delete BEFORE DELETE ON writes
WHEN (SELECT result FROM records WHERE id = OLD.record_id) IS NOT NULL
BEGIN SELECT RAISE(ABORT, 'a closed record is never changed'); END;
)sql",
};

// The guards of a table holding the parts of a record (its writes, its files): a part is
// added to or removed from an open record only, and never changed. As version 2 wrote
// them for the writes.
std::string partGuards(const std::string& table, const std::string& part)
{
    const std::string closed = "BEGIN SELECT RAISE(ABORT, 'a closed record is never changed'); END;\n";
    const std::string ofRecord = "\nWHEN (SELECT result FROM records WHERE id = ";
    return "CREATE TRIGGER " + table + "_closed_insert BEFORE INSERT ON " + table + ofRecord +
           "NEW.record_id) IS NOT NULL\n" + closed + "CREATE TRIGGER " + table + "_update BEFORE UPDATE ON " +
           table + "\nBEGIN SELECT RAISE(ABORT, 'a " + part + " once recorded is never changed'); END;\n" +
           "CREATE TRIGGER " + table + "_closed_delete BEFORE DELETE ON " + table + ofRecord +
           "OLD.record_id) IS NOT NULL\n" + closed;
}

const std::string FilesMigration = R"sql(
CREATE TABLE files (
    record_id INTEGER NOT NULL REFERENCES records(id),
    seq INTEGER NOT NULL,
    name TEXT NOT NULL,
    sha256 TEXT,
    PRIMARY KEY (record_id, seq)
) WITHOUT ROWID;
INSERT INTO files SELECT id, 1, file, file_sha256 FROM records WHERE file IS NOT NULL;
)sql" + partGuards("files", "file");

// Version 4: the station, an id made with the file (a random UUID, version 4), which a
// history server knows this file's records by; and what each server has been sent.
const char* const StationMigration = R"sql(
CREATE TABLE station (
    id TEXT NOT NULL,
    made TEXT NOT NULL
);
INSERT INTO station SELECT
    substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-4' || substr(h, 14, 3) || '-' ||
    substr('89ab', 1 + unicode(substr(h, 17, 1)) % 4, 1) || substr(h, 18, 3) || '-' || substr(h, 21, 12),
    strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM (SELECT lower(hex(randomblob(16))) AS h);
CREATE TRIGGER station_kept_update BEFORE UPDATE ON station
BEGIN SELECT RAISE(ABORT, 'a station keeps its id'); END;
CREATE TRIGGER station_kept_delete BEFORE DELETE ON station
BEGIN SELECT RAISE(ABORT, 'a station keeps its id'); END;
CREATE TABLE pushed (
    site TEXT NOT NULL,
    record_id INTEGER NOT NULL REFERENCES records(id),
    writes INTEGER NOT NULL,
    files INTEGER NOT NULL,
    tag TEXT,
    closed INTEGER NOT NULL,
    PRIMARY KEY (site, record_id)
) WITHOUT ROWID;
)sql";

// Version 5: each closed record's place in its station's chain and its hash, set when it is
// closed (and, for the records closed before, once, by chainOlderRecords below); a record
// is never chained but by its close, and no two share a place. And the records each server
// refused, set aside from its pushes.
std::string chainMigration()
{
    std::string sql;
    for (const StoredColumn& c : RecordTableColumns)
        if (c.since == HistoryChainVersion)
            sql += std::string("ALTER TABLE records ADD COLUMN ") + c.name + " " + c.sqlType + ";\n";
    const std::string chainSet = "NEW.chain_seq IS NOT NULL OR NEW.chain_prev IS NOT NULL OR NEW.hash IS NOT NULL";
    const std::string refuse = "BEGIN SELECT RAISE(ABORT, 'a record is chained when it is closed, and only then'); END;\n";
    return sql + "CREATE UNIQUE INDEX records_chain ON records(chain_seq);\n"
                 "CREATE TRIGGER records_chained_insert BEFORE INSERT ON records WHEN " +
           chainSet + "\n" + refuse +
           "CREATE TRIGGER records_chained_open BEFORE UPDATE OF chain_seq, chain_prev, hash ON records\n"
           "WHEN NEW.result IS NULL AND (" +
           chainSet + ")\n" + refuse + R"sql(CREATE TABLE refused (
    site TEXT NOT NULL,
    record_id INTEGER NOT NULL REFERENCES records(id),
    reason TEXT NOT NULL,
    refused_at TEXT NOT NULL,
    PRIMARY KEY (site, record_id)
) WITHOUT ROWID;
)sql";
}
const std::string ChainMigration = chainMigration();

const char* const Migrations[] = {FirstMigrations[0], FirstMigrations[1], FilesMigration.c_str(), StationMigration,
                                  ChainMigration.c_str()};
static_assert(std::size(Migrations) == HistorySchemaVersion);

// history_fold(text): HistoryFoldCase for SQL.
void foldFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    const std::string folded = HistoryFoldCase({text, std::size_t(sqlite3_value_bytes(values[0]))});
    sqlite3_result_text(context, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
}

// SQLite's URI of a file, for opening it with parameters.
std::string fileUri(const fs::path& file)
{
    const std::u8string u8 = file.generic_u8string();
    std::string uri = "file:";
    if (u8.size() > 1 && u8[1] == u8':')  // C:/... on Windows
        uri += '/';
    static const char hex[] = "0123456789ABCDEF";
    for (char8_t ch : u8) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '%' || b == '?' || b == '#' || b < 0x20 || b >= 0x80) {
            uri += '%';
            uri += hex[b >> 4];
            uri += hex[b & 0xF];
        } else {
            uri += char(b);
        }
    }
    return uri;
}

}  // namespace

std::span<const char* const> HistoryMigrations() { return Migrations; }

namespace {

// The tables of a database and their columns (name, declared type, not null, key), by name.
using TableShapes = std::map<std::string, std::vector<std::string>>;
HistoryError tableShapes(sqlite3* db, TableShapes& shapes)
{
    shapes.clear();
    Statement tables(db,
                     "SELECT t.name, c.name || ' ' || c.type || ' ' || c.\"notnull\" || ' ' || c.pk "
                     "FROM sqlite_schema t JOIN pragma_table_info(t.name) c "
                     "WHERE t.type = 'table' AND t.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY t.name, c.cid");
    if (HistoryError e = tables.prepared())
        return e;
    int code;
    while ((code = tables.step()) == SQLITE_ROW)
        shapes[tables.text(0)].push_back(tables.text(1));
    return code == SQLITE_DONE ? HistoryError{} : tables.failure(code);
}

// The tables a history of `version` holds: those its migrations make in an empty database.
const TableShapes& historyShapes(std::int64_t version)
{
    static const std::vector<TableShapes> shapes = [] {
        std::vector<TableShapes> byVersion(HistorySchemaVersion + 1);
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        for (int v = 1; v <= HistorySchemaVersion; ++v) {
            exec(db, Migrations[v - 1]);
            tableShapes(db, byVersion[v]);
        }
        sqlite3_close(db);
        return byVersion;
    }();
    return shapes.at(std::size_t(version));
}

// Reads the schema's version and checks that the file is a history (or still empty), before
// anything is written: a file that is not a history stays as it is. In a transaction. A file
// without the mark of a history (made by a version before the mark, or by the sqlite3
// shell) is taken as one only when it holds exactly the tables of its version.
HistoryError examine(sqlite3* db, std::int64_t& version)
{
    std::int64_t applicationId = 0, objects = 0;
    if (HistoryError e = intPragma(db, "PRAGMA user_version", version))
        return e;
    if (HistoryError e = intPragma(db, "PRAGMA application_id", applicationId))
        return e;
    if (HistoryError e = intPragma(db, "SELECT count(*) FROM sqlite_schema", objects))
        return e;
    if (applicationId != 0 && applicationId != HistoryApplicationId)
        return {HistoryFault::NotADatabase, "it is marked as another program's file"};
    if (version > HistorySchemaVersion)
        return {HistoryFault::NewerSchema, "its schema is version " + std::to_string(version) +
                                               "; this version knows up to " + std::to_string(HistorySchemaVersion)};
    if (version == 0 && objects > 0)
        return {HistoryFault::NotADatabase, "it holds tables of another program"};
    if (version > 0 && applicationId == 0) {
        TableShapes shapes;
        if (HistoryError e = tableShapes(db, shapes))
            return e;
        if (shapes != historyShapes(version))
            return {HistoryFault::NotADatabase, "it is unmarked and its tables are not those of a history of version " +
                                                    std::to_string(version)};
    }
    return {};
}

// The records closed before version 5, chained once in the order of their ids, in the
// transaction that brings the file up to date. Their guard is lifted meanwhile: it is the
// one change a closed record ever gets.
HistoryError chainOlderRecords(sqlite3* db)
{
    std::string station, guard;
    if (HistoryError e = stationId(db, station))
        return e;
    {
        Statement trigger(db, "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND name = 'records_closed_update'");
        if (HistoryError e = trigger.prepared())
            return e;
        if (trigger.step() == SQLITE_ROW)
            guard = trigger.text(0);
    }
    std::vector<ChainedRecord> records;
    if (HistoryError e = readChained(db, " WHERE result IS NOT NULL AND chain_seq IS NULL", std::nullopt, station, records))
        return e;
    if (!guard.empty())
        if (HistoryError e = exec(db, "DROP TRIGGER records_closed_update"))
            return e;
    std::int64_t seq = 0;
    std::optional<std::string> prev;
    if (HistoryError e = chainEnd(db, seq, prev))
        return e;
    Statement chain(db, "UPDATE records SET chain_seq = ?1, chain_prev = ?2, hash = ?3 WHERE id = ?4");
    if (HistoryError e = chain.prepared())
        return e;
    for (ChainedRecord& r : records) {
        r.chainSeq = ++seq;
        r.chainPrev = prev;
        prev = RecordHash(r);
        chain.reset();
        chain.bind(1, r.chainSeq);
        chain.bind(2, r.chainPrev);
        chain.bind(3, prev);
        chain.bind(4, std::optional<std::int64_t>(r.localId));
        if (HistoryError e = chain.run())
            return e;
    }
    return guard.empty() ? HistoryError{} : exec(db, guard.c_str());
}

// examine() in one snapshot, since another program may be making the history meanwhile.
HistoryError lookAt(sqlite3* db, std::int64_t& version)
{
    Transaction look(db, "BEGIN");
    if (HistoryError e = look.begun())
        return e;
    return examine(db, version);
}

// The file in write-ahead mode. The journal mode stays in the file: set once, by whichever
// program makes the history. SQLite refuses the change at once, without its busy wait, while
// another connection holds the file; that one is then making the history and sets the mode
// itself, so the writer that came second waits for it with a write transaction (which does
// wait) and finds the mode set.
HistoryError writeAhead(sqlite3* db)
{
    HistoryError error;
    for (int attempt = 0;; ++attempt) {
        Statement mode(db, "PRAGMA journal_mode");
        if ((error = mode.prepared()))
            return error;
        const int code = mode.step();
        if (code != SQLITE_ROW)
            return mode.failure(code);
        const bool isWal = mode.text(0) == "wal";
        mode.reset();  // no statement may be running when the mode changes
        if (isWal)
            return {};
        Statement wal(db, "PRAGMA journal_mode = WAL");
        if ((error = wal.prepared()))
            return error;
        error = wal.run();
        if (!error || error.kind != HistoryFault::Locked || attempt == 1)
            return error;
        Transaction wait(db);
        if ((error = wait.begun()) || (error = wait.commit()))
            return error;
    }
}

// Brings the file up to this version in one transaction, marking it as a history.
HistoryError bringUpToDate(sqlite3* db, std::int64_t& version)
{
    Transaction t(db);
    if (HistoryError e = t.begun())
        return e;
    // Another program may have brought it up to date meanwhile.
    if (HistoryError e = examine(db, version))
        return e;
    for (std::int64_t v = version; v < HistorySchemaVersion; ++v) {
        if (HistoryError e = exec(db, Migrations[v]))
            return e;
        if (v + 1 == HistoryChainVersion)
            if (HistoryError e = chainOlderRecords(db))
                return e;
    }
    const std::string mark = "PRAGMA application_id = " + std::to_string(HistoryApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(HistorySchemaVersion);
    if (HistoryError e = exec(db, mark.c_str()))
        return e;
    if (HistoryError e = t.commit())
        return e;
    version = HistorySchemaVersion;
    return {};
}

// Copies a history and its write-ahead log into a new folder of this user's, under the
// system's folder for temporary files, for reading.
HistoryError copyWithLog(const fs::path& file, const fs::path& log, fs::path& folder)
{
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec)
        return {HistoryFault::CannotWrite, "no folder for a copy to read: " + ec.message()};
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "bh35q-history-%08x%08x", random(), random());
        folder = temporary / name;
        if (fs::create_directory(folder, ec))
            break;
        if (ec || attempt == 9)
            return {HistoryFault::CannotWrite, "cannot make a folder for a copy to read in " +
                                                   temporary.string() + (ec ? ": " + ec.message() : "")};
    }
    fs::permissions(folder, fs::perms::owner_all, ec);  // the history is this user's to read alone
    fs::path logCopy = folder / file.filename();
    logCopy += "-wal";
    if (!fs::copy_file(file, folder / file.filename(), ec) || !fs::copy_file(log, logCopy, ec)) {
        const std::string why = ec.message();
        fs::remove_all(folder, ec);
        return {HistoryFault::CannotWrite, "cannot copy it to read it: " + why};
    }
    return {};
}

sqlite3* openConnection(const std::string& name, int flags, HistoryError& error)
{
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        error = db ? errorOf(db, sqlite3_extended_errcode(db)) : errorOf(nullptr, code);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

}  // namespace

HistoryStore::Opened HistoryStore::open(const fs::path& file, Options options)
{
    Opened opened;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (!options.create || options.readOnly) {
            opened.error = {HistoryFault::NoHistory, {}};
            return opened;
        }
        if (file.has_parent_path()) {
            fs::create_directories(file.parent_path(), ec);
            if (ec) {
                opened.error = {HistoryFault::CannotWrite, ec.message()};
                return opened;
            }
        }
    }

    const std::u8string u8name = file.u8string();
    const std::string name(u8name.begin(), u8name.end());
    int flags = SQLITE_OPEN_FULLMUTEX;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = openConnection(name, flags, opened.error);
    if (!db)
        return opened;
    std::unique_ptr<HistoryStore> store(new HistoryStore(file, db));
    store->onStatement_ = options.onStatement;
    store->onClosed_ = options.onClosed;
    sqlite3_busy_timeout(db, int(options.busyTimeout.count()));
    opened.error = lookAt(db, store->version_);
    if (options.readOnly && (opened.error.kind == HistoryFault::CannotWrite)) {
        // A history in write-ahead mode in a folder this user may not write to, without the
        // log's index (-shm): SQLite cannot make the index, and cannot read the log without
        // it. Nobody writes to it meanwhile (a writer needs that folder, or the index).
        store.reset();
        std::error_code ec;
        fs::path log = file;
        log += "-wal";
        if (fs::file_size(log, ec) > 0 && !ec) {
            // Committed records may be in the log alone: the file and its log are copied to
            // a folder of this user's, and the copy is read (and removed on closing).
            fs::path copy;
            if ((opened.error = copyWithLog(file, log, copy)))
                return opened;
            const std::u8string u8copy = (copy / file.filename()).u8string();
            db = openConnection(std::string(u8copy.begin(), u8copy.end()), flags, opened.error);
            if (!db) {
                fs::remove_all(copy, ec);
                return opened;
            }
            store.reset(new HistoryStore(file, db));
            store->copyFolder_ = copy;
        } else {
            // No log: the file holds every committed record, and is read as unchanging.
            db = openConnection(fileUri(file) + "?immutable=1", flags | SQLITE_OPEN_URI, opened.error);
            if (!db)
                return opened;
            store.reset(new HistoryStore(file, db));
        }
        store->onStatement_ = options.onStatement;
        sqlite3_busy_timeout(db, int(options.busyTimeout.count()));
        opened.error = lookAt(db, store->version_);
    }
    if (opened.error)
        return opened;
    if (sqlite3_create_function_v2(db, "history_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   foldFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
        opened.error = errorOf(db, sqlite3_extended_errcode(db));
        return opened;
    }
    if (options.readOnly) {
        // A reader takes the file as it is, in whatever version and journal mode it has.
        if (store->version_ == 0)
            opened.error = {HistoryFault::NoHistory, {}};
        else
            opened.store = std::move(store);
        return opened;
    }
    // The write-ahead log stays when a program closes the file: each bh35q-cli run would
    // otherwise copy it into the file, delete it and make it anew, syncing the disk each
    // time, which costs more than its record. SQLite copies it over every 1000 pages.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if ((opened.error = writeAhead(db)))
        return opened;
    if ((opened.error = exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON")))
        return opened;
    if (store->version_ < HistorySchemaVersion && (opened.error = bringUpToDate(db, store->version_)))
        return opened;
    opened.store = std::move(store);
    return opened;
}

HistoryStore::~HistoryStore()
{
    sqlite3_close_v2(db_);
    if (!copyFolder_.empty()) {
        std::error_code ec;
        fs::remove_all(copyFolder_, ec);
    }
}

HistoryStore::Opened HistoryStore::open(const fs::path& file) { return open(file, Options{}); }
