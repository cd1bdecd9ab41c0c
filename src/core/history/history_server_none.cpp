// A build without the history server's client (libpq): every use of the server says so.
#include "core/history/history_server.h"
#include "core/history/server_connection.h"

namespace {
// Its kind is not None, so it tests true as an error: a caller's `if (ServerError e = ...)` takes
// its failure path for each call that returns it.
const ServerError NoClient{ServerFault::Failed, "this build of the program has no history server client"};
}

ServerError CheckServerAddress(const std::string&) { return NoClient; }
std::string ServerShownName(const std::string&) { return "(no client in this build)"; }
ServerTransport ServerTransportOf(const std::string&) { return ServerTransport::Verified; }
std::string ServerTransportWarning(const std::string&) { return {}; }
std::string ServerSslModeOf(const std::string&) { return "verify-full"; }

// Complete before the constructor and destructor below are defined, as an owning smart pointer to
// it would need.
struct ServerConnection::Wake {};
ServerConnection::ServerConnection() = default;
ServerConnection::~ServerConnection() = default;
ServerError ServerConnection::open(const std::string&) { return NoClient; }
// The result pointer is left unset, so a caller must test the error before reading rows.
ServerError ServerConnection::exec(const std::string&, const std::vector<std::string>&, std::unique_ptr<ServerResult>*)
{
    return NoClient;
}
ServerError ServerConnection::allowStatementsOf(std::chrono::seconds) { return NoClient; }
bool ServerConnection::inTransaction() const { return false; }
bool ServerConnection::usable() const { return false; }
// Only sets the flag: no statement runs here that it could interrupt.
void ServerConnection::cancel() { cancelled_.store(true); }

// `conn_` refers into what `connection_` holds, so the pointer must not be null and `connection_`
// must stay declared first.
HistoryServer::HistoryServer(std::shared_ptr<ServerConnection> connection)
    : connection_(std::move(connection)), conn_(*connection_)
{
}
HistoryServer::~HistoryServer() = default;
HistoryServer::Connected HistoryServer::connect(const std::string&, std::shared_ptr<ServerConnection>)
{
    // No server comes with the error, and a connection passed in is left unopened.
    return {nullptr, NoClient};
}
ServerError HistoryServer::init(const std::string&, ServerInitReport& report)
{
    report = {};
    return NoClient;
}
ServerError HistoryServer::push(const std::string&, const std::string&, const HistoryPushBatch&, std::int64_t& pushed,
                                std::int64_t& already, std::vector<RecordRefusal>& refused)
{
    // The counts and refusals are reset, so nothing from an earlier batch is read as this one's.
    // Even an empty batch fails here.
    pushed = already = 0;
    refused.clear();
    return NoClient;
}
ServerError HistoryServer::list(const HistoryFilter&, const std::string&, std::vector<HistoryRecord>& records,
                                std::int64_t*)
{
    // Earlier records are dropped, but the count of matches is not written.
    records.clear();
    return NoClient;
}
ServerError HistoryServer::visit(const HistoryFilter&, const std::string&, const std::function<bool(HistoryRecord&)>&)
{
    return NoClient;
}
ServerError HistoryServer::record(std::int64_t, HistoryRecord&) { return NoClient; }
ServerError HistoryServer::verify(const std::string&, const std::function<void(const ServerChainBreak&)>&,
                                  std::int64_t& checked)
{
    // This zero comes with an error: no chain was looked at, and `found` is not called.
    checked = 0;
    return NoClient;
}
ServerError HistoryServer::compare(const std::string&, const std::vector<ChainLink>&,
                                   const std::function<void(const ServerChainBreak&)>&)
{
    // Fails even for an empty list of links.
    return NoClient;
}
ServerError HistoryServer::moveStation(const std::string&, const std::string&, std::string&, std::string&)
{
    return NoClient;
}
