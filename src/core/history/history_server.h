#pragma once
// The history server: one PostgreSQL database that the history files of many benches are
// pushed to, and read from. The server keeps a record's rule itself, by triggers and
// privileges, whatever client connects: a closed record is never changed or deleted, an open
// one only gains writes and files, its tag, and its close. A record is known there by its
// station (the file's id) and its id in that file, so that one pushed twice stays one.
//
// The address is libpq's: a URI ("postgresql://bench3@qa-server/bh35q?sslmode=verify-full")
// or a keyword string. A password never comes in it: libpq finds it in ~/.pgpass,
// PGPASSFILE or a service file.

#include "core/history/history_store.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

enum class ServerFault {
    None,
    BadAddress,         // not a connection URI or keyword string libpq reads
    PasswordInAddress,  // the address holds a password: it belongs in ~/.pgpass
    Unreachable,        // no connection (no server, refused, timed out, login refused), or it was lost
    Refused,            // the server refused a statement: privileges, or its record rules
    NotOurs,            // no history schema on this database, or another program's
    NewerSchema,        // made by a newer version of this program
    OlderSchema,        // made by an older version: `server init` brings it up to date
    NoRecord,           // show: no such record
    StationOfOtherLogin,  // the station is bound to another login: "station ID belongs to login NAME"
    Busy,               // another push of this station is running: its lock was not had in time
    Conflict,           // the server refused records of the push (each in its refusals); the others went on
    HistoryFile,        // the local history file failed; detail is its message
    Failed,             // anything else the server said
};

struct ServerError {
    ServerFault kind = ServerFault::None;
    std::string detail;  // what the server or libpq said; never a password
    explicit operator bool() const { return kind != ServerFault::None; }
};

// Why the server refused one record of a push. A refused record never stops the records
// after it: they go on, each checked on its own.
enum class RefusalKind {
    Conflict,      // the server holds this record (station, id in the file) with other content
    Fork,          // its chain does not follow the station's chain on the server: another file's
    Gap,           // its chain skips records the server was never sent
    HashMismatch,  // its content does not give the hash it came with
};
struct RecordRefusal {
    std::int64_t id = 0;  // the record's id in the history file
    RefusalKind kind = RefusalKind::Conflict;
    std::string reason;   // for a person: what differs, as the server found it
    bool operator==(const RecordRefusal&) const = default;
};

// One line for a person: "the history server qa-server/bh35q cannot be reached: ...".
std::string ServerMessage(const ServerError& error, const std::string& address);

// The server named on the command line wins, then BH35Q_SERVER; empty: none.
std::string ServerAddress(const std::optional<std::string>& given, const EnvLookup& env = SystemEnv);
// The address as messages show it: host, port and database ("qa-server:5432/bh35q").
std::string ServerShownName(const std::string& address);
// BadAddress or PasswordInAddress; none for an address libpq reads that holds no password.
ServerError CheckServerAddress(const std::string& address);

// The schema this program makes on the server (bh35q.about.version).
constexpr int ServerSchemaVersion = 1;
// The role a bench's login is granted: it may insert records and read them, nothing more.
constexpr const char* ServerStationRole = "bh35q_station";
// How long a connection may take when the address sets no connect_timeout.
constexpr std::chrono::seconds ServerConnectTimeout{10};

class HistoryServer {
public:
    struct Connected;
    // Connects and checks that the database holds this program's history in this version.
    static Connected connect(const std::string& address);
    // Makes the schema, or brings an older one up to date, in one transaction, and the
    // station role with its privileges. Run by the site's administrator (the schema's owner).
    static ServerError init(const std::string& address, int& versionBefore);
    ~HistoryServer();
    HistoryServer(const HistoryServer&) = delete;
    HistoryServer& operator=(const HistoryServer&) = delete;

    // The server's own id, made by `server init`: what a file notes it has pushed to.
    const std::string& site() const { return site_; }

    // Sends one batch in one transaction: the records the server lacks, and what the open ones
    // gained. `pushed` counts the records it took, `already` those it had in this state,
    // `refused` those it would not take (the rest of the batch is taken all the same).
    // StationOfOtherLogin (nothing taken) when another login pushes this station.
    ServerError push(const std::string& station, const std::string& host, const HistoryPushBatch& batch,
                     std::int64_t& pushed, std::int64_t& already, std::vector<RecordRefusal>& refused);

    // As HistoryStore::list, over every station's records, newest first; `station` (an id or
    // a host name) filters on the bench. Each record carries its station.
    ServerError list(const HistoryFilter& filter, const std::string& station, std::vector<HistoryRecord>& records,
                     std::int64_t* matching = nullptr);
    // A record by its id on the server: NoRecord when there is none.
    ServerError record(std::int64_t id, HistoryRecord& record);

private:
    explicit HistoryServer(pg_conn* connection) : conn_(connection) {}
    ServerError read(const std::string& where, const std::vector<std::string>& params, const std::string& limit,
                     std::vector<HistoryRecord>& records);
    pg_conn* conn_;
    std::string site_;
};

struct HistoryServer::Connected {
    std::unique_ptr<HistoryServer> server;
    ServerError error;
};
