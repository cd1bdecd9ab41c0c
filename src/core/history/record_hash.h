#pragma once
// A closed record's hash and its place in its station's chain (docs/record-hash.md): the
// canonical encoding of a record from its values as a history stores them, and its SHA-256.
// The history file computes them when it closes a record; the history server computes them
// again from what a push sent it.

#include "core/history/history_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The version of the canonical encoding, its "format".
constexpr int RecordHashFormat = 1;

// The values of a stored row by column name, as the store holds them: texts, integers, nulls.
struct StoredValues {
    std::map<std::string, std::optional<std::string>> texts;
    std::map<std::string, std::optional<std::int64_t>> integers;
    bool operator==(const StoredValues&) const = default;
};

// A record as its hash covers it: its station, its id in its file, its place in the chain,
// the record's other columns (RecordTableColumns) and its writes and files by `seq`
// (WriteTableColumns, FileTableColumns). A column missing from the maps is encoded as null;
// the functions below that make one from a store's rows fill in every column or refuse.
struct ChainedRecord {
    std::string station;  // the station's id, a UUID in lowercase
    std::int64_t localId = 0;
    std::optional<std::int64_t> chainSeq;  // none while open
    std::optional<std::string> chainPrev;  // none for the station's first record
    StoredValues values;                   // the record's row but for id and the chain
    std::vector<StoredValues> writes, files;
    std::optional<std::string> hash;  // as stored with the record; not covered by its encoding
    bool closed() const;
    bool operator==(const ChainedRecord&) const = default;
};

// The record's canonical encoding: one line of JSON (RFC 8785) with its keys sorted. A text
// that is not UTF-8 (only a file written before texts were made UTF-8 holds one) is encoded
// with each ill-formed part as U+FFFD, as a push sends it.
std::string RecordCanonicalText(const ChainedRecord& record);
// The SHA-256 of the canonical encoding, 64 lowercase hex digits.
std::string RecordHash(const ChainedRecord& record);
// A hash as a person reads it beside a record: its first 16 hex digits and "…"; empty for none.
std::string ShortRecordHash(const std::string& hash);

// --- Records from a store's rows: objects by column name, as HistoryStore::pushBatch sends
// them and a store's rows read into JSON.
enum class StoredRowFault {
    None,
    NotAnObject,    // a row that is no JSON object
    MissingColumn,  // a declared column the row lacks
    WrongKind,      // a value that is neither null nor of its column's kind
    NoRecord,       // a part of a record the rows do not hold
};
struct StoredRowError {
    StoredRowFault kind = StoredRowFault::None;
    std::string column;  // the column, or the record's id
    explicit operator bool() const { return kind != StoredRowFault::None; }
};
// "column chain_seq is missing from a row of records", for a person.
std::string StoredRowMessage(const StoredRowError& error, const char* table);

// A record from its row of `records` and the rows of its writes and files (any order).
StoredRowError ChainedRecordOf(const std::string& station, const nlohmann::json& record,
                               const std::vector<nlohmann::json>& writes, const std::vector<nlohmann::json>& files,
                               ChainedRecord& out);
// Every record of a push batch, in the batch's order, with its writes and files.
StoredRowError ChainedRecordsOf(const std::string& station, const HistoryPushBatch& batch,
                                std::vector<ChainedRecord>& records);
