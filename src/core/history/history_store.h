#pragma once
// The commissioning history: one SQLite file holding a record of every connection that wrote
// to a unit. A record is made in steps (begun with the as-found state before the first write,
// one transaction for each write, closed with the as-left state) and is never changed after
// it is closed. Many processes and threads may write to one file at once.

#include "core/unit/config_words.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct ChainedRecord;  // core/history/record_hash.h

// What kept the history from being read or written. The file is named at the edge
// (HistoryMessage); `detail` holds what SQLite or the system said.
enum class HistoryFault {
    None,
    CannotWrite,   // the folder cannot be made, or the folder or file is read-only
    DiskFull,      // the disk (or the file system's quota) is full
    NotADatabase,  // the file is not a history, or is damaged; it is left as it is
    Locked,        // another program held the file past the busy timeout
    NewerSchema,   // written by a newer version of this program
    NoHistory,     // reading a history that does not exist yet
    RecordClosed,  // a closed record was to be changed
    Failed,        // anything else SQLite reports
};

struct HistoryError {
    HistoryFault kind = HistoryFault::None;
    std::string detail;
    explicit operator bool() const { return kind != HistoryFault::None; }
};

// One line for a person, naming the file: "cannot write the history /x/history.sqlite: ...".
std::string HistoryMessage(const HistoryError& error, const std::filesystem::path& file);

// --- Where the history lives.
// A lookup of an environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string SystemEnv(const char* name);

// The file named on the command line wins, then BH35Q_HISTORY, then the system's place for
// a user's data: $XDG_DATA_HOME/bh35q/history.sqlite (~/.local/share when unset or not
// absolute) on Linux, %LOCALAPPDATA%\BH35_Q\history.sqlite on Windows. Empty when none of
// these is known (no home folder).
std::filesystem::path HistoryLocation(const std::string& explicitFile = {},
                                      const EnvLookup& env = SystemEnv);

// --- What a record holds. Settings are named and valued as in configuration files.
enum class HistoryResult { Open, Done, Failed, ReadBackDiffers };
enum class HistoryOutcome { Written, Failed, ReadBackDiffers };
const char* HistoryResultName(HistoryResult result);  // "open", "done", "failed", "read-back-differs"
const char* HistoryOutcomeName(HistoryOutcome outcome);   // "written", "failed", "read-back-differs"

// Who wrote, with what, to which unit. Empty texts and unset numbers are stored as null.
struct HistoryContext {
    std::string tool;     // "window", "cli"
    std::string command;  // "apply", "set", ...
    std::string version;  // of this program
    std::string operatorName, host;
    std::string port;     // as typed
    std::string usb, location;  // the adapter's identity and place, where the system knows them
    std::optional<int> unitType;
    std::string firmware;  // "1.101/120521"
    std::string channel2;  // the channel-2 kind, as the unit reports it
    std::optional<int> temperature;  // degrees Celsius
    std::string file, fileSha256;    // the file applied
    std::string tag;                 // loop tag or plant name
    bool operator==(const HistoryContext&) const = default;
};

// One write to the unit once its outcome is known. Values are the words' numbers
// (enumerated words by their value); unset where not known.
struct HistoryWrite {
    const TParam* param = nullptr;
    std::optional<std::int32_t> from, to, readBack;
    HistoryOutcome outcome = HistoryOutcome::Written;
    bool operator==(const HistoryWrite&) const = default;
};

// A file applied to the unit during a record, and the SHA-256 of the bytes that were parsed.
struct HistoryFile {
    std::string name, sha256;
    bool operator==(const HistoryFile&) const = default;
};

// What a newer version of this program wrote and this one cannot read: a key it does not
// know, a choice it does not know, an outcome it does not know. Kept as the file holds it, so
// that a listing shows it rather than dropping it.
struct HistoryOtherValue {
    std::string key, value;  // the value as stored: a name, or a number's digits
    bool operator==(const HistoryOtherValue&) const = default;
};
struct HistoryOtherWrite {
    int seq = 0;  // its place among all the record's writes, from 1
    std::string key, from, to, outcome, readBack;
    bool operator==(const HistoryOtherWrite&) const = default;
};

struct HistoryRecord {
    std::int64_t id = 0;
    std::string station;  // the bench's id, for a record read from a history server; else empty
    std::string started, ended;  // UTC ISO 8601 to the millisecond; `ended` empty while open
    // When the history server received it, by the server's clock (as `started`); empty for a
    // record read from the file.
    std::string received;
    HistoryContext context;
    PartialConfig asFound, asLeft;  // the words known; asLeft empty while open
    std::vector<HistoryWrite> writes;
    std::vector<HistoryFile> files;  // every file applied during the record, in order
    HistoryResult result = HistoryResult::Open;
    std::string error;
    // What this version cannot read (written by a newer one); empty from this version.
    std::vector<HistoryOtherValue> asFoundOther, asLeftOther;
    std::vector<HistoryOtherWrite> otherWrites;
    // Its place in its station's chain, the hash of the record before it there, and its own
    // hash (docs/record-hash.md): set when it is closed; none while open or where not kept.
    std::optional<std::int64_t> chainSeq;
    std::string chainPrev, hash;
    bool hasOther() const { return !asFoundOther.empty() || !asLeftOther.empty() || !otherWrites.empty(); }
};

// Which records a listing gives, newest first. Empty texts and unset values filter nothing.
struct HistoryFilter {
    std::string since;  // UTC date "YYYY-MM-DD" (or a longer ISO 8601 moment): started at or after
    std::string port;   // exact
    std::string tag;    // exact
    bool failedOnly = false;  // records not done: failed, read back different, or left open
    // A part, in any case (Czech letters included), of the tag, port, firmware, started, a
    // file's name, operator, host, tool and command, or a written key: the window's filter,
    // run over the whole file.
    std::string text;
    std::optional<int> limit;
    bool withWrites = true;   // load each record's writes as well
};

// A record as a push sends it to a history server: the state it is sent in (how many writes
// and files, its tag, whether closed), which the file notes once the server committed it.
struct HistoryPushedState {
    std::int64_t id = 0;
    std::int64_t writes = 0, files = 0;
    std::string tag;
    bool closed = false;
    bool operator==(const HistoryPushedState&) const = default;
};
struct HistoryPushBatch {
    std::vector<HistoryPushedState> states;  // in the order sent
    // Where the next batch starts, to be passed as pushBatch's `afterId`: past the last record
    // looked at (a position, not an id: 0 starts a push). The same as given: nothing more.
    std::int64_t lastId = 0;
    // JSON arrays of the rows as the file stores them, each row an object with every column
    // declared for its table (stored_record.h), in the order of `states`: the closed records
    // in the order of their station's chain, then the open ones by id.
    std::string records, writes, files;
};

// The schema this program writes (PRAGMA user_version).
constexpr int HistorySchemaVersion = 5;
// The first version whose closed records are chained (chain_seq, chain_prev, hash) and that
// keeps the records each server refused.
constexpr int HistoryChainVersion = 5;
// The mark of a history file (PRAGMA application_id), "BH35" in ASCII; written on making and
// on bringing it up to date. A file marked otherwise is not a history and is never changed.
constexpr std::int32_t HistoryApplicationId = 0x42483335;
// How long a writer waits for another one holding the file.
constexpr std::chrono::milliseconds HistoryBusyTimeout{5000};

// One connection to the file; its functions may be called from any thread (they take turns).
class HistoryStore {
public:
    struct Options {
        std::chrono::milliseconds busyTimeout = HistoryBusyTimeout;
        bool create = true;  // make the folder and the file when missing; else NoHistory
        // A reader: opens the file for reading only; never makes it, brings it up to date
        // or sets its journal (an older schema is read as it is); NoHistory when missing.
        // It reads every record committed, those still in the write-ahead log included, also
        // in a folder it may not write to (it then reads a copy, made in the folder for
        // temporary files and removed on closing).
        bool readOnly = false;
        // Called with each statement's SQL as it is prepared: for diagnostics and tests.
        std::function<void(const std::string& sql)> onStatement;
        // Called after a record was closed, on the closing thread: a history server's push.
        std::function<void(std::int64_t id)> onClosed;
    };
    struct Opened;
    // Opens the file, making its folder and the file when missing, and brings an older
    // schema up to date in one transaction. A file that is not a history is never changed.
    static Opened open(const std::filesystem::path& file, Options options);
    static Opened open(const std::filesystem::path& file);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // The steps of a record. begin() makes it with the as-found state and gives its id.
    // `started` (HistoryTimestamp) when the record was begun earlier than written; else now.
    HistoryError begin(const HistoryContext& context, const PartialConfig& asFound, std::int64_t& id,
                       const std::string& started = {});
    HistoryError append(std::int64_t id, const HistoryWrite& write);
    // close() chains the record (its place, the link to the record before it, its hash) in
    // the same transaction; `hash`, when given, gets the record's hash.
    HistoryError close(std::int64_t id, const PartialConfig& asLeft, HistoryResult result,
                       const std::string& error = {}, std::string* hash = nullptr);
    // The tag of a record still open: the window's technician may name the unit after the
    // first write. RecordClosed for a closed record.
    HistoryError setTag(std::int64_t id, const std::string& tag);

    // The records the filter gives, newest first; `matching` (when given) is set to the
    // number of all the records the filter matches, before the limit.
    HistoryError list(const HistoryFilter& filter, std::vector<HistoryRecord>& records,
                      std::int64_t* matching = nullptr);
    // Adds a file applied during an open record. RecordClosed for a closed record.
    HistoryError addFile(std::int64_t id, const HistoryFile& file);
    // NoHistory when there is no record with this id.
    HistoryError record(std::int64_t id, HistoryRecord& record);

    // This file's station: an id (a UUID) made with the file and kept in it, which a history
    // server knows its records by. Empty in a file older than the station.
    HistoryError station(std::string& id);
    // Every record of the file by id, open ones included, as its hash covers it (its values as
    // stored, its writes and files, its station) with its hash as stored: to check the chain.
    // Empty for a file older than the chain (HistoryChainVersion).
    HistoryError chainedRecords(std::vector<ChainedRecord>& records);

    // --- What a history server (`site`, the server's own id) has of this file.
    // The next records after `afterId` (0, then the last batch's lastId) that the site lacks in
    // their present state: never sent, or sent while open and changed since; not those the
    // site refused. At most `max`, read in one snapshot: first the closed records in the order
    // of their chain, so that a batch holds no closed record whose place before it is neither
    // on the site already, nor earlier in this batch or an earlier one of this push (nor
    // refused by the site: the site then judges the record after it); then the open records
    // by id.
    HistoryError pushBatch(const std::string& site, std::int64_t afterId, int max, HistoryPushBatch& batch);
    // Notes that the site holds these records in these states: after the server committed them.
    HistoryError markPushed(const std::string& site, const std::vector<HistoryPushedState>& states);
    // How many records the site lacks in their present state, not counting those it refused
    // (`refusedCount`, when given). No site: the server this file was pushed to most (every
    // record, when never pushed).
    HistoryError unpushed(const std::string& site, std::int64_t& count, std::int64_t* refusedCount = nullptr);
    // Sets a record aside for a site that refused it, with the site's reason: no push sends
    // it there again. NoHistory when there is no such record.
    HistoryError markRefused(const std::string& site, std::int64_t id, const std::string& reason);
    // The records the site refused, by id, with its reasons.
    HistoryError refused(const std::string& site, std::vector<std::pair<std::int64_t, std::string>>& list);

    // The schema's version of the file as read (older for a reader of an older file).
    std::int64_t schemaVersion() const { return version_; }

private:
    struct Selection;
    HistoryStore(std::filesystem::path file, sqlite3* db) : file_(std::move(file)), db_(db) {}
    HistoryError insertFile(std::int64_t id, const HistoryFile& file);
    HistoryError read(const Selection& selection, std::vector<HistoryRecord>& records, bool details);
    std::filesystem::path file_;
    // A reader of a history in a folder it cannot write to reads a copy made here, removed
    // on closing; empty otherwise.
    std::filesystem::path copyFolder_;
    sqlite3* db_;
    std::int64_t version_ = HistorySchemaVersion;
    std::function<void(const std::string& sql)> onStatement_;
    std::function<void(std::int64_t id)> onClosed_;
    std::mutex mutex_;
};

struct HistoryStore::Opened {
    std::unique_ptr<HistoryStore> store;  // set when opened
    HistoryError error;
};

// The schema's steps: the SQL that takes a file of version i to version i + 1.
std::span<const char* const> HistoryMigrations();

// Now as the history writes it: "2026-12-17T01:02:03.456Z".
std::string HistoryTimestamp(std::chrono::system_clock::time_point when);
