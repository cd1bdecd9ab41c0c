#pragma once
// The filters of the history server's listings as SQL, written once for both of its readers:
// bh35q-cli's and the window's (HistoryServer::list and visit) and bh35q-web's
// (core/web/server_reader.cpp). Each condition is on the records as `r`, in the form the
// server's indexes answer (server_schema.cpp): a tag by (tag, received), a text by the
// trigrams of the records' and files' folded texts, so that a filtered list and its count
// read the records that match rather than all of them.

#include "core/history/history_server.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which records a listing gives. Empty texts filter nothing.
struct ServerRecordFilter {
    // A part, in any case (the letters HistoryFoldCase folds), of the texts the search reads
    // (HistorySearchedColumns), of a file's name, or of a setting's key this program writes.
    std::string text;
    std::string tag;      // exact
    std::string port;     // exact
    std::string station;  // a station's id (in any case), or a host's name in any case
    std::string result;   // "open" (not closed), "not-done" (anything but done), or a result exactly
    std::string from;     // started on the bench at or after: "YYYY-MM-DD" or a longer ISO 8601 moment
    std::string to;       // "YYYY-MM-DD": started on the bench on or before that day
};

// A filter's conditions and their values, for one statement. More may be added (a page's
// key) before the statement is sent.
struct ServerConditions {
    std::vector<std::string> params;  // $1, $2, ... in order
    std::string where;                // " WHERE ... AND ..." or empty

    // A value as the statement's next parameter: "$n".
    std::string param(std::string value);
    void add(const std::string& condition);
    // The records after a page's last one in the listing's order (ServerListingOrder).
    void after(const std::string& received, std::int64_t serverId);
};

// The conditions of `filter`. A text's files are looked up first, on `conn` and in the
// caller's snapshot: a statement reads the records they belong to by their ids.
ServerError ServerConditionsOf(ServerConnection& conn, const ServerRecordFilter& filter, ServerConditions& conditions);

// Every listing's order: newest received first, the server's own id among those received at
// once. The index of the records' times received (and the tag's) is in this order.
inline constexpr const char* ServerListingOrder = " ORDER BY r.received DESC, r.id DESC";

// Whether `text` is a station's id as the server writes it: a UUID in lowercase hex.
bool IsStationId(std::string_view text);

namespace server_sql {
// The stored columns the search reads, each its table's texts folded (HistoryFoldCase's
// table): the records' HistorySearchedColumns joined as the history file joins them, and a
// file's name. Made by `server init`, with a trigram index each where pg_trgm can be had.
std::string recordSearchSql();
std::string fileSearchSql();
}  // namespace server_sql
