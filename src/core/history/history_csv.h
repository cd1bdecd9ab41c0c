#pragma once
// Records as CSV (RFC 4180: a field holding a comma, a quote or a line break is quoted, a
// quote doubled), one line each after a header. `bh35q-cli history --csv` and the window's
// export give the same columns:
// id, started, ended, tool, command, operator, host, version, port, usb, location, type,
// firmware, channel2, temperature, tag, file, file_sha256, result, error, writes, changes.

#include "core/history/history_store.h"

#include <string>
#include <vector>

// The header line, ending in "\n".
extern const char* const HistoryCsvHeader;

// One field, quoted when it needs to be.
std::string HistoryCsvField(const std::string& text);
// What the writes left, the values confirmed in the order written: "ai1.range=4-20mA ao.end=5000".
std::string HistoryChangesText(const HistoryRecord& record);
// One record's line, ending in "\n".
std::string HistoryCsvLine(const HistoryRecord& record);
// The header and a line for each record.
std::string HistoryCsv(const std::vector<HistoryRecord>& records);
