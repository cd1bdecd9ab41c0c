#pragma once
// A record's texts as a history stores them, in the history file and on the history server
// alike: the states as JSON objects of named values, writes and results by name. Read into a
// HistoryRecord here, whichever store they came from; what this version cannot read (a newer
// version's key or choice) is kept as stored.

#include "core/history/history_store.h"

#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A state as stored: {"IN1_RANGE":"0-20mA","FILTER":4,...} in reading order.
std::string StoredStateText(const PartialConfig& state);
// The words this version reads, in the order of ParamMap(); the rest into `other`.
PartialConfig StoredStateOf(const std::string& text, std::vector<HistoryOtherValue>& other);
// "done", "failed", "read-back-differs"; anything else (null, a newer text) reads as open.
HistoryResult StoredResultOf(const std::string& text);

// --- The columns of a record, declared once: the history file's schema (from version 5 on),
// its reading, the push's rows and the canonical encoding of a record's hash follow these
// tables, in the file and on the history server alike.
enum class StoredKind { Text, Integer };  // a value's kind, in SQL and in JSON; any may be null
struct StoredColumn {
    const char* name;     // as the file and the server name it, and a push's row keys it
    const char* sqlType;  // as the history file declares it
    StoredKind kind;
    const char* hashKey;  // its key in the canonical encoding (docs/record-hash.md); null: not covered
    bool chain = false;   // set when the record is closed: its place in its station's chain, its hash
    int since = 1;        // the file's schema version that added it
};

// The table `records`: a record's content, then its chain.
inline constexpr StoredColumn RecordTableColumns[] = {
    {"id", "INTEGER PRIMARY KEY", StoredKind::Integer, "local_id"},
    {"started", "TEXT NOT NULL", StoredKind::Text, "started"},
    {"ended", "TEXT", StoredKind::Text, "ended"},
    {"tool", "TEXT NOT NULL", StoredKind::Text, "tool"},
    {"command", "TEXT", StoredKind::Text, "command"},
    {"version", "TEXT", StoredKind::Text, "version"},
    {"operator", "TEXT", StoredKind::Text, "operator"},
    {"host", "TEXT", StoredKind::Text, "host"},
    {"port", "TEXT", StoredKind::Text, "port"},
    {"usb", "TEXT", StoredKind::Text, "usb"},
    {"location", "TEXT", StoredKind::Text, "location"},
    {"unit_type", "INTEGER", StoredKind::Integer, "unit_type"},
    {"firmware", "TEXT", StoredKind::Text, "firmware"},
    {"channel2", "TEXT", StoredKind::Text, "channel2"},
    {"temperature", "INTEGER", StoredKind::Integer, "temperature"},
    {"file", "TEXT", StoredKind::Text, "file"},
    {"file_sha256", "TEXT", StoredKind::Text, "file_sha256"},
    {"tag", "TEXT", StoredKind::Text, "tag"},
    {"as_found", "TEXT NOT NULL", StoredKind::Text, "as_found"},
    {"as_left", "TEXT", StoredKind::Text, "as_left"},
    {"result", "TEXT", StoredKind::Text, "result"},
    {"error", "TEXT", StoredKind::Text, "error"},
    {"chain_seq", "INTEGER", StoredKind::Integer, "chain_seq", true, 5},
    {"chain_prev", "TEXT", StoredKind::Text, "chain_prev", true, 5},
    {"hash", "TEXT", StoredKind::Text, nullptr, true, 5},
};
// The tables of a record's parts: its writes and its files, each part by its record and its
// place among them (`seq`, from 1).
inline constexpr StoredColumn WriteTableColumns[] = {
    {"record_id", "INTEGER NOT NULL REFERENCES records(id)", StoredKind::Integer, nullptr},
    {"seq", "INTEGER NOT NULL", StoredKind::Integer, "seq"},
    {"key", "TEXT NOT NULL", StoredKind::Text, "key"},
    {"from_value", "TEXT", StoredKind::Text, "from_value"},
    {"to_value", "TEXT", StoredKind::Text, "to_value"},
    {"outcome", "TEXT NOT NULL", StoredKind::Text, "outcome"},
    {"read_back", "TEXT", StoredKind::Text, "read_back"},
};
inline constexpr StoredColumn FileTableColumns[] = {
    {"record_id", "INTEGER NOT NULL REFERENCES records(id)", StoredKind::Integer, nullptr},
    {"seq", "INTEGER NOT NULL", StoredKind::Integer, "seq"},
    {"name", "TEXT NOT NULL", StoredKind::Text, "name"},
    {"sha256", "TEXT", StoredKind::Text, "sha256"},
};
// A part's column naming its record.
inline constexpr const char* PartRecordColumn = "record_id";

// The place of a column in RecordTableColumns, at compile time (no such column: no constant).
consteval int RecordColumnIndex(std::string_view name)
{
    for (int i = 0; i < int(std::size(RecordTableColumns)); ++i)
        if (name == RecordTableColumns[i].name)
            return i;
    throw "no such column";
}

// The names of a table's columns, ", " between them, for a SELECT.
std::string StoredColumnList(std::span<const StoredColumn> columns);
// The content columns of a record (not its chain), in this order, in the file's `records` and
// the server's alike; StoredChainColumns the chain's, which follow them in the file.
extern const char* const StoredRecordColumns;
extern const char* const StoredChainColumns;
// A row of StoredRecordColumns (and, after them, StoredChainColumns) as a store gives it.
class StoredRow {
public:
    virtual ~StoredRow() = default;
    virtual std::string text(int column) const = 0;  // empty for null
    virtual std::optional<std::int64_t> integer(int column) const = 0;
};
// The record a row holds, without its writes and files.
HistoryRecord StoredRecordOf(const StoredRow& row);
// The chain's columns of the row into the record, read where RecordTableColumns places them.
void ReadStoredChain(const StoredRow& row, HistoryRecord& record);

// A write as stored, into the record's writes, or into its other writes when this version
// cannot read all of it. `seq` is its place among the record's writes, from 1.
struct StoredWrite {
    int seq = 0;
    std::string key, from, to, outcome, readBack;
};
void AddStoredWrite(HistoryRecord& record, const StoredWrite& write);
