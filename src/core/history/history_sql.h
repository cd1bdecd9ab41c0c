#pragma once
// The history file's SQL, shared by the parts of HistoryStore (its schema, writing, reading
// and what was pushed): a prepared statement, a transaction, and the fault an SQLite code means.

#include "core/files/utf8_text.h"
#include "core/history/history_store.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ChainedRecord;

namespace history_sql {

using Json = nlohmann::json;

// The first version that keeps a record's files in a table of their own.
constexpr std::int64_t FilesTableVersion = 3;
// The first version with a station and what servers were sent.
constexpr std::int64_t StationVersion = 4;

inline HistoryError errorOf(sqlite3* db, int code)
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
    // A text goes into the file as UTF-8, whatever it was given as: a byte that is not
    // (a tag typed in another code page, a file's name) becomes U+FFFD here, so that every
    // text read back, listed or pushed is UTF-8. An empty text is stored as null.
    void bind(int i, const std::string& text)
    {
        if (text.empty()) {
            sqlite3_bind_null(stmt_, i);
            return;
        }
        const std::string valid = ValidUtf8(text);
        sqlite3_bind_text(stmt_, i, valid.data(), int(valid.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, const std::optional<std::string>& text) { bind(i, text.value_or(std::string())); }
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
    // A text as UTF-8: one that an older version stored as it was given has each byte that
    // is not UTF-8 read as U+FFFD.
    std::string text(int i) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? ValidUtf8({p, std::size_t(sqlite3_column_bytes(stmt_, i))}) : std::string();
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

inline HistoryError exec(sqlite3* db, const char* sql)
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

inline HistoryError intPragma(sqlite3* db, const char* sql, std::int64_t& value)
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

// The file's station id (empty in a file older than the station).
HistoryError stationId(sqlite3* db, std::string& id);
// The records `where` (" WHERE ...", its ?1 bound to `id` when given) chooses, by id, with
// their writes and files, as the hash of a record covers them.
HistoryError readChained(sqlite3* db, const std::string& where, std::optional<std::int64_t> id,
                         const std::string& station, std::vector<ChainedRecord>& records,
                         const StatementHook& hook = {});
// The station's last closed record: its place in the chain (0 before the first) and its hash.
HistoryError chainEnd(sqlite3* db, std::int64_t& seq, std::optional<std::string>& hash);

}  // namespace history_sql
