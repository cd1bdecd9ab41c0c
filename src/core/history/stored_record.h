#pragma once
// A record's texts as a history stores them, in the history file and on the history server
// alike: the states as JSON objects of named values, writes and results by name. Read into a
// HistoryRecord here, whichever store they came from; what this version cannot read (a newer
// version's key or choice) is kept as stored.

#include "core/history/history_store.h"

#include <string>
#include <vector>

// A state as stored: {"IN1_RANGE":"0-20mA","FILTER":4,...} in reading order.
std::string StoredStateText(const PartialConfig& state);
// The words this version reads, in the order of ParamMap(); the rest into `other`.
PartialConfig StoredStateOf(const std::string& text, std::vector<HistoryOtherValue>& other);
// "done", "failed", "read-back-differs"; anything else (null, a newer text) reads as open.
HistoryResult StoredResultOf(const std::string& text);

// The columns of a record, in this order, in the file's `records` and the server's alike.
extern const char* const StoredRecordColumns;
// A row of StoredRecordColumns as a store gives it.
class StoredRow {
public:
    virtual ~StoredRow() = default;
    virtual std::string text(int column) const = 0;  // empty for null
    virtual std::optional<std::int64_t> integer(int column) const = 0;
};
// The record a row holds, without its writes and files.
HistoryRecord StoredRecordOf(const StoredRow& row);

// A write as stored, into the record's writes, or into its other writes when this version
// cannot read all of it. `seq` is its place among the record's writes, from 1.
struct StoredWrite {
    int seq = 0;
    std::string key, from, to, outcome, readBack;
};
void AddStoredWrite(HistoryRecord& record, const StoredWrite& write);
