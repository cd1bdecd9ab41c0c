/*
 * Encodes a record as one fixed JSON text and hashes it, and builds such records from JSON rows.
 * ChainedRecordsOf parses a push batch, groups writes and files under their record's id and passes
 * each row to ChainedRecordOf, which checks every declared column before the record can be hashed.
 * Reading and encoding both follow the column tables, so a change to a covered column there
 * changes the hashes.
 */
#include "core/history/record_hash.h"

#include "core/files/utf8_text.h"
#include "core/history/sha256.h"
#include "core/history/stored_record.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>

using Json = nlohmann::json;

namespace {

// Null and an empty text encode differently, so a record must be hashed with the same one its row
// holds. The text is made valid UTF-8 first because dump() throws on ill-formed bytes.
Json textJson(const std::optional<std::string>& text) { return text ? Json(ValidUtf8(*text)) : Json(nullptr); }
Json integerJson(const std::optional<std::int64_t>& n) { return n ? Json(*n) : Json(nullptr); }

// The value of a column from the maps, as JSON; null when the maps lack it.
Json valueJson(const StoredValues& values, const StoredColumn& column)
{
    if (column.kind == StoredKind::Integer) {
        const auto it = values.integers.find(column.name);
        return it == values.integers.end() ? Json(nullptr) : integerJson(it->second);
    }
    const auto it = values.texts.find(column.name);
    return it == values.texts.end() ? Json(nullptr) : textJson(it->second);
}

// A part with no seq, or a null one, counts as 0 and so sorts before those numbered from 1.
std::int64_t seqOf(const StoredValues& part)
{
    const auto it = part.integers.find("seq");
    return it == part.integers.end() ? 0 : it->second.value_or(0);
}

// The parts as the encoding lists them: by seq, each an object of the columns it covers.
Json partsJson(std::vector<StoredValues> parts, std::span<const StoredColumn> columns)
{
    // The parts are the function's own copy, so the caller's record keeps its order. Sorting makes
    // rows given as seq 2, 1 encode the same as 1, 2; equal numbers keep the order they came in.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const StoredValues& a, const StoredValues& b) { return seqOf(a) < seqOf(b); });
    Json list = Json::array();
    for (const StoredValues& part : parts) {
        Json object = Json::object();
        // Columns without a hash key are stored but not covered by the hash.
        for (const StoredColumn& c : columns)
            if (c.hashKey)
                object[c.hashKey] = valueJson(part, c);
        list.push_back(std::move(object));
    }
    return list;
}

bool named(const StoredColumn& column, std::string_view name) { return name == column.name; }

// One value of a row, checked against its column: present, and null or of its kind.
StoredRowError take(const Json& row, const StoredColumn& column, StoredValues& values)
{
    const auto it = row.find(column.name);
    // An absent column is refused rather than read as null; otherwise the record would be hashed
    // as if the store had said null.
    if (it == row.end())
        return {StoredRowFault::MissingColumn, column.name};
    if (column.kind == StoredKind::Integer) {
        // A number with a fraction part, even 3.0, is not an integer to the JSON library and is
        // refused.
        if (!it->is_null() && !it->is_number_integer())
            return {StoredRowFault::WrongKind, column.name};
        values.integers[column.name] = it->is_null() ? std::nullopt : std::optional(it->get<std::int64_t>());
    } else {
        if (!it->is_null() && !it->is_string())
            return {StoredRowFault::WrongKind, column.name};
        values.texts[column.name] = it->is_null() ? std::nullopt : std::optional(it->get<std::string>());
    }
    return {};
}

StoredRowError partsOf(const std::vector<Json>& rows, std::span<const StoredColumn> columns,
                       std::vector<StoredValues>& parts)
{
    parts.clear();
    for (const Json& row : rows) {
        if (!row.is_object())
            return {StoredRowFault::NotAnObject, {}};
        StoredValues part;
        for (const StoredColumn& c : columns)
            if (StoredRowError e = take(row, c, part))
                return e;
        // Checked like the other columns, then dropped: the part now sits inside its record, whose
        // localId says the same.
        part.integers.erase(PartRecordColumn);
        parts.push_back(std::move(part));
    }
    // Sorted here as well, so that two records compare equal whatever order their rows came in.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const StoredValues& a, const StoredValues& b) { return seqOf(a) < seqOf(b); });
    return {};
}

}  // namespace

bool ChainedRecord::closed() const
{
    // A missing and a null result both mean open. The place and hash are not consulted, which lets
    // CheckChains find a closed record that lacks them.
    const auto it = values.texts.find("result");
    return it != values.texts.end() && it->second.has_value();
}

std::string RecordCanonicalText(const ChainedRecord& r)
{
    Json j = Json::object();
    for (const StoredColumn& c : RecordTableColumns) {
        if (!c.hashKey)
            continue;
        // These three live in fields of their own and not in `values`, where looking them up would
        // encode them as null.
        if (named(c, "id"))
            j[c.hashKey] = r.localId;
        else if (named(c, "chain_seq"))
            j[c.hashKey] = integerJson(r.chainSeq);
        else if (named(c, "chain_prev"))
            j[c.hashKey] = textJson(r.chainPrev);
        else
            j[c.hashKey] = valueJson(r.values, c);
    }
    // The station and the format number are not taken from the row's columns. With them in the
    // text, equal rows of two stations hash differently, and so would the same row under another
    // format.
    j["station"] = ValidUtf8(r.station);
    j["format"] = RecordHashFormat;
    j["writes"] = partsJson(r.writes, WriteTableColumns);
    j["files"] = partsJson(r.files, FileTableColumns);
    // nlohmann::json keeps an object's keys sorted by their bytes, and writes them with no
    // white space, numbers as integers and texts escaped as RFC 8785 has it.
    return j.dump();
}

std::string RecordHash(const ChainedRecord& record) { return Sha256Hex(RecordCanonicalText(record)); }

std::string ShortRecordHash(const std::string& hash)
{
    if (hash.empty())
        return {};
    // A text shorter than 16 characters is kept whole, and the mark is added all the same.
    return hash.substr(0, 16) + "\xE2\x80\xA6";
}

std::string StoredRowMessage(const StoredRowError& error, const char* table)
{
    const std::string of = std::string(" a row of ") + table;
    switch (error.kind) {
    case StoredRowFault::None: return {};
    case StoredRowFault::NotAnObject: return "not an object:" + of;
    case StoredRowFault::MissingColumn: return "column " + error.column + " is missing from" + of;
    case StoredRowFault::WrongKind: return "column " + error.column + " holds a value of another kind in" + of;
    case StoredRowFault::NoRecord: return "no record " + error.column + " for" + of;
    }
    return {};
}

StoredRowError ChainedRecordOf(const std::string& station, const Json& row, const std::vector<Json>& writes,
                               const std::vector<Json>& files, ChainedRecord& out)
{
    // Emptied first, so nothing of an earlier record remains; after an error `out` may be partly
    // filled and is not to be used.
    out = {};
    out.station = station;
    if (!row.is_object())
        return {StoredRowFault::NotAnObject, {}};
    StoredValues values;
    for (const StoredColumn& c : RecordTableColumns)
        if (StoredRowError e = take(row, c, values))
            return e;
    const std::optional<std::int64_t> id = values.integers["id"];
    // take lets null through for any column, but a record cannot do without its id.
    if (!id)
        return {StoredRowFault::WrongKind, "id"};
    out.localId = *id;
    out.chainSeq = values.integers["chain_seq"];
    out.chainPrev = values.texts["chain_prev"];
    out.hash = values.texts["hash"];
    // Moved into the fields above, these columns are erased so that each value is held in one
    // place only.
    for (const char* column : {"id", "chain_seq"})
        values.integers.erase(column);
    for (const char* column : {"chain_prev", "hash"})
        values.texts.erase(column);
    out.values = std::move(values);
    if (StoredRowError e = partsOf(writes, WriteTableColumns, out.writes))
        return e;
    return partsOf(files, FileTableColumns, out.files);
}

StoredRowError ChainedRecordsOf(const std::string& station, const HistoryPushBatch& batch,
                                std::vector<ChainedRecord>& records)
{
    records.clear();
    // Parsing without exceptions gives a discarded value for bad text, which is no array and so is
    // refused by the check below.
    const Json rows = Json::parse(batch.records, nullptr, false), writes = Json::parse(batch.writes, nullptr, false),
               files = Json::parse(batch.files, nullptr, false);
    if (!rows.is_array() || !writes.is_array() || !files.is_array())
        return {StoredRowFault::NotAnObject, {}};
    // Each record's parts, by its id.
    std::unordered_map<std::int64_t, std::pair<std::vector<Json>, std::vector<Json>>> parts;
    // Every usable id is entered before the parts are grouped, even for a record with none, so
    // that a write or file whose record is not in the batch is recognised. Rows without a usable
    // id are passed over here and refused by ChainedRecordOf.
    for (const Json& row : rows)
        if (row.is_object() && row.contains("id") && row["id"].is_number_integer())
            parts[row["id"].get<std::int64_t>()];
    const auto group = [&parts](const Json& list, bool isWrite) -> StoredRowError {
        for (const Json& row : list) {
            if (!row.is_object())
                return {StoredRowFault::NotAnObject, {}};
            const auto it = row.find(PartRecordColumn);
            if (it == row.end())
                return {StoredRowFault::MissingColumn, PartRecordColumn};
            if (!it->is_number_integer())
                return {StoredRowFault::WrongKind, PartRecordColumn};
            const auto owner = parts.find(it->get<std::int64_t>());
            if (owner == parts.end())
                return {StoredRowFault::NoRecord, std::to_string(it->get<std::int64_t>())};
            (isWrite ? owner->second.first : owner->second.second).push_back(row);
        }
        return {};
    };
    if (StoredRowError e = group(writes, true))
        return e;
    if (StoredRowError e = group(files, false))
        return e;
    for (const Json& row : rows) {
        ChainedRecord record;
        const auto it = row.is_object() && row.contains("id") && row["id"].is_number_integer()
                            ? parts.find(row["id"].get<std::int64_t>())
                            : parts.end();
        // One shared empty list, so that the choice below yields a reference and the parts are not
        // copied.
        static const std::vector<Json> none;
        if (StoredRowError e = ChainedRecordOf(station, row, it == parts.end() ? none : it->second.first,
                                               it == parts.end() ? none : it->second.second, record))
            return e;
        // Records before a faulty row are already in the list when an error is returned, so it is
        // complete only on success.
        records.push_back(std::move(record));
    }
    return {};
}
