#pragma once
// The history server's statements over libpq, shared by its parts: the connection
// (history_server.cpp), the schema (server_schema.cpp), the push (history_server_push.cpp)
// and the reading (history_server_read.cpp). Used inside src/core/history only.

#include "core/history/history_server.h"
#include "core/history/server_connection.h"

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server_sql {

// A statement's result, cleared on leaving.
using Result = ServerResult;

// libpq's message on one line: it breaks its lines with a newline and a tab.
std::string trimmed(const std::string& text);

// A failed statement's fault: its SQLSTATE says whose it is.
ServerError faultOf(pg_conn* conn, const PGresult* result);

// Runs a statement with text parameters; `rows` gets its result when it succeeded. Without
// parameters, a script of several statements (the schema's steps) runs as one. It goes
// through the ServerConnection that opened `conn`, within its bounds and cancellable.
ServerError run(pg_conn* conn, const std::string& sql, const std::vector<std::string>& params,
                std::unique_ptr<Result>* rows = nullptr);
inline ServerError run(pg_conn* conn, const std::string& sql) { return run(conn, sql, {}); }

// A transaction on the server, rolled back unless committed.
class ServerTransaction {
public:
    explicit ServerTransaction(pg_conn* conn, const char* begin = "BEGIN") : conn_(conn) { error_ = run(conn, begin); }
    ~ServerTransaction()
    {
        // Not on a connection cut off or cancelled: the server rolls back as the session ends.
        const ServerConnection* connection = ServerConnection::of(conn_);
        if (!error_ && !committed_ && connection && connection->usable())
            run(conn_, "ROLLBACK");
    }
    ServerTransaction(const ServerTransaction&) = delete;
    ServerTransaction& operator=(const ServerTransaction&) = delete;
    const ServerError& begun() const { return error_; }
    ServerError commit()
    {
        ServerError e = run(conn_, "COMMIT");
        committed_ = !e;
        return e;
    }

private:
    pg_conn* conn_;
    ServerError error_;
    bool committed_ = false;
};

// The schema's version on this database: 0 when there is no history schema. NotOurs for a
// schema named so that is not this program's. `site`: the server's id, when wanted.
ServerError schemaVersion(pg_conn* conn, int& version, std::string* site = nullptr);
// A schema newer than this program knows.
ServerError newer(int version);

}  // namespace server_sql
