#pragma once
// A PostgreSQL server of the test's own (scripts/pg-test-server.sh): made in a temporary
// folder, started for the test, stopped and removed at the end. No mock: the server's own
// triggers, privileges and TLS are what the tests meet. Every login needs its password: the
// superuser `admin` comes over the Unix socket, in a folder only the server's user enters,
// with the password the script drew for this server (its pgpass file, named in admin()'s
// address); a bench's login over TCP on 127.0.0.1, its password in a pgpass file of the
// test's (PGPASSFILE), as a site gives it.
//
// Where the test cannot run the script (the Windows build, under Wine), the runner starts
// one server with TLS for the whole run and names it in the environment; the test then
// works with that one ("external"):
//   BH35_TEST_PG_PORT      its TCP port on 127.0.0.1
//   BH35_TEST_PG_CA        the authority that signed its certificate for `localhost`
//   BH35_TEST_PG_PASSFILE  a pgpass file with the password of `admin`, who comes over TCP too
//   BH35_TEST_PG_CONTROL   a folder with two FIFOs: a line "stop" or "restart" written to
//                          `commands` is carried out before "ok" (or "fail") comes from `replies`
// Every test's databases and logins then carry the process's id, as the server is shared.
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

class TestPgServer {
public:
    explicit TestPgServer([[maybe_unused]] bool tls = false) : tls_(tls || external())
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("bh35q-pg-" + std::to_string(processId()) + "-" + std::to_string(++count()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // One pgpass file for every server of the process, so that a test may start a second
        // server (one without TLS) while the first one's logins keep their passwords.
        passFile_ = std::filesystem::temp_directory_path() / ("bh35q-pg-" + std::to_string(processId()) + "-pgpass");
        const bool first = live()++ == 0;
        if (first)
            std::ofstream(passFile_).close();
#ifdef _WIN32
        ::_putenv_s("PGPASSFILE", passFile_.string().c_str());
#else
        ::chmod(folder_.c_str(), 0755);  // the server's user reaches its folder
        ::chmod(passFile_.c_str(), 0600);
        ::setenv("PGPASSFILE", passFile_.c_str(), 1);
#endif
        if (external()) {
            // Always TLS: what a test without it needs (any TCP login) works over TLS too.
            port_ = std::atoi(std::getenv("BH35_TEST_PG_PORT"));
            std::ifstream admin(std::getenv("BH35_TEST_PG_PASSFILE"));
            if (first)
                std::ofstream(passFile_) << admin.rdbuf();
            started_ = admin.is_open();
            return;
        }
#ifndef _WIN32
        started_ = script("start", tls ? " --tls" : "") == 0;
        if (started_) {
            std::ifstream in(folder_ / "server" / "port");
            in >> port_;
        }
#endif
    }
    ~TestPgServer()
    {
        if (!external())
            stop();
        std::filesystem::remove_all(folder_);
        if (--live() == 0)
            std::filesystem::remove(passFile_);
    }
    TestPgServer(const TestPgServer&) = delete;
    TestPgServer& operator=(const TestPgServer&) = delete;

    // Why no server can be had here; empty where the test starts its own or the runner named one.
    static std::string unavailable()
    {
#ifdef _WIN32
        if (!external())
            return "no PostgreSQL named in BH35_TEST_PG_PORT, BH35_TEST_PG_CA, BH35_TEST_PG_PASSFILE and "
                   "BH35_TEST_PG_CONTROL (scripts/wine-tests.sh starts one)";
#endif
        return "";
    }
    static bool external()
    {
        for (const char* name : {"BH35_TEST_PG_PORT", "BH35_TEST_PG_CA", "BH35_TEST_PG_PASSFILE", "BH35_TEST_PG_CONTROL"})
            if (const char* value = std::getenv(name); !value || !*value)
                return false;
        return true;
    }

    bool started() const { return started_ && port_ > 0; }
    int port() const { return port_; }
    // TCP logins over TLS only, with a certificate for `localhost` signed by caFile().
    bool tls() const { return tls_; }
    // Why a server without TLS cannot be had here (the runner's is always TLS); empty: it can.
    static std::string withoutTlsUnavailable()
    {
        return external() ? "the runner's PostgreSQL (BH35_TEST_PG_PORT) always has TLS" : "";
    }
    std::filesystem::path caFile() const
    {
        return external() ? std::filesystem::path(std::getenv("BH35_TEST_PG_CA")) : folder_ / "server" / "ca.crt";
    }
    // An authority that signed no certificate of this server: another site's, as a bench
    // given the wrong file has it. Written into the test's folder.
    std::filesystem::path wrongCaFile() const
    {
        const std::filesystem::path file = folder_ / "another-site-ca.crt";
        std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n"
                               "MIIDFzCCAf+gAwIBAgIUX90aInksLH9Z2qA0Bns3Qna5OdgwDQYJKoZIhvcNAQEL\n"
                               "BQAwGjEYMBYGA1UEAwwPYW5vdGhlci1zaXRlLWNhMCAXDTI2MTIxODAwNDUxMFoY\n"
                               "DzIxMjYxMTI0MDA0NTEwWjAaMRgwFgYDVQQDDA9hbm90aGVyLXNpdGUtY2EwggEi\n"
                               "MA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQCyKVsNZf+D9zNVRjFLnaMQRKgB\n"
                               "ZCKHUze06gaIpeu1yw+eyqEF0w91ANosN44qzPj2VIerrC9w+smoMt8kfV5KxKlO\n"
                               "Y4g2xRygbU7fgNlBp6BVZlwRirLHxhoz/wXsTtEzpchzFuZ8as/z6oz1gV8tEKBG\n"
                               "o0SdxxudYge3dJmaySpk4hVfCQ+9oAYBIX9MxbZmFPqpO0N5Wnc0OsLjIO/yslp/\n"
                               "BBgHwZdZTbCAUurBeXJKvBMzR4elZ9u8MgqCIJTCCmMvgtLwKJVzkEGxfiKkMG+u\n"
                               "miwO94lzM0IhWSBya5TKlyj3glQ7Si6+bM+ETetYvk7zTR4+lcM99iwGSo+HAgMB\n"
                               "AAGjUzBRMB0GA1UdDgQWBBRal7n/pgOFybfQJ5bs0zw5KWQdAzAfBgNVHSMEGDAW\n"
                               "gBRal7n/pgOFybfQJ5bs0zw5KWQdAzAPBgNVHRMBAf8EBTADAQH/MA0GCSqGSIb3\n"
                               "DQEBCwUAA4IBAQBwVe3jkhpCZ422wTwLzpGQaCGr3LipmWUG6FNMHMAh9ss9RfDS\n"
                               "haRMJVtIkjm1Y3NRg3dutoN7J0WTu2KczVzmp+crbAazu49AKUSapvSXD0Hdii8m\n"
                               "94QOFp5Q+yFWuQjqFMI2sgr0N18dhnWZCCP2JEhQNR5rYlwA1zSE75B7kVGtsCPq\n"
                               "JP8r7OxUgTGcuqhuuu643oWsc0MuW1+EJEZea+H4rgl7UvKezt9YYaMzvRmwFjV8\n"
                               "5uESwk8CaVVPxXtFHbtHhLL8L9Rv75PIyTXN1aiBmIJd/haOSrYxOe0hh8VNTCK3\n"
                               "rWJts/C67vB+HkS+6usN+alcdA88FzajvmZQ\n"
                               "-----END CERTIFICATE-----\n";
        return file;
    }
    // A file's path as an address gives it: forward slashes serve Windows too.
    static std::string addressPath(const std::filesystem::path& file)
    {
        std::string path = file.string();
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return path;
    }
    // A bench's address as the program takes it by default: no sslmode (so verify-full), the
    // site's authority named, the server by the name its certificate gives. Needs tls().
    std::string verified(const std::string& login, const std::string& db, const std::string& ca = {}) const
    {
        return "postgresql://" + login + "@localhost:" + std::to_string(port_) + "/" + db +
               "?sslrootcert=" + (ca.empty() ? addressPath(caFile()) : ca);
    }
    // How many sessions on `db` wait for a lock now.
    std::string waitingForLock(const std::string& db) const
    {
        return value("postgres", "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db +
                                     "' AND wait_event_type = 'Lock'");
    }

    // A database's or a login's name, of this process alone on a shared server.
    static std::string name(const std::string& base)
    {
        return external() ? base + "_" + std::to_string(processId()) : base;
    }

    // The superuser's address: over the socket, or over TCP with TLS to a server not ours.
    std::string admin(const std::string& db) const
    {
        if (external())
            return adminAddress(db);
        return adminAddress(db) + " passfile=" + adminPassFile().string();
    }
    // The same address with no password to give (its password file does not exist, whatever
    // PGPASSFILE names): the server refuses it.
    std::string adminWithoutPassword(const std::string& db) const
    {
        return adminAddress(db) + " passfile=" + (folder_ / "none.pgpass").generic_string();
    }
    // The pgpass file with the superuser's password: the script's for this server (mode 0600),
    // or the one the runner named.
    std::filesystem::path adminPassFile() const
    {
        return external() ? std::filesystem::path(std::getenv("BH35_TEST_PG_PASSFILE"))
                          : folder_ / "server" / "admin.pgpass";
    }
    // The folder of the server's Unix socket (mode 0700); none on a server not ours.
    std::filesystem::path socketFolder() const { return external() ? std::filesystem::path() : folder_ / "server" / "run"; }
    // A bench's address over TCP, as a site writes it; without TLS where the server allows.
    std::string bench(const std::string& login, const std::string& db, const std::string& host = "127.0.0.1",
                      const std::string& query = "") const
    {
        const std::string plain = external() ? "sslmode=require" : "sslmode=disable";
        return "postgresql://" + login + "@" + host + ":" + std::to_string(port_) + "/" + db + "?" +
               (query.empty() ? plain : query);
    }

    // Runs SQL (one or more statements) at `address`; the server's message, or empty.
    static std::string sql(const std::string& address, const std::string& statements)
    {
        std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(address.c_str()), PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK)
            return PQerrorMessage(conn.get());
        PGresult* r = PQexec(conn.get(), statements.c_str());
        const ExecStatusType status = PQresultStatus(r);
        std::string error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(r);
        PQclear(r);
        return error;
    }
    // What the server wrote to its log so far: why it ended a statement, by the session's process
    // id. Empty for the runner's server, whose log is its own.
    std::string log() const
    {
        if (external())
            return {};
        std::ifstream in(folder_ / "server" / "server.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The first value of a query's first row (admin); empty on a fault or no row.
    std::string value(const std::string& db, const std::string& query) const
    {
        std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(admin(db).c_str()), PQfinish);
        PGresult* r = PQexec(conn.get(), query.c_str());
        std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return v;
    }

    // A database of its own, and a login of a bench, granted the station role once `server
    // init` made it; its password goes into the pgpass file.
    std::string database(const std::string& name) const
    {
        return sql(admin("postgres"), "CREATE DATABASE " + name);
    }
    std::string login(const std::string& name, const std::string& password) const
    {
        std::ofstream(passFile_, std::ios::app) << "*:*:*:" << name << ":" << password << "\n";
        return sql(admin("postgres"), "CREATE ROLE " + name + " LOGIN PASSWORD '" + password + "'");
    }

    int stop() const { return external() ? control("stop") : script("stop", " immediate"); }
    int restart() const { return external() ? control("restart") : script("restart", ""); }

private:
    std::string adminAddress(const std::string& db) const
    {
        if (external())
            return "host=127.0.0.1 port=" + std::to_string(port_) + " user=admin sslmode=require dbname=" + db;
        return "host=" + socketFolder().string() + " port=" + std::to_string(port_) + " user=admin dbname=" + db;
    }
    static int& count()
    {
        static int n = 0;
        return n;
    }
    static int& live()
    {
        static int n = 0;
        return n;
    }
    static int processId()
    {
#ifdef _WIN32
        return ::_getpid();
#else
        return ::getpid();
#endif
    }
    int script([[maybe_unused]] const char* command, [[maybe_unused]] const std::string& tail) const
    {
#ifdef _WIN32
        return -1;  // never reached: no server of the test's own here
#else
        const std::string line = std::string(BH35Q_PG_SCRIPT) + " " + command + " '" + (folder_ / "server").string() +
                                 "'" + tail + " >/dev/null";
        return std::system(line.c_str());
#endif
    }
    // One command to the runner's server. Opening each FIFO waits for the runner's end, and
    // the reply's read waits for the command to be carried out.
    static int control(const std::string& command)
    {
        const std::filesystem::path folder = std::getenv("BH35_TEST_PG_CONTROL");
        if (FILE* out = std::fopen((folder / "commands").string().c_str(), "wb")) {  // a line end of "\n" alone
            std::fprintf(out, "%s\n", command.c_str());
            std::fclose(out);
        } else {
            return -1;
        }
        char reply[8] = {};
        if (FILE* in = std::fopen((folder / "replies").string().c_str(), "rb")) {
            if (!std::fgets(reply, sizeof reply, in))
                reply[0] = '\0';
            std::fclose(in);
        }
        return std::string(reply) == "ok\n" ? 0 : 1;
    }
    std::filesystem::path folder_, passFile_;
    bool tls_ = false;
    bool started_ = false;
    int port_ = 0;
};

// Another session holding a table in an open transaction (LOCK TABLE ... IN ACCESS EXCLUSIVE
// MODE), as a long report or a maintenance job may: every statement that needs the table
// waits until it lets go. release() or the end lets go.
//
// releaseWithin(limit) lets go by itself after `limit` unless the test calls release() first:
// a test that must not wait for the lock (a window closing) does its step, then release();
// releasedByItself() says whether the step had to wait for the lock's end.
class HeldLock {
public:
    HeldLock(const std::string& address, const std::string& table)
        : conn_(PQconnectdb(address.c_str()), PQfinish)
    {
        PGresult* r = PQexec(conn_.get(), ("BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE").c_str());
        held_ = PQresultStatus(r) == PGRES_COMMAND_OK;
        error_ = held_ ? "" : PQerrorMessage(conn_.get());
        PQclear(r);
    }
    ~HeldLock()
    {
        release();
        if (timer_.joinable())
            timer_.join();
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return held_; }
    const std::string& error() const { return error_; }
    void releaseWithin(std::chrono::seconds limit)
    {
        timer_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, limit, [this] { return released_; })) {
                byItself_ = true;
                letGo(lock);
            }
        });
    }
    void release()
    {
        std::unique_lock lock(mutex_);
        letGo(lock);
    }
    bool releasedByItself()
    {
        std::lock_guard lock(mutex_);
        return byItself_;
    }

private:
    void letGo(std::unique_lock<std::mutex>&)
    {
        if (released_)
            return;
        released_ = true;
        PQclear(PQexec(conn_.get(), "ROLLBACK"));
        changed_.notify_all();
    }
    std::unique_ptr<PGconn, void (*)(PGconn*)> conn_;
    bool held_ = false;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false, byItself_ = false;
    std::thread timer_;
};

// A test that needs a server: it fails where the runner promised one (BH35_TEST_PORTS_REQUIRED,
// as for the serial ports) and none is named, and skips with the reason elsewhere.
#define BH35_NEED_PG_SERVER()                                        \
    if (const std::string why = TestPgServer::unavailable(); !why.empty()) { \
        if (std::getenv("BH35_TEST_PORTS_REQUIRED")) {               \
            FAIL() << why;                                           \
        }                                                            \
        GTEST_SKIP() << why;                                         \
    }

// A test suite sharing one server, started before its first test and stopped after its last;
// with `Tls`, a server that lets TCP logins in over TLS only.
template <class Base, bool Tls = false>
class PgServerSuite : public Base {
protected:
    static void SetUpTestSuite() { server() = new TestPgServer(Tls); }
    static void TearDownTestSuite()
    {
        delete server();
        server() = nullptr;
    }
    static TestPgServer*& server()
    {
        static TestPgServer* shared = nullptr;
        return shared;
    }
};
