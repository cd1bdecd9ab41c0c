#include "core/history/history_server.h"

#include "core/history/server_statements.h"

#include <cstring>

using namespace server_sql;

namespace {

// The address's options as libpq reads them; none when it cannot.
struct ConnOptions {
    PQconninfoOption* options = nullptr;
    std::string error;
    explicit ConnOptions(const std::string& address)
    {
        char* message = nullptr;
        options = PQconninfoParse(address.c_str(), &message);
        if (message) {
            error = trimmed(message);
            PQfreemem(message);
        }
    }
    ~ConnOptions() { PQconninfoFree(options); }
    std::string value(const char* keyword) const
    {
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, keyword) == 0 && o->val)
                return o->val;
        return {};
    }
};

}  // namespace

namespace server_sql {

pg_conn* open(const std::string& address, ServerError& error)
{
    if ((error = CheckServerAddress(address)))
        return nullptr;
    const std::string timeout = std::to_string(ServerConnectTimeout.count());
    // Given first, so that the address's own values win.
    const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "bh35q", address.c_str(), nullptr};
    pg_conn* conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(conn) != CONNECTION_OK) {
        error = {ServerFault::Unreachable, trimmed(PQerrorMessage(conn))};
        PQfinish(conn);
        return nullptr;
    }
    // Only what this program's statements print; a notice must not reach standard error.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    return conn;
}

// The schema's version on this database: 0 when there is no history schema. NotOurs for a
// schema named so that is not this program's.
ServerError schemaVersion(pg_conn* conn, int& version, std::string* site)
{
    version = 0;
    std::unique_ptr<Result> rows;
    // The history's own table at once; only when it is missing, whether its schema is there.
    // Inside a transaction (server init), a missing table must not end the transaction.
    const bool inTransaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
    if (inTransaction)
        if (ServerError e = run(conn, "SAVEPOINT history_look"))
            return e;
    ServerError e = run(conn, "SELECT version, site::text FROM bh35q.about", {}, &rows);
    if (e.kind == ServerFault::NotOurs) {
        if (inTransaction)
            if ((e = run(conn, "ROLLBACK TO SAVEPOINT history_look")))
                return e;
        if ((e = run(conn, "SELECT EXISTS (SELECT FROM pg_namespace WHERE nspname = 'bh35q')", {}, &rows)))
            return e;
        return rows->text(0, 0) == "t" ? ServerError{ServerFault::NotOurs, "its schema bh35q is another program's"}
                                       : ServerError{};
    }
    if (e)
        return e;
    if (rows->rows() != 1)
        return {ServerFault::NotOurs, "its schema bh35q is another program's"};
    version = int(rows->integer(0, 0).value_or(0));
    if (site)
        *site = rows->text(0, 1);
    return {};
}

ServerError newer(int version)
{
    return {ServerFault::NewerSchema, "its schema is version " + std::to_string(version) + "; this version knows up to " +
                                          std::to_string(ServerSchemaVersion)};
}
}  // namespace server_sql

ServerError CheckServerAddress(const std::string& address)
{
    const ConnOptions parsed(address);
    if (!parsed.options) {
        // libpq's message may quote the address; an address with a password in it is never shown.
        const bool secret = address.find('@') != std::string::npos || address.find("password") != std::string::npos;
        return {ServerFault::BadAddress, secret ? std::string() : parsed.error};
    }
    if (!parsed.value("password").empty())
        return {ServerFault::PasswordInAddress, {}};
    return {};
}

std::string ServerShownName(const std::string& address)
{
    const ConnOptions parsed(address);
    if (!parsed.options)
        return "(an address that cannot be read)";
    std::string host = parsed.value("host");
    if (host.empty())
        host = parsed.value("hostaddr");
    if (host.empty())
        host = "localhost";
    const std::string port = parsed.value("port"), db = parsed.value("dbname");
    return host + (port.empty() ? "" : ":" + port) + (db.empty() ? "" : "/" + db);
}

HistoryServer::~HistoryServer() { PQfinish(conn_); }

HistoryServer::Connected HistoryServer::connect(const std::string& address)
{
    Connected c;
    pg_conn* conn = open(address, c.error);
    if (!conn)
        return c;
    std::unique_ptr<HistoryServer> server(new HistoryServer(conn));
    int version = 0;
    if ((c.error = schemaVersion(conn, version, &server->site_)))
        return c;
    if (version == 0)
        c.error = {ServerFault::NotOurs, {}};
    else if (version > ServerSchemaVersion)
        c.error = newer(version);
    else if (version < ServerSchemaVersion)
        c.error = {ServerFault::OlderSchema, "its schema is version " + std::to_string(version)};
    else
        c.server = std::move(server);
    return c;
}
