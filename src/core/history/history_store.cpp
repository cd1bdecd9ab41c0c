#include "core/history/history_store.h"

#include "core/files/utc_timestamp.h"
#include "core/history/history_search.h"
#include "core/history/history_json.h"
#include "core/history/stored_record.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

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

const char* const Migrations[] = {FirstMigrations[0], FirstMigrations[1], FilesMigration.c_str(), StationMigration};
// The first version that keeps a record's files in a table of their own.
constexpr std::int64_t FilesTableVersion = 3;
// The first version with a station and what servers were sent.
constexpr std::int64_t StationVersion = 4;
static_assert(std::size(Migrations) == HistorySchemaVersion);

HistoryError errorOf(sqlite3* db, int code)
{
    const int primary = code & 0xff;
    const int sysErrno = db ? sqlite3_system_errno(db) : 0;
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    HistoryFault kind = HistoryFault::Failed;
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: kind = HistoryFault::Locked; break;
    case SQLITE_FULL: kind = HistoryFault::DiskFull; break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: kind = HistoryFault::NotADatabase; break;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: kind = HistoryFault::CannotWrite; break;
    case SQLITE_CONSTRAINT:
        if (code == SQLITE_CONSTRAINT_TRIGGER)
            kind = HistoryFault::RecordClosed;
        break;
    case SQLITE_IOERR:
        // What the system said: errno on POSIX, GetLastError() on Windows.
#ifdef _WIN32
        if (sysErrno == 112 || sysErrno == 39)  // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
            kind = HistoryFault::DiskFull;
        else if (sysErrno == 5 || sysErrno == 19)  // ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT
            kind = HistoryFault::CannotWrite;
#else
        if (sysErrno == ENOSPC)
            kind = HistoryFault::DiskFull;
        else if (sysErrno == EROFS || sysErrno == EACCES || sysErrno == EPERM)
            kind = HistoryFault::CannotWrite;
#endif
        break;
    default: break;
    }
    return {kind, std::move(detail)};
}

using StatementHook = std::function<void(const std::string& sql)>;

// A prepared statement, finalized on leaving.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const StatementHook& hook = {}) : db_(db)
    {
        if (hook)
            hook(sql);
        code_ = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    HistoryError prepared() const { return code_ == SQLITE_OK ? HistoryError{} : errorOf(db_, code_); }
    void bind(int i, const std::string& text)
    {
        if (text.empty())
            sqlite3_bind_null(stmt_, i);
        else
            sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, std::optional<std::int64_t> value)
    {
        if (value)
            sqlite3_bind_int64(stmt_, i, *value);
        else
            sqlite3_bind_null(stmt_, i);
    }
    void bind(int i, std::optional<int> value)
    {
        bind(i, value ? std::optional<std::int64_t>(*value) : std::nullopt);
    }
    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int step() { return sqlite3_step(stmt_); }
    void reset() { sqlite3_reset(stmt_); }
    HistoryError failure(int code) const
    {
        const int extended = sqlite3_extended_errcode(db_);
        return errorOf(db_, extended != SQLITE_OK ? extended : code);
    }
    // Runs a statement that gives no rows.
    HistoryError run()
    {
        const int code = step();
        if (code == SQLITE_DONE || code == SQLITE_ROW)
            return {};
        return failure(code);
    }
    std::string text(int i) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, i))) : std::string();
    }
    std::optional<std::int64_t> integer(int i) const
    {
        if (sqlite3_column_type(stmt_, i) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(stmt_, i);
    }
    // The row as a JSON object by column name, each value as stored.
    Json row() const
    {
        Json object = Json::object();
        for (int i = 0, n = sqlite3_column_count(stmt_); i < n; ++i) {
            Json& value = object[sqlite3_column_name(stmt_, i)];
            switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER: value = sqlite3_column_int64(stmt_, i); break;
            case SQLITE_FLOAT: value = sqlite3_column_double(stmt_, i); break;
            case SQLITE_NULL: value = nullptr; break;
            default: value = text(i); break;
            }
        }
        return object;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int code_;
};

HistoryError exec(sqlite3* db, const char* sql)
{
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    return code == SQLITE_OK ? HistoryError{} : errorOf(db, sqlite3_extended_errcode(db));
}

// A write transaction, taken at once (so that the busy timeout covers it), rolled back
// unless committed. With "BEGIN", a read of one snapshot.
class Transaction {
public:
    explicit Transaction(sqlite3* db, const char* begin = "BEGIN IMMEDIATE") : db_(db) { error_ = exec(db, begin); }
    ~Transaction()
    {
        if (!error_ && !committed_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    const HistoryError& begun() const { return error_; }
    HistoryError commit()
    {
        HistoryError e = exec(db_, "COMMIT");
        committed_ = !e;
        return e;
    }

private:
    sqlite3* db_;
    HistoryError error_;
    bool committed_ = false;
};

// Runs `step` (which gives a HistoryError) in a write transaction of its own.
template <class Step>
HistoryError inTransaction(sqlite3* db, Step step)
{
    Transaction t(db);
    if (HistoryError e = t.begun())
        return e;
    if (HistoryError e = step())
        return e;
    return t.commit();
}

HistoryError intPragma(sqlite3* db, const char* sql, std::int64_t& value)
{
    Statement s(db, sql);
    if (HistoryError e = s.prepared())
        return e;
    const int code = s.step();
    if (code != SQLITE_ROW)
        return s.failure(code);
    value = s.integer(0).value_or(0);
    return {};
}

const std::string RecordColumns = std::string("SELECT ") + StoredRecordColumns + " FROM records";

// A row of the statement, read by column.
class StatementRow : public StoredRow {
public:
    explicit StatementRow(const Statement& s) : s_(s) {}
    std::string text(int i) const override { return s_.text(i); }
    std::optional<std::int64_t> integer(int i) const override { return s_.integer(i); }

private:
    const Statement& s_;
};

HistoryRecord recordOf(const Statement& s) { return StoredRecordOf(StatementRow(s)); }

// A write as stored (key, from, to, outcome, read back from column `first` on).
void addWrite(HistoryRecord& r, const Statement& s, int first, int seq)
{
    AddStoredWrite(r, {seq, s.text(first), s.text(first + 1), s.text(first + 2), s.text(first + 3), s.text(first + 4)});
}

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

// The texts of some columns in one, char(31) between them (null as empty).
std::string joined(std::initializer_list<const char*> columns)
{
    std::string sql;
    for (const char* column : columns)
        sql += (sql.empty() ? "coalesce(" : " || char(31) || coalesce(") + std::string(column) + ", '')";
    return sql;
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

const char* HistoryResultName(HistoryResult result)
{
    switch (result) {
    case HistoryResult::Done: return "done";
    case HistoryResult::Failed: return "failed";
    case HistoryResult::ReadBackDiffers: return "read-back-differs";
    case HistoryResult::Open: break;
    }
    return "open";
}

const char* HistoryOutcomeName(HistoryOutcome outcome)
{
    switch (outcome) {
    case HistoryOutcome::Failed: return "failed";
    case HistoryOutcome::ReadBackDiffers: return "read-back-differs";
    case HistoryOutcome::Written: break;
    }
    return "written";
}

std::string HistoryMessage(const HistoryError& error, const fs::path& file)
{
    const std::u8string u8 = file.u8string();
    const std::string name = u8.empty() ? std::string("(no file)") : std::string(u8.begin(), u8.end());
    std::string text;
    switch (error.kind) {
    case HistoryFault::None: return {};
    case HistoryFault::CannotWrite: text = "cannot write the history " + name; break;
    case HistoryFault::DiskFull: text = "the disk is full; cannot write the history " + name; break;
    case HistoryFault::NotADatabase:
        text = "the history " + name + " is not a history file or is damaged; it is left as it is";
        break;
    case HistoryFault::Locked:
        text = "the history " + name + " stayed locked by another program";
        break;
    case HistoryFault::NewerSchema:
        text = "the history " + name + " was written by a newer version of this program";
        break;
    case HistoryFault::NoHistory: text = "nothing recorded in " + name; break;
    case HistoryFault::RecordClosed: text = "a closed record in " + name + " is never changed"; break;
    case HistoryFault::Failed: text = "the history " + name + " failed"; break;
    }
    if (!error.detail.empty())
        text += ": " + error.detail;
    return text;
}

std::string SystemEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path HistoryLocation(const std::string& explicitFile, const EnvLookup& env)
{
    if (!explicitFile.empty())
        return fs::u8path(explicitFile);
    if (std::string named = env("BH35Q_HISTORY"); !named.empty())
        return fs::u8path(named);
#ifdef _WIN32
    const std::string local = env("LOCALAPPDATA");
    if (local.empty())
        return {};
    return fs::u8path(local) / "BH35_Q" / "history.sqlite";
#else
    fs::path data = fs::u8path(env("XDG_DATA_HOME"));
    if (!data.is_absolute()) {
        const std::string home = env("HOME");
        if (home.empty())
            return {};
        data = fs::u8path(home) / ".local" / "share";
    }
    return data / "bh35q" / "history.sqlite";
#endif
}

std::string HistoryTimestamp(std::chrono::system_clock::time_point when) { return UtcTimestamp(when); }

namespace {

// Reads the schema's version and checks that the file is a history (or still empty), before
// anything is written: a file that is not a history stays as it is. In a transaction.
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
    return {};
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
    for (std::int64_t v = version; v < HistorySchemaVersion; ++v)
        if (HistoryError e = exec(db, Migrations[v]))
            return e;
    const std::string mark = "PRAGMA application_id = " + std::to_string(HistoryApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(HistorySchemaVersion);
    if (HistoryError e = exec(db, mark.c_str()))
        return e;
    if (HistoryError e = t.commit())
        return e;
    version = HistorySchemaVersion;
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
        // A history in write-ahead mode whose log is gone, in a folder this user may not
        // write to: SQLite cannot make the log's index, and reads the file as unchanging.
        // Nobody can then write to it beside us: a writer needs that folder as well.
        store.reset();
        db = openConnection(fileUri(file) + "?immutable=1", flags | SQLITE_OPEN_URI, opened.error);
        if (!db)
            return opened;
        store.reset(new HistoryStore(file, db));
        store->onStatement_ = options.onStatement;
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

HistoryStore::~HistoryStore() { sqlite3_close_v2(db_); }

HistoryError HistoryStore::begin(const HistoryContext& c, const PartialConfig& asFound, std::int64_t& id,
                                 const std::string& started)
{
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO records (started, tool, command, version, operator, host, port, usb, "
                "location, unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                onStatement_);
    if (HistoryError e = s.prepared())
        return e;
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
    std::int64_t made = 0;
    HistoryError e = inTransaction(db_, [&]() -> HistoryError {
        if (HistoryError run = s.run())
            return run;
        made = sqlite3_last_insert_rowid(db_);
        // The context's file is the record's first file.
        return c.file.empty() ? HistoryError{} : insertFile(made, {c.file, c.fileSha256});
    });
    if (!e)
        id = made;
    return e;
}

HistoryError HistoryStore::insertFile(std::int64_t id, const HistoryFile& file)
{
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
    if (file.name.empty())
        return {HistoryFault::Failed, "a file without a name"};
    std::lock_guard lock(mutex_);
    return inTransaction(db_, [&] { return insertFile(id, file); });
}

HistoryError HistoryStore::append(std::int64_t id, const HistoryWrite& w)
{
    if (!w.param)
        return {HistoryFault::Failed, "a write without a setting"};
    std::lock_guard lock(mutex_);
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
        if (sqlite3_changes(db) == 0)
            return {HistoryFault::NoHistory, "no record " + std::to_string(id)};
        return {};
    });
}
}  // namespace

HistoryError HistoryStore::close(std::int64_t id, const PartialConfig& asLeft, HistoryResult result,
                                 const std::string& error)
{
    if (result == HistoryResult::Open)
        return {HistoryFault::Failed, "a record is closed with a result"};
    HistoryError e;
    {
        std::lock_guard lock(mutex_);
        Statement s(db_, "UPDATE records SET ended = ?1, as_left = ?2, result = ?3, error = ?4 WHERE id = ?5",
                    onStatement_);
        if ((e = s.prepared()))
            return e;
        s.bind(1, HistoryTimestamp(std::chrono::system_clock::now()));
        s.bind(2, StoredStateText(asLeft));
        s.bind(3, std::string(HistoryResultName(result)));
        s.bind(4, error);
        s.bind(5, std::optional<std::int64_t>(id));
        e = updateRecord(db_, s, id);
    }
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
    return updateRecord(db_, s, id);
}

// Which records a read takes: a condition on `records` with its parameters ?1 to ?5.
struct HistoryStore::Selection {
    std::string where;  // " WHERE ..." or empty
    std::string since, port, tag, text;
    std::optional<std::int64_t> id;
    std::string limit;  // " LIMIT n" or empty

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

HistoryError HistoryStore::read(const Selection& selection, std::vector<HistoryRecord>& records, bool details)
{
    Statement s(db_, RecordColumns + selection.where + " ORDER BY id DESC" + selection.limit,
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

    std::unordered_map<std::int64_t, HistoryRecord*> byId;
    for (HistoryRecord& r : records)
        byId[r.id] = &r;
    // The parts of all the records read (their writes, their files): one query each, joined
    // to the same selection of records.
    const auto readParts = [&](const char* table, const std::string& columns, auto add) -> HistoryError {
        Statement parts(db_,
                        "SELECT part.record_id, " + columns + " FROM (SELECT id FROM records" + selection.where +
                            " ORDER BY id DESC" + selection.limit + ") AS chosen JOIN " + table +
                            " AS part ON part.record_id = chosen.id ORDER BY part.record_id, part.seq",
                        onStatement_);
        if (HistoryError e = parts.prepared())
            return e;
        selection.bind(parts);
        int step;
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
    selection.text = HistoryFoldCase(filter.text);
    std::vector<std::string> conditions;
    if (!filter.since.empty())
        conditions.push_back("started >= ?1");
    if (!filter.port.empty())
        conditions.push_back("port = ?2");
    if (!filter.tag.empty())
        conditions.push_back("tag = ?3");
    if (filter.failedOnly)
        conditions.push_back("result IS NOT 'done'");
    if (!selection.text.empty()) {
        // Each text apart (char(31) between them), so that no match spans two of them.
        std::string text =
            "(instr(history_fold(" + joined({"tag", "port", "firmware", "started", "file", "operator", "host", "tool",
                                            "command"}) +
            "), ?4) > 0 OR EXISTS (SELECT 1 FROM writes WHERE writes.record_id = records.id AND "
            "instr(history_fold(writes.key), ?4) > 0)";
        if (version_ >= FilesTableVersion)
            text += " OR EXISTS (SELECT 1 FROM files WHERE files.record_id = records.id AND "
                    "instr(history_fold(files.name), ?4) > 0)";
        conditions.push_back(text + ")");
    }
    for (std::size_t i = 0; i < conditions.size(); ++i)
        selection.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    if (filter.limit)
        selection.limit = " LIMIT " + std::to_string(std::max(0, *filter.limit));

    // One snapshot for the count, the records and their writes.
    Transaction snapshot(db_, "BEGIN");
    if (HistoryError e = snapshot.begun())
        return e;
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

HistoryStore::Opened HistoryStore::open(const fs::path& file) { return open(file, Options{}); }

HistoryError HistoryStore::station(std::string& id)
{
    std::lock_guard lock(mutex_);
    id.clear();
    if (version_ < StationVersion)
        return {};
    Statement s(db_, "SELECT id FROM station", onStatement_);
    if (HistoryError e = s.prepared())
        return e;
    const int code = s.step();
    if (code == SQLITE_ROW)
        id = s.text(0);
    else if (code != SQLITE_DONE)
        return s.failure(code);
    return {};
}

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
