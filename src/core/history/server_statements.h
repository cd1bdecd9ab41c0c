#pragma once
// The history server's statements, shared by its parts: the connection's bounds
// (server_connection.h), and here what the schema (server_schema.cpp), the push
// (history_server_push.cpp) and the reading (history_server_read.cpp) run through it. Used
// inside src/core/history only.

#include "core/history/history_server.h"
#include "core/history/server_connection.h"

#include <memory>
#include <string>
#include <vector>

namespace server_sql {

using Result = ServerResult;

// Runs a statement with text parameters, within the connection's bounds; `rows` gets its
// result. Without parameters, a script of several statements (the schema's steps) runs as one.
inline ServerError run(ServerConnection& conn, const std::string& sql, const std::vector<std::string>& params,
                       std::unique_ptr<Result>* rows = nullptr)
{
    return conn.exec(sql, params, rows);
}
inline ServerError run(ServerConnection& conn, const std::string& sql) { return conn.exec(sql); }

// A transaction on the server, rolled back unless committed.
class ServerTransaction {
public:
    explicit ServerTransaction(ServerConnection& conn, const char* begin = "BEGIN") : conn_(conn)
    {
        error_ = run(conn, begin);
    }
    ~ServerTransaction()
    {
        if (!error_ && !committed_ && conn_.usable())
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
    ServerConnection& conn_;
    ServerError error_;
    bool committed_ = false;
};

// The schema's version on this database: 0 when there is no history schema. NotOurs for a
// schema named so that is not this program's. `site`: the server's id, when wanted.
ServerError schemaVersion(ServerConnection& conn, int& version, std::string* site = nullptr);
// A schema newer than this program knows.
ServerError newer(int version);

}  // namespace server_sql
