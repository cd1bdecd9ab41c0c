#include "core/history/server_connection.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min, not windows.h's macro
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>
#endif

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using Clock = std::chrono::steady_clock;

// What wakes the connection's thread from its wait on the server: a byte written to a pipe
// (POSIX), or a datagram to a socket of its own on the loopback (Windows, where select()
// waits on sockets only). Written from any thread; read only by the waiting one.
struct ServerConnection::Wake {
#ifdef _WIN32
    SOCKET receiver = INVALID_SOCKET, sender = INVALID_SOCKET;
    bool started = false;
    Wake()
    {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof at;
        if (receiver == INVALID_SOCKET || sender == INVALID_SOCKET ||
            bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &length) != 0 ||
            connect(sender, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close();
            return;
        }
        u_long nonblocking = 1;
        ioctlsocket(receiver, FIONBIO, &nonblocking);
        ioctlsocket(sender, FIONBIO, &nonblocking);
    }
    ~Wake()
    {
        close();
        if (started)
            WSACleanup();
    }
    void close()
    {
        for (SOCKET* s : {&receiver, &sender})
            if (*s != INVALID_SOCKET) {
                closesocket(*s);
                *s = INVALID_SOCKET;
            }
    }
    bool ok() const { return receiver != INVALID_SOCKET; }
    void signal() const
    {
        if (sender != INVALID_SOCKET)
            send(sender, "x", 1, 0);
    }
    void drain() const
    {
        char buffer[16];
        while (recv(receiver, buffer, sizeof buffer, 0) > 0) {
        }
    }
#else
    int readEnd = -1, writeEnd = -1;
    Wake()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        for (int fd : ends) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    ~Wake()
    {
        for (int fd : {readEnd, writeEnd})
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return readEnd >= 0; }
    void signal() const
    {
        if (writeEnd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(writeEnd, "x", 1);  // full: a wake is pending anyway
        }
    }
    void drain() const
    {
        char buffer[16];
        while (::read(readEnd, buffer, sizeof buffer) > 0) {
        }
    }
#endif
};

namespace {

// libpq's message on one line: it breaks its lines with a newline and a tab.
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
    ConnOptions(const ConnOptions&) = delete;
    ConnOptions& operator=(const ConnOptions&) = delete;
    std::string value(const char* keyword) const
    {
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, keyword) == 0 && o->val)
                return o->val;
        return {};
    }
};

// The sslmode used when the address names none: the server's certificate checked, its name too.
constexpr const char* DefaultSslMode = "verify-full";

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()); }

// The hosts an address names (several, comma-separated); none: libpq's default.
std::vector<std::string> hostsOf(const ConnOptions& parsed)
{
    std::vector<std::string> hosts;
    std::string list = parsed.value("host");
    if (list.empty())
        list = parsed.value("hostaddr");
    std::size_t from = 0;
    while (!list.empty() && from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        hosts.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return hosts;
}

bool onSocketsOnly(const ConnOptions& parsed)
{
    if (!parsed.value("hostaddr").empty())
        return false;
    const std::vector<std::string> hosts = hostsOf(parsed);
    return !hosts.empty() && std::all_of(hosts.begin(), hosts.end(), [](const std::string& h) {
        return !h.empty() && (h[0] == '/' || h[0] == '@');
    });
}

std::string sslModeOf(const ConnOptions& parsed)
{
    const std::string mode = parsed.value("sslmode");
    return mode.empty() ? DefaultSslMode : mode;
}

// Where libpq looks for the site's certificate authority when the address names none.
std::filesystem::path defaultAuthorityFile()
{
#ifdef _WIN32
    const char* appData = std::getenv("APPDATA");
    return appData && *appData ? std::filesystem::path(appData) / "postgresql" / "root.crt" : std::filesystem::path();
#else
    // libpq takes the user's home from the password database, as here.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return std::filesystem::path(found->pw_dir) / ".postgresql" / "root.crt";
#endif
}

// The authority's file libpq will read for these options: the address's sslrootcert, then
// PGSSLROOTCERT, then the user's root.crt. Empty: the system's store (sslrootcert=system).
std::filesystem::path authorityFile(const std::string& given)
{
    std::string file = given;
    if (file.empty())
        if (const char* env = std::getenv("PGSSLROOTCERT"))
            file = env;
    if (file == "system")
        return {};
    return file.empty() ? defaultAuthorityFile() : std::filesystem::path(file);
}

ServerError noAuthority(const std::filesystem::path& file)
{
    return {ServerFault::NoCertificateAuthority, file.empty() ? std::string() : file.string() + " does not exist"};
}

bool fileExists(const std::filesystem::path& file)
{
    std::error_code e;
    return !file.empty() && std::filesystem::exists(file, e);
}

}  // namespace

ServerError CheckServerAddress(const std::string& address)
{
    const ConnOptions parsed(address);
    if (!parsed.options) {
        // libpq's message may quote the address; an address with a password in it is never shown.
        const bool secret = address.find('@') != std::string::npos || address.find("password") != std::string::npos;
        return {ServerFault::BadAddress, secret ? std::string() : parsed.error};
    }
    // A client key's passphrase is a password too: neither is ever kept in the address.
    for (const char* secret : {"password", "sslpassword"})
        if (!parsed.value(secret).empty())
            return {ServerFault::PasswordInAddress, secret};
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

ServerTransport ServerTransportOf(const std::string& address)
{
    const ConnOptions parsed(address);
    if (!parsed.options)
        return ServerTransport::Verified;  // never connected to: CheckServerAddress refuses it
    if (onSocketsOnly(parsed))
        return ServerTransport::Socket;
    const std::string mode = sslModeOf(parsed);
    if (mode == "disable" || mode == "allow" || mode == "prefer")
        return ServerTransport::NotEncrypted;
    if (mode == "require" || mode == "verify-ca")
        return ServerTransport::NotVerified;
    return ServerTransport::Verified;
}

std::string ServerSslModeOf(const std::string& address)
{
    const ConnOptions parsed(address);
    return parsed.options ? sslModeOf(parsed) : std::string(DefaultSslMode);
}

std::string ServerTransportWarning(const std::string& address)
{
    const std::string mode = "sslmode=" + ServerSslModeOf(address);
    const std::string name = "the history server " + ServerShownName(address);
    switch (ServerTransportOf(address)) {
    case ServerTransport::Verified:
    case ServerTransport::Socket: return {};
    case ServerTransport::NotEncrypted:
        return "the link to " + name + " is not encrypted (" + mode +
               " in its address): the login's password and the records may cross the network in the clear";
    case ServerTransport::NotVerified:
        return name + " is not verified (" + mode +
               " in its address): another machine answering in its place would get the records";
    }
    return {};
}

ServerResult::~ServerResult() { PQclear(r_); }
int ServerResult::rows() const { return PQntuples(r_); }
int ServerResult::columns() const { return PQnfields(r_); }
bool ServerResult::null(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }
std::string ServerResult::text(int row, int column) const
{
    return null(row, column) ? std::string() : std::string(PQgetvalue(r_, row, column), PQgetlength(r_, row, column));
}
std::optional<std::int64_t> ServerResult::integer(int row, int column) const
{
    if (null(row, column))
        return std::nullopt;
    return std::stoll(text(row, column));
}

ServerConnection::ServerConnection() : wake_(std::make_unique<Wake>()) {}

ServerConnection::~ServerConnection()
{
    if (cancel_)
        PQfreeCancel(cancel_);
    // The socket is non-blocking: closing sends the session's end without waiting on the server.
    if (conn_)
        PQfinish(conn_);
}

void ServerConnection::cancel()
{
    cancelled_.store(true);
    wake_->signal();
}

bool ServerConnection::inTransaction() const
{
    const PGTransactionStatusType status = conn_ ? PQtransactionStatus(conn_) : PQTRANS_UNKNOWN;
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

bool ServerConnection::usable() const
{
    return conn_ && !ended_ && !cancelled_.load() && PQstatus(conn_) == CONNECTION_OK;
}

ServerError ServerConnection::cancelledError() const { return {ServerFault::Cancelled, {}}; }

ServerConnection::Ready ServerConnection::wait(bool forRead, bool forWrite, Clock::time_point deadline)
{
    const auto socket = PQsocket(conn_);
    if (socket < 0 || !wake_->ok())
        return Ready::Failed;
    for (;;) {
        if (cancelled_.load())
            return Ready::Cancelled;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Ready::TimedOut;
#ifdef _WIN32
        fd_set reads, writes, errors;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        FD_ZERO(&errors);
        const SOCKET s = SOCKET(socket);
        if (forRead)
            FD_SET(s, &reads);
        if (forWrite)
            FD_SET(s, &writes);
        FD_SET(s, &errors);
        FD_SET(wake_->receiver, &reads);
        timeval limit{long(left.count() / 1000), long(left.count() % 1000) * 1000};
        const int n = select(0, &reads, &writes, &errors, &limit);
        if (n == SOCKET_ERROR)
            return Ready::Failed;
        if (FD_ISSET(wake_->receiver, &reads))
            wake_->drain();
        if (n > 0 && (FD_ISSET(s, &reads) || FD_ISSET(s, &writes) || FD_ISSET(s, &errors)))
            return Ready::Yes;
#else
        pollfd fds[2] = {{socket, short((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0)), 0},
                         {wake_->readEnd, POLLIN, 0}};
        const int n = ::poll(fds, 2, int(std::min<std::int64_t>(left.count(), 60000)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Failed;
        }
        if (fds[1].revents)
            wake_->drain();
        if (fds[0].revents)
            return Ready::Yes;
#endif
    }
}

ServerError ServerConnection::stalled(Ready why, const std::string& doing)
{
    ended_ = true;
    // The statement under way is abandoned here: the server is asked to drop it too, so that
    // it lets go of what it holds now rather than at its own bounds. PQcancel opens a
    // connection of its own, bounded by the keepalives and TCP user timeout it copies.
    if (cancel_) {
        char message[256];
        PQcancel(cancel_, message, sizeof message);
    }
    switch (why) {
    case Ready::Cancelled: return cancelledError();
    case Ready::TimedOut:
        return {doing == "connect" ? ServerFault::Unreachable : ServerFault::TimedOut,
                "no answer within " +
                    seconds(doing == "connect" ? ServerConnectTimeout : statementLimit_ + ServerAnswerMargin) +
                    " s"};
    case Ready::Failed:
    case Ready::Yes: break;
    }
    return {ServerFault::Unreachable, "the link to the server failed"};
}

ServerError ServerConnection::allowStatementsOf(std::chrono::seconds limit)
{
    if (ServerError e = exec("SET statement_timeout = '" + seconds(limit) + "s'"))
        return e;
    statementLimit_ = limit;
    return {};
}

// A failed statement's fault: its SQLSTATE says whose it is. The server's guards raise BH001.
ServerError ServerConnection::faultOf(const pg_result* result) const
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    std::string detail = trimmed(result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result)
                                                                         : PQerrorMessage(conn_));
    if (const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr)
        detail = primary;
    if (cancelled_.load())
        return cancelledError();
    // The session's own bounds: a statement too long, a lock held too long by another.
    if (code == "57014" || code == "55P03" || code == "25P03")
        return {ServerFault::TimedOut, detail};
    if (PQstatus(conn_) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P"))
        return {ServerFault::Unreachable, detail};
    // The codes the history's own functions raise (server_schema.cpp).
    static constexpr std::pair<const char*, ServerFault> ownCodes[] = {
        {"BH001", ServerFault::Refused},              // a guard of the record's rule
        {"BH002", ServerFault::StationOfOtherLogin},  // "station ... belongs to login ..."
        {"BH003", ServerFault::Busy},                 // another push of the station holds it
        {"BH004", ServerFault::Refused},              // a role or login that cannot be the history's
        {"BH005", ServerFault::NoRecord},             // no such station
    };
    for (const auto& [own, kind] : ownCodes)
        if (code == own)
            return {kind, detail};
    if (code == "42501" || code.starts_with("23") || code.starts_with("28"))
        return {ServerFault::Refused, detail};
    if (code == "42P01" || code == "3F000")
        return {ServerFault::NotOurs, detail};
    // A column this program reads that the history lacks: made by an older `server init`.
    if (code == "42703")
        return {ServerFault::OlderSchema, detail};
    return {ServerFault::Failed, detail};
}

ServerError ServerConnection::open(const std::string& address) { return open(address, nullptr); }

ServerError ServerConnection::open(const std::string& address, const Login& login) { return open(address, &login); }

ServerError ServerConnection::open(const std::string& address, const Login* login)
{
    if (ServerError e = CheckServerAddress(address))
        return e;
    if (!wake_->ok())
        return {ServerFault::Failed, "no means to wait for the server"};
    const ConnOptions parsed(address);
    const std::string mode = sslModeOf(parsed);
    const bool verifies = mode == "verify-ca" || mode == "verify-full";
    // Without an authority to check the server against, nothing is sent. A service file may
    // name one: libpq then decides.
    if (verifies && !onSocketsOnly(parsed) && parsed.value("service").empty()) {
        const std::filesystem::path authority = authorityFile(parsed.value("sslrootcert"));
        if (!authority.empty() && !fileExists(authority))
            return noAuthority(authority);
    }

    const std::string connect = seconds(ServerConnectTimeout), idle = seconds(ServerKeepaliveIdle),
                      interval = seconds(ServerKeepaliveInterval), count = std::to_string(ServerKeepaliveCount),
                      userTimeout = std::to_string(std::chrono::milliseconds(ServerTcpUserTimeout).count());
    // Before the address: what it may choose otherwise (its sslmode honoured, with a warning).
    // After it: the bounds, which no address lifts.
    std::vector<const char*> keywords = {"fallback_application_name", "sslmode", "gssencmode", "dbname",
                                         "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                         "keepalives_count", "tcp_user_timeout"};
    std::vector<const char*> values = {"bh35q", DefaultSslMode, "disable", address.c_str(), connect.c_str(), "1",
                                       idle.c_str(), interval.c_str(), count.c_str(), userTimeout.c_str()};
    if (login) {
        // Given, the password is the only one libpq uses: it reads no password file then.
        if (login->user.empty() || login->password.empty())
            return {ServerFault::Refused, "a login and its password are given"};
        keywords.insert(keywords.end(), {"user", "password", "application_name"});
        values.insert(values.end(), {login->user.c_str(), login->password.c_str(), login->application.c_str()});
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
    if (!conn_)
        return {ServerFault::Failed, "out of memory"};
    // Only what this program's statements print; a notice must not reach standard error.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);

    const Clock::time_point deadline = Clock::now() + ServerConnectTimeout;
    bool tlsAsked = false, tlsBegun = false;
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD && poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
        if (const Ready r = wait(poll == PGRES_POLLING_READING, poll == PGRES_POLLING_WRITING, deadline);
            r != Ready::Yes)
            return stalled(r, "connect");
        poll = PQconnectPoll(conn_);
        // The server's answer to the request for TLS: on "yes" libpq begins the handshake
        // at once, with an OpenSSL object of the connection's.
        if (PQstatus(conn_) == CONNECTION_SSL_STARTUP) {
            tlsAsked = true;
            tlsBegun = tlsBegun || PQsslStruct(conn_, "OpenSSL") != nullptr;
        }
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        ended_ = true;
        const std::string detail = trimmed(PQerrorMessage(conn_));
        if (login && PQconnectionUsedPassword(conn_))
            return {ServerFault::Refused, detail};
        // The server answered "yes" to TLS, and the handshake failed. A quick server can
        // finish the whole handshake within one step of libpq's, which is then never seen
        // under way: only libpq's own words tell a server that said "no" (in English, as
        // libpq for Windows and this program's CLI give them).
        if (tlsBegun || (tlsAsked && detail.find("does not support SSL") == std::string::npos &&
                         detail.find("root certificate file") == std::string::npos))
            return {ServerFault::Untrusted, detail};
        if (tlsAsked) {
            // Refused before any handshake: no authority to check against (as libpq found
            // it), or a server that offers no TLS.
            std::string given;
            if (PQconninfoOption* used = PQconninfo(conn_)) {
                for (PQconninfoOption* o = used; o->keyword; ++o)
                    if (std::strcmp(o->keyword, "sslrootcert") == 0 && o->val)
                        given = o->val;
                PQconninfoFree(used);
            }
            const std::filesystem::path authority = authorityFile(given);
            if (verifies && !authority.empty() && !fileExists(authority))
                return noAuthority(authority);
            return {ServerFault::NoTls, detail};
        }
        return {ServerFault::Unreachable, detail};
    }
    cancel_ = PQgetCancel(conn_);
    // Every wait from here is the program's own, bounded and cancellable.
    if (PQsetnonblocking(conn_, 1) != 0)
        return {ServerFault::Failed, trimmed(PQerrorMessage(conn_))};
    return exec("SET statement_timeout = '" + seconds(ServerStatementTimeout) + "s'; SET lock_timeout = '" +
                seconds(ServerLockTimeout) + "s'; SET idle_in_transaction_session_timeout = '" +
                seconds(ServerIdleTransactionTimeout) + "s'");
}

ServerError ServerConnection::exec(const std::string& sql, const std::vector<std::string>& params,
                                   std::unique_ptr<ServerResult>* rows)
{
    if (cancelled_.load())
        return cancelledError();
    if (!conn_ || ended_ || PQstatus(conn_) != CONNECTION_OK)
        return {ServerFault::Unreachable, "the connection was lost"};
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    // Without parameters, a script of several statements (the schema's steps) runs as one.
    const int sent = params.empty() ? PQsendQuery(conn_, sql.c_str())
                                    : PQsendQueryParams(conn_, sql.c_str(), int(values.size()), nullptr,
                                                        values.data(), nullptr, nullptr, 0);
    if (!sent)
        return faultOf(nullptr);
    const Clock::time_point deadline = Clock::now() + statementLimit_ + ServerAnswerMargin;
    // What did not fit the socket's buffer goes as the server takes it, reading meanwhile.
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed == 0)
            break;
        if (flushed < 0)
            return faultOf(nullptr);
        if (const Ready r = wait(true, true, deadline); r != Ready::Yes)
            return stalled(r, "statement");
        if (!PQconsumeInput(conn_))
            return faultOf(nullptr);
    }
    std::unique_ptr<ServerResult> last, failed;
    for (;;) {
        while (PQisBusy(conn_)) {
            if (const Ready r = wait(true, false, deadline); r != Ready::Yes)
                return stalled(r, "statement");
            if (!PQconsumeInput(conn_))
                return faultOf(nullptr);
        }
        PGresult* next = PQgetResult(conn_);
        if (!next)
            break;
        auto result = std::make_unique<ServerResult>(next);
        const ExecStatusType status = PQresultStatus(next);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (!failed)
                failed = std::move(result);
        } else {
            last = std::move(result);
        }
    }
    if (failed)
        return faultOf(failed->get());
    if (rows)
        *rows = std::move(last);
    return {};
}
