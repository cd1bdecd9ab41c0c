#include "core/history/server_statements.h"

namespace server_sql {

std::string trimmed(const std::string& text)
{
    std::string line;
    for (char c : text) {
        const bool space = c == '\n' || c == '\t' || c == '\r' || c == ' ';
        if (!space)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// The codes the history's own functions raise (server_schema.cpp).
struct OwnCode {
    const char* code;
    ServerFault kind;
};
constexpr OwnCode OwnCodes[] = {
    {"BH001", ServerFault::Refused},              // a guard of the record's rule
    {"BH002", ServerFault::StationOfOtherLogin},  // "station ... belongs to login ..."
    {"BH003", ServerFault::Busy},                 // another push of the station holds it
    {"BH004", ServerFault::Refused},              // a role or login that cannot be the history's
    {"BH005", ServerFault::NoRecord},             // no such station
};

ServerError faultOf(pg_conn* conn, const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    std::string detail = trimmed(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result)
                                                                         : PQerrorMessage(conn));
    if (const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr)
        detail = primary;
    // The session's own bounds (server_connection.h): a statement too long, a lock held too
    // long by another session, a transaction left idle.
    if (code == "57014" || code == "55P03" || code == "25P03")
        return {ServerFault::TimedOut, detail};
    if (PQstatus(conn) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P"))
        return {ServerFault::Unreachable, detail};
    for (const OwnCode& own : OwnCodes)
        if (code == own.code)
            return {own.kind, detail};
    if (code == "42501" || code.starts_with("23") || code.starts_with("28"))
        return {ServerFault::Refused, detail};
    if (code == "42P01" || code == "3F000")
        return {ServerFault::NotOurs, detail};
    return {ServerFault::Failed, detail};
}

ServerError run(pg_conn* conn, const std::string& sql, const std::vector<std::string>& params,
                std::unique_ptr<Result>* rows)
{
    ServerConnection* connection = ServerConnection::of(conn);
    if (!connection)
        return {ServerFault::Failed, "a connection this program did not open"};
    return connection->exec(sql, params, rows);
}

}  // namespace server_sql
