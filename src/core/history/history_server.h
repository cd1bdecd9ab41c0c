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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class ServerConnection;

enum class ServerFault {
    None,
    BadAddress,         // not a connection URI or keyword string libpq reads
    PasswordInAddress,  // the address holds a password: it belongs in ~/.pgpass
    Unreachable,        // no connection (no server, refused, timed out, login refused), or it was lost
    NoTls,              // the server offers no TLS, and the address asks for it (as by default)
    NoCertificateAuthority,  // no site's authority to check the server's certificate against
    Untrusted,          // the server's certificate fails the check: another authority, another name
    TimedOut,           // a statement outlived its bound: a lock held by another session, a server too slow
    Cancelled,          // cancelled by this program (it is ending, or a newer question replaced it)
    Refused,            // the server refused a statement: privileges, or its record rules
    NotOurs,            // no history schema on this database, or another program's
    NewerSchema,        // made by a newer version of this program
    OlderSchema,        // made by an older version: `server init` brings it up to date
    NoRecord,           // show: no such record
    StationOfOtherLogin,  // the station is bound to another login: "station ID belongs to login NAME"
    Busy,               // another push of this station is running: its lock was not had in time
    Conflict,           // the server refused records of the push (each in its refusals); the others went on
    HistoryFile,        // the local history file failed; detail is its message
    Internal,           // this program failed while pushing (out of memory, a record it cannot encode)
    Failed,             // anything else the server said
};

struct ServerError {
    ServerFault kind = ServerFault::None;
    std::string detail;  // what the server or libpq said; never a password
    explicit operator bool() const { return kind != ServerFault::None; }
};

// Why the server refused one record of a push. A refused record never stops the records
// after it: they go on, each checked on its own.
enum class RecordRefusalKind {
    Conflict,      // the server holds this record (station, id in the file) with other content
    Fork,          // its chain does not follow the station's chain on the server: another file's
    Gap,           // its chain skips records the server was never sent
    HashMismatch,  // its content does not give the hash it came with
};
struct RecordRefusal {
    std::int64_t id = 0;  // the record's id in the history file
    RecordRefusalKind kind = RecordRefusalKind::Conflict;
    std::string reason;   // for a person: what differs, as the server found it
    bool operator==(const RecordRefusal&) const = default;
};

// One line for a person: "the history server qa-server/bh35q cannot be reached: ...".
std::string ServerMessage(const ServerError& error, const std::string& address);

// The server named on the command line wins, then BH35Q_SERVER; empty: none.
std::string ServerAddress(const std::optional<std::string>& given, const EnvLookup& env = SystemEnv);
// The address as messages show it: host, port and database ("qa-server:5432/bh35q").
std::string ServerShownName(const std::string& address);
// BadAddress or PasswordInAddress (a login's password or a client key's, sslpassword; the
// detail names which); none for an address libpq reads that holds no password.
ServerError CheckServerAddress(const std::string& address);

// The schema this program makes on the server (bh35q.about.version).
constexpr int ServerSchemaVersion = 2;
// The roles `server init` makes, named from the database's name with these ends, so that a
// login made for one database of a cluster reaches no other ("bh35q" gives bh35q_bench and
// bh35q_reader). A bench's login is granted the first: it pushes its own stations and reads
// the history. The second reads records, writes, files and chains' heads, and nothing more.
constexpr const char* ServerBenchRoleSuffix = "_bench";
constexpr const char* ServerReaderRoleSuffix = "_reader";
// The longest database name whose roles' names PostgreSQL keeps whole (63 bytes).
constexpr int ServerLongestDatabaseName = 56;
// How long a push waits for another push of the same station to end before it says Busy.
constexpr std::chrono::seconds ServerPushLockTimeout{5};
// Records read from the server at a time, by a listing of all its records.
constexpr int ServerListPage = 500;
// Places of a station's chain `verify` checks in one statement.
constexpr std::int64_t ServerVerifyPage = 2000;
// How long a statement of `server init` may run (making an index over a large history), on
// the server and waited for: far longer than a bench's statement, and bounded all the same.
constexpr std::chrono::minutes ServerInitStatementTimeout{30};

// What `server init` did, for its administrator.
struct ServerInitReport {
    int versionBefore = 0;
    std::string benchRole, readerRole;  // as SQL writes them (quoted where they need it)
    int stationsBound = 0;              // from version 1: stations bound to the logins that pushed them
    std::vector<std::string> granted;   // from version 1: the logins that had pushed, granted benchRole
    // To a history made before: what this init added for the listings' filters (the search's
    // folded texts, the indexes), each for a person.
    std::vector<std::string> added;
    bool searchIndexed = false;    // the search has its index (the extension pg_trgm)
    std::string searchIndexFault;  // why not, when it has none
};

// A place in a station's chain that is broken on the server, or where a history file's record
// differs from the server's.
struct ServerChainBreak {
    std::string station;
    std::optional<std::int64_t> localId;  // the record's id in its file; none where all are gone
    std::optional<std::int64_t> chainSeq;
    std::string what;  // for a person
};
// A history file's closed record as its chain has it: what `compare` checks the server's against.
struct ChainLink {
    std::int64_t id = 0;
    std::int64_t seq = 0;
    std::string prev, hash;
};

class HistoryServer {
public:
    struct Connected;
    // Connects and checks that the database holds this program's history in this version.
    // `connection`, when given, is the one to use: its holder may cancel() it from another
    // thread, connecting or later.
    static Connected connect(const std::string& address, std::shared_ptr<ServerConnection> connection = {});
    // Makes the schema, or brings an older one up to date, in one transaction, with the
    // functions and the roles of the database and their privileges. Run by the site's
    // administrator (the database's owner, with CREATEROLE).
    static ServerError init(const std::string& address, ServerInitReport& report);
    ~HistoryServer();
    HistoryServer(const HistoryServer&) = delete;
    HistoryServer& operator=(const HistoryServer&) = delete;

    // The server's own id, made by `server init`: what a file notes it has pushed to.
    const std::string& site() const { return site_; }

    // Sends one batch in one transaction: the records the server lacks, and what the open ones
    // gained. `pushed` counts the records it took, `already` those it had in this state,
    // `refused` those it would not take (the rest of the batch is taken all the same).
    // StationOfOtherLogin (nothing taken) when another login pushes this station; Busy when
    // another push of it runs past ServerPushLockTimeout.
    ServerError push(const std::string& station, const std::string& host, const HistoryPushBatch& batch,
                     std::int64_t& pushed, std::int64_t& already, std::vector<RecordRefusal>& refused);

    // As HistoryStore::list, over every station's records, newest received first; `station`
    // (an id or a host name) filters on the bench. Each record carries its station and the
    // time the server received it.
    ServerError list(const HistoryFilter& filter, const std::string& station, std::vector<HistoryRecord>& records,
                     std::int64_t* matching = nullptr);
    // The same handed to `each` as they are read, ServerListPage at a time, never all at once
    // (the filter's limit, if any, is kept); `each` returns false to stop.
    ServerError visit(const HistoryFilter& filter, const std::string& station,
                      const std::function<bool(HistoryRecord&)>& each);
    // A record by its id on the server: NoRecord when there is none.
    ServerError record(std::int64_t id, HistoryRecord& record);

    // Checks the stations' chains on the server (all, or the one `station` names: an id or a
    // host name), each record's hash recomputed from its content there: each broken place to
    // `found`. `checked` counts the chained records looked at.
    ServerError verify(const std::string& station, const std::function<void(const ServerChainBreak&)>& found,
                       std::int64_t& checked);
    // A history file's records of `station` against the server's: each that the server holds
    // closed and that differs from the file's to `found`.
    ServerError compare(const std::string& station, const std::vector<ChainLink>& links,
                        const std::function<void(const ServerChainBreak&)>& found);

    // An administrator's: binds a station (its id, or the host name of one station) to another
    // login, kept with who and when. `stationId` gets its id and `fromLogin` the login it had.
    ServerError moveStation(const std::string& station, const std::string& login, std::string& stationId,
                            std::string& fromLogin);

private:
    explicit HistoryServer(std::shared_ptr<ServerConnection> connection);
    // The records a query gives, in the listing's order; `lastPlace` gets the last one's
    // place in that order as the server writes it (where the next page starts).
    ServerError read(const std::string& where, const std::vector<std::string>& params, const std::string& limit,
                     std::vector<HistoryRecord>& records, std::string* lastPlace = nullptr);
    ServerError stationIds(const std::string& station, std::vector<std::string>& ids);
    std::shared_ptr<ServerConnection> connection_;
    ServerConnection& conn_;
    std::string site_;
};

// The schema's steps: the SQL that takes a server of version i to version i + 1.
std::span<const char* const> ServerMigrations();
// What each `server init` makes anew: the functions, the roles and their privileges.
std::string ServerDefinitionsSql();

struct HistoryServer::Connected {
    std::unique_ptr<HistoryServer> server;
    ServerError error;
};
