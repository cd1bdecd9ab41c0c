#include "core/history/history_store.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Version 1: the records and their writes. Version 2: the indexes a listing needs, and the
// guards that keep a closed record as it was closed.
const char* const Migrations[] = {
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

// A prepared statement, finalized on leaving.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db)
    {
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

// --- Values as configuration files name them.
std::string valueText(const TParam& p, std::optional<std::int32_t> value)
{
    if (!value)
        return {};
    if (const TChoice* c = p.choiceFor(*value))
        return c->name;
    return std::to_string(*value);
}

std::optional<std::int32_t> valueOf(const TParam& p, const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    if (const TChoice* c = p.choiceNamed(text))
        return c->value;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string stateText(const PartialConfig& state)
{
    Json object = Json::object();
    for (const TParam* p : ReadingOrder())
        for (const ConfigSetting& s : state)
            if (s.param == p) {
                if (const TChoice* c = p->choiceFor(s.value))
                    object[p->key] = c->name;
                else
                    object[p->key] = s.value;
            }
    return object.dump();
}

PartialConfig stateOf(const std::string& text)
{
    PartialConfig state;
    if (text.empty())
        return state;
    const Json object = Json::parse(text, nullptr, false);
    if (!object.is_object())
        return state;
    for (const TParam& p : ParamMap()) {
        const auto it = object.find(p.key);
        if (it == object.end())
            continue;
        if (it->is_string()) {
            if (const TChoice* c = p.choiceNamed(it->get<std::string>()))
                state.push_back({&p, c->value});
        } else if (it->is_number_integer()) {
            state.push_back({&p, it->get<std::int32_t>()});
        }
    }
    return state;
}

HistoryResult resultOf(const std::string& text)
{
    if (text == "done")
        return HistoryResult::Done;
    if (text == "failed")
        return HistoryResult::Failed;
    if (text == "read-back-differs")
        return HistoryResult::ReadBackDiffers;
    return HistoryResult::Open;
}

HistoryOutcome outcomeOf(const std::string& text)
{
    if (text == "failed")
        return HistoryOutcome::Failed;
    if (text == "read-back-differs")
        return HistoryOutcome::ReadBackDiffers;
    return HistoryOutcome::Written;
}

const char* const RecordColumns =
    "SELECT id, started, ended, tool, command, version, operator, host, port, usb, location, "
    "unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found, as_left, "
    "result, error FROM records";

HistoryRecord recordOf(const Statement& s)
{
    HistoryRecord r;
    r.id = s.integer(0).value_or(0);
    r.started = s.text(1);
    r.ended = s.text(2);
    HistoryContext& c = r.context;
    c.tool = s.text(3);
    c.command = s.text(4);
    c.version = s.text(5);
    c.operatorName = s.text(6);
    c.host = s.text(7);
    c.port = s.text(8);
    c.usb = s.text(9);
    c.location = s.text(10);
    if (auto v = s.integer(11))
        c.unitType = int(*v);
    c.firmware = s.text(12);
    c.channel2 = s.text(13);
    if (auto v = s.integer(14))
        c.temperature = int(*v);
    c.file = s.text(15);
    c.fileSha256 = s.text(16);
    c.tag = s.text(17);
    r.asFound = stateOf(s.text(18));
    r.asLeft = stateOf(s.text(19));
    r.result = resultOf(s.text(20));
    r.error = s.text(21);
    return r;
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

std::string HistoryTimestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(when - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}

HistoryStore::Opened HistoryStore::open(const fs::path& file, Options options)
{
    Opened opened;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (!options.create) {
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

    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (options.create)
        flags |= SQLITE_OPEN_CREATE;
    const std::u8string name = file.u8string();
    const int code = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        opened.error = errorOf(db, sqlite3_extended_errcode(db));
        if (!db)
            opened.error = errorOf(nullptr, code);
        sqlite3_close(db);
        return opened;
    }
    std::unique_ptr<HistoryStore> store(new HistoryStore(file, db));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, int(options.busyTimeout.count()));
    // The write-ahead log stays when a program closes the file: each bh35q-cli run would
    // otherwise copy it into the file, delete it and make it anew, syncing the disk each
    // time, which costs more than its record. SQLite copies it over every 1000 pages.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    // Read before anything is written, so that a file that is not a history stays as it is;
    // in one snapshot, since another program may be making the history meanwhile.
    std::int64_t version = 0;
    std::int64_t objects = 0;
    {
        Transaction look(db, "BEGIN");
        if ((opened.error = look.begun()) || (opened.error = intPragma(db, "PRAGMA user_version", version)))
            return opened;
        if (version > HistorySchemaVersion) {
            opened.error = {HistoryFault::NewerSchema,
                            "its schema is version " + std::to_string(version) + "; this version knows up to " +
                                std::to_string(HistorySchemaVersion)};
            return opened;
        }
        if (version == 0) {
            if ((opened.error = intPragma(db, "SELECT count(*) FROM sqlite_schema", objects)))
                return opened;
            if (objects > 0) {
                opened.error = {HistoryFault::NotADatabase, "it holds tables of another program"};
                return opened;
            }
        }
    }
    // The journal mode stays in the file: set once, by whichever program makes the history.
    // SQLite refuses the change at once, without its busy wait, while another connection
    // holds the file; that one is then making the history and sets the mode itself, so the
    // writer that came second waits for it with a write transaction (which does wait) and
    // finds the mode set.
    for (int attempt = 0;; ++attempt) {
        Statement mode(db, "PRAGMA journal_mode");
        if ((opened.error = mode.prepared()))
            return opened;
        const int code = mode.step();
        if (code != SQLITE_ROW) {
            opened.error = mode.failure(code);
            return opened;
        }
        const bool isWal = mode.text(0) == "wal";
        mode.reset();  // no statement may be running when the mode changes
        if (isWal)
            break;
        Statement wal(db, "PRAGMA journal_mode = WAL");
        if ((opened.error = wal.prepared()))
            return opened;
        opened.error = wal.run();
        if (!opened.error || opened.error.kind != HistoryFault::Locked || attempt == 1)
            break;
        Transaction wait(db);
        if ((opened.error = wait.begun()) || (opened.error = wait.commit()))
            return opened;
    }
    if (opened.error)
        return opened;
    if ((opened.error = exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON")))
        return opened;

    if (version < HistorySchemaVersion) {
        Transaction t(db);
        if ((opened.error = t.begun()))
            return opened;
        // Another program may have brought it up to date meanwhile.
        if ((opened.error = intPragma(db, "PRAGMA user_version", version)))
            return opened;
        if (version == 0 && (opened.error = intPragma(db, "SELECT count(*) FROM sqlite_schema", objects)))
            return opened;
        if (version == 0 && objects > 0) {
            opened.error = {HistoryFault::NotADatabase, "it holds tables of another program"};
            return opened;
        }
        for (std::int64_t v = version; v < HistorySchemaVersion; ++v)
            if ((opened.error = exec(db, Migrations[v])))
                return opened;
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(HistorySchemaVersion);
        if ((opened.error = exec(db, setVersion.c_str())) || (opened.error = t.commit()))
            return opened;
    }
    opened.store = std::move(store);
    return opened;
}

HistoryStore::~HistoryStore() { sqlite3_close_v2(db_); }

HistoryError HistoryStore::begin(const HistoryContext& c, const PartialConfig& asFound, std::int64_t& id)
{
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO records (started, tool, command, version, operator, host, port, usb, "
                "location, unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, HistoryTimestamp(std::chrono::system_clock::now()));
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
    s.bind(17, stateText(asFound));
    Transaction t(db_);
    if (HistoryError e = t.begun())
        return e;
    if (HistoryError e = s.run())
        return e;
    id = sqlite3_last_insert_rowid(db_);
    return t.commit();
}

HistoryError HistoryStore::append(std::int64_t id, const HistoryWrite& w)
{
    if (!w.param)
        return {HistoryFault::Failed, "a write without a setting"};
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO writes (record_id, seq, key, from_value, to_value, outcome, read_back) "
                "SELECT ?1, coalesce(max(seq), 0) + 1, ?2, ?3, ?4, ?5, ?6 FROM writes WHERE record_id = ?1");
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, std::optional<std::int64_t>(id));
    s.bind(2, std::string(w.param->key));
    s.bind(3, valueText(*w.param, w.from));
    s.bind(4, valueText(*w.param, w.to));
    s.bind(5, std::string(HistoryOutcomeName(w.outcome)));
    s.bind(6, valueText(*w.param, w.readBack));
    Transaction t(db_);
    if (HistoryError e = t.begun())
        return e;
    if (HistoryError e = s.run())
        return e;
    return t.commit();
}

namespace {
// Runs an update of record `id` in a transaction of its own: NoHistory when there is none.
HistoryError updateRecord(sqlite3* db, Statement& update, std::int64_t id)
{
    Transaction t(db);
    if (HistoryError e = t.begun())
        return e;
    if (HistoryError e = update.run())
        return e;
    if (sqlite3_changes(db) == 0)
        return {HistoryFault::NoHistory, "no record " + std::to_string(id)};
    return t.commit();
}
}  // namespace

HistoryError HistoryStore::close(std::int64_t id, const PartialConfig& asLeft, HistoryResult result,
                                 const std::string& error)
{
    if (result == HistoryResult::Open)
        return {HistoryFault::Failed, "a record is closed with a result"};
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE records SET ended = ?1, as_left = ?2, result = ?3, error = ?4 WHERE id = ?5");
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, HistoryTimestamp(std::chrono::system_clock::now()));
    s.bind(2, stateText(asLeft));
    s.bind(3, std::string(HistoryResultName(result)));
    s.bind(4, error);
    s.bind(5, std::optional<std::int64_t>(id));
    return updateRecord(db_, s, id);
}

HistoryError HistoryStore::setTag(std::int64_t id, const std::string& tag)
{
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE records SET tag = ?1 WHERE id = ?2");
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, tag);
    s.bind(2, std::optional<std::int64_t>(id));
    return updateRecord(db_, s, id);
}

HistoryError HistoryStore::loadWrites(HistoryRecord& r)
{
    Statement s(db_,
                "SELECT key, from_value, to_value, outcome, read_back FROM writes WHERE record_id = ?1 "
                "ORDER BY seq");
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, std::optional<std::int64_t>(r.id));
    int code;
    while ((code = s.step()) == SQLITE_ROW) {
        const TParam* p = ParamForKey(s.text(0));
        if (!p)
            continue;
        r.writes.push_back({p, valueOf(*p, s.text(1)), valueOf(*p, s.text(2)), valueOf(*p, s.text(4)),
                            outcomeOf(s.text(3))});
    }
    return code == SQLITE_DONE ? HistoryError{} : s.failure(code);
}

HistoryError HistoryStore::addFile(std::int64_t, const HistoryFile&) { return {}; }

HistoryError HistoryStore::list(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                                std::int64_t* matching)
{
    if (matching)
        *matching = 0;
    std::lock_guard lock(mutex_);
    std::string sql = RecordColumns;
    std::vector<std::string> conditions;
    if (!filter.since.empty())
        conditions.push_back("started >= ?1");
    if (!filter.port.empty())
        conditions.push_back("port = ?2");
    if (!filter.tag.empty())
        conditions.push_back("tag = ?3");
    if (filter.failedOnly)
        conditions.push_back("result IS NOT 'done'");
    for (std::size_t i = 0; i < conditions.size(); ++i)
        sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    sql += " ORDER BY id DESC";
    if (filter.limit)
        sql += " LIMIT " + std::to_string(std::max(0, *filter.limit));

    // One snapshot for the records and their writes.
    if (HistoryError e = exec(db_, "BEGIN"))
        return e;
    struct End {
        sqlite3* db;
        ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db_};
    Statement s(db_, sql);
    if (HistoryError e = s.prepared())
        return e;
    if (!filter.since.empty())
        s.bind(1, filter.since);
    if (!filter.port.empty())
        s.bind(2, filter.port);
    if (!filter.tag.empty())
        s.bind(3, filter.tag);
    records.clear();
    int code;
    while ((code = s.step()) == SQLITE_ROW)
        records.push_back(recordOf(s));
    if (code != SQLITE_DONE)
        return s.failure(code);
    if (filter.withWrites)
        for (HistoryRecord& r : records)
            if (HistoryError e = loadWrites(r))
                return e;
    return {};
}

HistoryError HistoryStore::record(std::int64_t id, HistoryRecord& record)
{
    std::lock_guard lock(mutex_);
    if (HistoryError e = exec(db_, "BEGIN"))
        return e;
    struct End {
        sqlite3* db;
        ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db_};
    Statement s(db_, std::string(RecordColumns) + " WHERE id = ?1");
    if (HistoryError e = s.prepared())
        return e;
    s.bind(1, std::optional<std::int64_t>(id));
    const int code = s.step();
    if (code == SQLITE_DONE)
        return {HistoryFault::NoHistory, "no record " + std::to_string(id)};
    if (code != SQLITE_ROW)
        return s.failure(code);
    record = recordOf(s);
    return loadWrites(record);
}

HistoryStore::Opened HistoryStore::open(const fs::path& file) { return open(file, Options{}); }
