#pragma once
// Records as a table for spreadsheets (CsvTable: UTF-8 with a byte-order mark, CRLF, RFC 4180
// quoting, a field a spreadsheet would run as a formula written as text), one row each after
// a header. `bh35q-cli history --csv` (with commas, for scripts) and the window's export (with
// the system's list separator) give the same columns:
// id, started, ended, tool, command, operator, host, version, port, usb, location, type,
// firmware, channel2, temperature, tag, file, file_sha256, result, error, writes, changes,
// files.

#include "core/files/csv_table.h"
#include "core/history/history_store.h"

#include <string>
#include <vector>

// The header row, and the same as a line ending in CRLF (without the byte-order mark).
// `withStation`: records read from a history server, with two more columns (below).
CsvRow HistoryCsvHeaderRow(bool withStation = false);
extern const char* const HistoryCsvHeader;

// What the writes left, the values confirmed in the order written: "ai1.range=4-20mA ao.end=5000".
// A write this version cannot read (from a newer version) is given as stored.
std::string HistoryChangesText(const HistoryRecord& record);
// The files applied during the record: "pump3.json <sha256>; pump4.json <sha256>".
std::string HistoryFilesText(const HistoryRecord& record);
// One record's row.
CsvRow HistoryCsvRow(const HistoryRecord& record, bool withStation = false);
// The whole table: the header and a row for each record. Records read from a history server
// get two more columns after the others: `station`, and `received` (when the server received it).
// Fields are separated by `separator`.
std::string HistoryCsv(const std::vector<HistoryRecord>& records, bool withStation = false,
                       char separator = CsvComma);
