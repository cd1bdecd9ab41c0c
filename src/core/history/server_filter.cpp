#include "core/history/server_filter.h"

#include "core/history/history_search.h"
#include "core/history/server_statements.h"
#include "core/unit/config_words.h"

#include <cctype>

namespace {

// A text for LIKE: its own % _ and \ as themselves.
std::string likeEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string ServerConditions::param(std::string value)
{
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
}

void ServerConditions::add(const std::string& condition)
{
    where += (where.empty() ? " WHERE " : " AND ") + condition;
}

void ServerConditions::after(const std::string& received, std::int64_t serverId)
{
    // The index's own order, so that a page costs the same wherever it is.
    const std::string r = param(received);
    add("(r.received, r.id) < (" + r + "::timestamptz, " + param(std::to_string(serverId)) + "::bigint)");
}

ServerError ServerConditionsOf(ServerConnection& conn, const ServerRecordFilter& f, ServerConditions& c)
{
    c = {};
    if (!f.tag.empty())
        c.add("r.tag = " + c.param(f.tag));
    if (!f.port.empty())
        c.add("r.port = " + c.param(f.port));
    if (!f.station.empty()) {
        // A station's id (read through the records' key), or a host's name in any case.
        if (const std::string id = lowered(f.station); IsStationId(id))
            c.add("r.station = " + c.param(id) + "::uuid");
        else
            c.add("lower(r.host) = lower(" + c.param(f.station) + ")");
    }
    if (f.result == "open")
        c.add("r.result IS NULL");
    else if (f.result == "not-done")
        c.add("r.result IS DISTINCT FROM 'done'");
    else if (!f.result.empty())
        c.add("r.result = " + c.param(f.result));
    if (!f.from.empty())
        c.add("r.started >= " + c.param(f.from));
    if (!f.to.empty())
        c.add("r.started < to_char(" + c.param(f.to) + "::date + 1, 'YYYY-MM-DD')");

    // Folded as the file folds: HistoryFoldCase here, the same table in the stored texts.
    const std::string text = HistoryFoldCase(f.text);
    if (text.empty())
        return {};
    const std::string pattern = "%" + likeEscaped(text) + "%";
    // The records whose own texts hold it, through the trigrams of their folded texts. Then,
    // each in a way that keeps that index in use: the records with a file whose name holds
    // it (found first, through the files' index: as a list of ids the statement reads each
    // record's id in, by the records' index or a hash of the list); and, when the text is
    // part of a setting's key, those that wrote that setting.
    std::unique_ptr<ServerResult> rows;
    if (ServerError e = conn.exec("SELECT DISTINCT m.id FROM bh35q.files f JOIN bh35q.records m ON m.station = "
                                  "f.station AND m.local_id = f.local_id WHERE f.search LIKE $1 AND m.search NOT "
                                  "LIKE $1 ORDER BY 1",
                                  {pattern}, &rows))
        return e;
    std::string ids;
    for (int i = 0; i < rows->rows(); ++i)
        ids += (ids.empty() ? "" : ",") + rows->text(i, 0);
    std::string keys;
    for (const TParam& word : ParamMap())
        if (HistoryFoldCase(word.key).find(text) != std::string::npos)
            keys += (keys.empty() ? "" : ",") + std::string(word.key);
    std::string found = "r.search LIKE " + c.param(pattern);
    if (!ids.empty())
        found += " OR r.id = ANY (" + c.param("{" + ids + "}") + "::bigint[])";
    if (!keys.empty())
        found += " OR EXISTS (SELECT FROM bh35q.writes w WHERE w.station = r.station AND w.local_id = r.local_id "
                 "AND w.key = ANY (" + c.param("{" + keys + "}") + "::text[]))";
    c.add("(" + found + ")");
    return {};
}

bool IsStationId(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::string server_sql::recordSearchSql()
{
    // Each column folded on its own: the fold's test for non-ASCII letters reads one text.
    std::string sql;
    for (const char* column : HistorySearchedColumns)
        sql += (sql.empty() ? "" : " || chr(31) || ") + std::string("coalesce(") + foldSql(column) + ", '')";
    return sql;
}

std::string server_sql::fileSearchSql() { return foldSql("name"); }
