#pragma once
// The history server's connection: libpq's, with TLS by default and a bound on every wait.
//
// TLS: an address without sslmode is used as sslmode=verify-full: the server's certificate is
// checked against the site's certificate authority, found where libpq looks for it
// (~/.postgresql/root.crt, %APPDATA%\postgresql\root.crt on Windows, or sslrootcert= in the
// address), and against the server's name. A server without TLS is refused. A weaker sslmode
// written in the address is honoured; ServerTransportOf says what it gives up, for the
// program to warn. An address on a Unix socket (host=/path) stays on this computer and needs
// no TLS.
//
// Bounds: the connection is made within ServerConnectTimeout; TCP keepalives and a TCP user
// timeout end a link that went silent; on the server, a statement ends after
// ServerStatementTimeout and a wait for a lock after ServerLockTimeout. The program itself
// waits for an answer at most ServerStatementTimeout and ServerAnswerMargin, for a server
// that no longer answers at all (a stopped process on a live machine answers no statement
// timeout either). cancel() ends any wait at once, from any thread.

#include "core/history/history_server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;
struct pg_cancel;

// The bounds of a connection to the history server, each written once here.
constexpr std::chrono::seconds ServerConnectTimeout{10};      // to connect, log in and set up TLS
constexpr std::chrono::seconds ServerKeepaliveIdle{10};       // a quiet link is probed after this
constexpr std::chrono::seconds ServerKeepaliveInterval{5};    // between probes not answered
constexpr int ServerKeepaliveCount = 3;                       // probes not answered: the link is gone
constexpr std::chrono::seconds ServerTcpUserTimeout{25};      // data sent and not acknowledged
constexpr std::chrono::seconds ServerStatementTimeout{30};    // a statement on the server
constexpr std::chrono::seconds ServerLockTimeout{5};          // a statement's wait for a lock
constexpr std::chrono::seconds ServerIdleTransactionTimeout{60};  // a transaction whose client went quiet
constexpr std::chrono::seconds ServerAnswerMargin{5};         // past the statement's bound, for a server gone silent

// What the link to the server gives, as its address sets it.
enum class ServerTransport {
    Verified,      // TLS, the certificate checked against the site's authority and the server's name
    Socket,        // a Unix socket: the link never leaves this computer
    NotVerified,   // sslmode=require or verify-ca: encrypted, but the server may be another
    NotEncrypted,  // sslmode=disable, allow or prefer: the link may be plain
};
ServerTransport ServerTransportOf(const std::string& address);
// The sslmode the address is used with: its own, or verify-full.
std::string ServerSslModeOf(const std::string& address);
// One line for a person about a transport that gives something up; empty for Verified and Socket.
std::string ServerTransportWarning(const std::string& address);

// One statement's result, cleared on leaving.
class ServerResult {
public:
    explicit ServerResult(pg_result* result) : r_(result) {}
    ~ServerResult();
    ServerResult(const ServerResult&) = delete;
    ServerResult& operator=(const ServerResult&) = delete;
    pg_result* get() const { return r_; }
    int rows() const;
    int columns() const;
    bool null(int row, int column) const;
    std::string text(int row, int column) const;
    std::optional<std::int64_t> integer(int row, int column) const;

private:
    pg_result* r_;
};

class ServerConnection {
public:
    ServerConnection();
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Connects within ServerConnectTimeout and sets the session's bounds on the server.
    ServerError open(const std::string& address);
    // The same as a person signing in (the web view): the login and the password they typed go
    // to libpq as parameters after the address (which names neither); with a password given
    // libpq reads no password file, and an empty one is not sent. A password the server takes
    // and refuses (or a login it has not) is Refused.
    struct Login {
        std::string user, password;
        std::string application;  // the session's application_name on the server
    };
    ServerError open(const std::string& address, const Login& login);
    // Runs SQL: with parameters one statement, without them a script of several, whose first
    // failure is the answer. `rows` gets the last statement's result.
    ServerError exec(const std::string& sql, const std::vector<std::string>& params = {},
                     std::unique_ptr<ServerResult>* rows = nullptr);
    ServerError exec(const std::string& sql, std::unique_ptr<ServerResult>* rows)
    {
        return exec(sql, {}, rows);
    }
    // For the administrator's work alone (server init): from now on a statement may run up to
    // `limit` on the server, and the program waits for its answer as long (and
    // ServerAnswerMargin).
    ServerError allowStatementsOf(std::chrono::seconds limit);
    // In a transaction (or a failed one) on the server.
    bool inTransaction() const;
    // Connected, and neither cancelled nor cut off by a bound.
    bool usable() const;

    // From any thread, at any time: the wait under way (connecting or a statement) ends at once
    // with ServerFault::Cancelled, and so does everything asked of the connection after it. The
    // server is asked to cancel the statement by the connection's own thread, which the call
    // wakes: the thread that cancels never waits on the network.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

private:
    struct Wake;
    enum class Ready { Yes, TimedOut, Cancelled, Failed };
    Ready wait(bool forRead, bool forWrite, std::chrono::steady_clock::time_point deadline);
    ServerError stalled(Ready why, const std::string& doing);
    ServerError faultOf(const pg_result* result) const;
    ServerError cancelledError() const;
    ServerError open(const std::string& address, const Login* login);

    std::unique_ptr<Wake> wake_;
    pg_conn* conn_ = nullptr;
    pg_cancel* cancel_ = nullptr;  // the server's key for cancelling this session's statement
    std::atomic<bool> cancelled_{false};
    bool ended_ = false;  // cut off by a bound or a cancel: nothing more goes to the server
    std::chrono::seconds statementLimit_ = ServerStatementTimeout;
};
