// The push: one batch of a history file's records, in one statement on the server, through
// the function that is a station's only way in (bh35q.push, server_schema.cpp).
#include "core/history/history_server.h"

#include "core/history/server_statements.h"

using namespace server_sql;

namespace {

// The server's words for a refusal's kind (bh35q.refusals.kind).
struct RefusalName {
    const char* name;
    RecordRefusalKind kind;
};
constexpr RefusalName RefusalNames[] = {{"conflict", RecordRefusalKind::Conflict},
                                        {"fork", RecordRefusalKind::Fork},
                                        {"gap", RecordRefusalKind::Gap},
                                        {"hash", RecordRefusalKind::HashMismatch}};

RecordRefusalKind refusalOf(const std::string& name)
{
    for (const RefusalName& r : RefusalNames)
        if (name == r.name)
            return r.kind;
    return RecordRefusalKind::Conflict;
}

}  // namespace

ServerError HistoryServer::push(const std::string& station, const std::string& host, const HistoryPushBatch& batch,
                                std::int64_t& pushed, std::int64_t& already, std::vector<RecordRefusal>& refused)
{
    pushed = already = 0;
    refused.clear();
    if (batch.states.empty())
        return {};
    // One statement: its own transaction, committed when it returns.
    std::unique_ptr<Result> rows;
    if (ServerError e = run(conn_,
                            "SELECT record_id, outcome, refusal, reason "
                            "FROM bh35q.push($1::uuid, $2, $3::json, $4::json, $5::json)",
                            {station, host, batch.records, batch.writes, batch.files}, &rows))
        return e;
    for (int i = 0; i < rows->rows(); ++i) {
        const std::string outcome = rows->text(i, 1);
        if (outcome == "pushed")
            ++pushed;
        else if (outcome == "already")
            ++already;
        else
            refused.push_back({rows->integer(i, 0).value_or(0), refusalOf(rows->text(i, 2)), rows->text(i, 3)});
    }
    return {};
}
