// The history server: connecting to it and checking that it holds this program's history in
// this version. The connection itself is server_connection.cpp's; the schema, the push and the
// reading are in files of their own (server_statements.h names them).
#include "core/history/history_server.h"

#include "core/history/server_connection.h"
#include "core/history/server_statements.h"

using namespace server_sql;

namespace server_sql {

ServerError schemaVersion(ServerConnection& conn, int& version, std::string* site)
{
    version = 0;
    std::unique_ptr<Result> rows;
    // The history's own table at once; only when it is missing, whether its schema is there.
    // Inside a transaction (server init), a missing table must not end the transaction.
    const bool inTransaction = conn.inTransaction();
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

HistoryServer::HistoryServer(std::shared_ptr<ServerConnection> connection)
    : connection_(std::move(connection)), conn_(*connection_)
{
}

HistoryServer::~HistoryServer() = default;

HistoryServer::Connected HistoryServer::connect(const std::string& address, std::shared_ptr<ServerConnection> connection)
{
    Connected c;
    if (!connection)
        connection = std::make_shared<ServerConnection>();
    if ((c.error = connection->open(address)))
        return c;
    std::unique_ptr<HistoryServer> server(new HistoryServer(std::move(connection)));
    int version = 0;
    if ((c.error = schemaVersion(server->conn_, version, &server->site_)))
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
