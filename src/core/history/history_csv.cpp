#include "core/history/history_csv.h"

#include "core/history/history_json.h"

const char* const HistoryCsvHeader =
    "id,started,ended,tool,command,operator,host,version,port,usb,location,type,"
    "firmware,channel2,temperature,tag,file,file_sha256,result,error,writes,changes\n";

std::string HistoryCsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"')
            quoted += '"';
        quoted += ch;
    }
    return quoted + "\"";
}

std::string HistoryChangesText(const HistoryRecord& r)
{
    std::string text;
    for (const HistoryWrite& w : r.writes)
        if (w.param && w.outcome == HistoryOutcome::Written)
            text += (text.empty() ? "" : " ") + std::string(w.param->key) + "=" + HistoryValueText(*w.param, w.to);
    return text;
}

std::string HistoryCsvLine(const HistoryRecord& r)
{
    const HistoryContext& c = r.context;
    const std::string fields[] = {std::to_string(r.id), r.started, r.ended, c.tool, c.command, c.operatorName,
                                  c.host, c.version, c.port, c.usb, c.location,
                                  c.unitType ? std::to_string(*c.unitType) : "", c.firmware, c.channel2,
                                  c.temperature ? std::to_string(*c.temperature) : "", c.tag, c.file, c.fileSha256,
                                  HistoryResultName(r.result), r.error, std::to_string(r.writes.size()),
                                  HistoryChangesText(r)};
    std::string line;
    for (const std::string& f : fields) {
        if (&f != fields)
            line += ',';
        line += HistoryCsvField(f);
    }
    return line + "\n";
}

std::string HistoryCsv(const std::vector<HistoryRecord>& records)
{
    std::string csv = HistoryCsvHeader;
    for (const HistoryRecord& r : records)
        csv += HistoryCsvLine(r);
    return csv;
}
