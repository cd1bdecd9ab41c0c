#pragma once
// What the web view reads of the history server, with a reader's own connection: the list
// of records newest received first, a page at a time by key; one record with its hash and
// chain as the server computes them; a tag's records over time; and the list again in
// batches for an export. The database behind it is a real PostgreSQL (server_reader.h);
// the request handler sees only this interface.

#include "core/history/history_server.h"
#include "core/history/server_filter.h"  // IsStationId
#include "core/history/server_record_check.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A record as the server holds it. `record.id` is its number in its station's history file
// and `record.station` its station: the two that name it for good. Its chain's place and
// hash are the record's (HistoryRecord::chainSeq, hash).
struct ReaderRecord {
    HistoryRecord record;
    std::int64_t serverId = 0;  // the server's own number, which orders records received at once
    std::string received;       // when the server took it: "2026-12-17T08:31:02.123456Z"
};

// Whether the record says what it said when it was closed, as the server finds it: its hash
// computed again from the content the server holds, and its links to the records before and
// after it in its station's chain (core/history/server_record_check.h).
enum class ChainState {
    NotChained,  // an open record, or one the server keeps no hash of
    Verified,
    Broken,      // `faults` says what does not match
};

struct RecordDetail {
    ReaderRecord listed;
    ChainState chain = ChainState::NotChained;
    std::vector<std::pair<RecordChainFault, std::int64_t>> faults;  // each with the place it concerns
};

// Which records a list gives. Empty texts filter nothing.
struct RecordFilter {
    std::string text;     // a part, in any case, as HistoryFilter::text
    std::string tag;      // exact
    std::string port;     // exact
    std::string station;  // a station's id, or a host's name in any case
    std::string result;   // "done", "failed", "read-back-differs", "open", or "not-done"
    std::string from, to;  // "YYYY-MM-DD": started on the bench on or after `from`, on or before `to`
    bool operator==(const RecordFilter&) const = default;
};

// The place of a list's page: the records after this one, newest received first.
struct ListKey {
    std::string received;
    std::int64_t serverId = 0;
};

struct RecordList {
    std::vector<ReaderRecord> records;
    std::int64_t matching = 0;    // all the records the filter gives, counted in the same snapshot
    std::optional<ListKey> next;  // the last record's key when more follow
};

// An export's records in batches, newest received first, all read in one snapshot.
class RecordCursor {
public:
    virtual ~RecordCursor() = default;
    // The next batch; empty at the end.
    virtual ServerError next(std::vector<ReaderRecord>& batch) = 0;
};

class HistoryReader {
public:
    virtual ~HistoryReader() = default;
    virtual ServerError list(const RecordFilter& filter, const std::optional<ListKey>& after, int limit,
                             RecordList& list) = 0;
    // NoRecord when there is none. `station` is a UUID (IsStationId).
    virtual ServerError record(const std::string& station, std::int64_t localId, RecordDetail& detail) = 0;
    // The tag's newest `limit` records, oldest first, and how many it has in all.
    virtual ServerError tagHistory(const std::string& tag, int limit, std::vector<ReaderRecord>& records,
                                   std::int64_t& matching) = 0;
    virtual ServerError exportRecords(const RecordFilter& filter, std::unique_ptr<RecordCursor>& cursor) = 0;
    // The connection was lost: nothing more can be read through it.
    virtual bool lost() const = 0;
};

enum class SignInFault {
    None,
    WrongLogin,   // the server took the password and refused it (or has no such login)
    NotAReader,   // signed in, but the login may not read the history
    Unreachable,  // no server, or it would not talk to us (TLS, pg_hba.conf)
    Failed,       // the history is not there, or anything else; detail says what
};
struct SignInError {
    SignInFault kind = SignInFault::None;
    std::string detail;  // never a password
    explicit operator bool() const { return kind != SignInFault::None; }
};

// Signs a reader in: a connection as that login with that password.
class HistoryReaderSource {
public:
    virtual ~HistoryReaderSource() = default;
    virtual SignInError connect(const std::string& login, const std::string& password,
                                std::unique_ptr<HistoryReader>& reader) = 0;
};
