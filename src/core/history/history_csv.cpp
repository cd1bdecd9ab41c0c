/*
 * Lays history records out as spreadsheet rows and leaves separators and quoting to the CSV table
 * code. The header and the record rows are built by separate functions that must list their
 * columns in the same order, since nothing checks one against the other. Writes and files, of
 * which a record may have several, are each folded into one text column.
 */
#include "core/history/history_csv.h"

#include "core/history/history_json.h"

CsvRow HistoryCsvHeaderRow(bool withStation)
{
    if (withStation) {
        // The call without the flag gives the common columns; the two extra ones go at the end, so
        // earlier positions stay the same.
        CsvRow row = HistoryCsvHeaderRow();
        row.insert(row.end(), {"station", "received"});
        return row;
    }
    return {"id",   "started", "ended",       "tool",    "command",  "operator", "host",   "version",
            "port", "usb",     "location",    "type",    "firmware", "channel2", "temperature", "tag",
            "file", "file_sha256", "result",  "error",   "writes",   "changes",  "files"};
}

// The same columns as the row above, spelled out by hand: a change to one needs the same change
// here.
const char* const HistoryCsvHeader =
    "id,started,ended,tool,command,operator,host,version,port,usb,location,type,"
    "firmware,channel2,temperature,tag,file,file_sha256,result,error,writes,changes,files\r\n";

std::string HistoryChangesText(const HistoryRecord& r)
{
    std::string text;
    const auto add = [&text](const std::string& key, const std::string& value) {
        text += (text.empty() ? "" : " ") + key + "=" + value;
    };
    // Only writes whose outcome is written appear, in order. A key written twice appears twice,
    // the later value last.
    for (const HistoryWriteEntry& entry : HistoryWritesInOrder(r)) {
        if (entry.known && entry.known->param && entry.known->outcome == HistoryOutcome::Written)
            add(entry.known->param->key, HistoryValueText(*entry.known->param, entry.known->to));
        else if (entry.other && entry.other->outcome == "written")
            add(entry.other->key, entry.other->to);
    }
    return text;
}

std::string HistoryFilesText(const HistoryRecord& r)
{
    std::string text;
    for (const HistoryFile& f : r.files)
        text += (text.empty() ? "" : "; ") + f.name + (f.sha256.empty() ? "" : " " + f.sha256);
    return text;
}

CsvRow HistoryCsvRow(const HistoryRecord& r, bool withStation)
{
    if (withStation) {
        CsvRow row = HistoryCsvRow(r);
        row.insert(row.end(), {r.station, r.received});
        return row;
    }
    const HistoryContext& c = r.context;
    // The writes column counts every stored write, while changes lists only those that took
    // effect: with three writes, one of them not written, it shows 3 beside two entries.
    return {std::to_string(r.id), r.started, r.ended, c.tool, c.command, c.operatorName,
            c.host, c.version, c.port, c.usb, c.location,
            c.unitType ? std::to_string(*c.unitType) : "", c.firmware, c.channel2,
            c.temperature ? std::to_string(*c.temperature) : "", c.tag, c.file, c.fileSha256,
            HistoryResultName(r.result), r.error, std::to_string(r.writes.size() + r.otherWrites.size()),
            HistoryChangesText(r), HistoryFilesText(r)};
}

std::string HistoryCsv(const std::vector<HistoryRecord>& records, bool withStation, char separator)
{
    std::vector<CsvRow> rows{HistoryCsvHeaderRow(withStation)};
    for (const HistoryRecord& r : records)
        rows.push_back(HistoryCsvRow(r, withStation));
    return CsvTable(rows, separator);
}
