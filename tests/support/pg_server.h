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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

class TestPgServer {
public:
    explicit TestPgServer([[maybe_unused]] bool tls = false)
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("bh35q-pg-" + std::to_string(processId()) + "-" + std::to_string(++count()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        passFile_ = folder_ / "pgpass";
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
    std::filesystem::path caFile() const
    {
        return external() ? std::filesystem::path(std::getenv("BH35_TEST_PG_CA")) : folder_ / "server" / "ca.crt";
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
    bool started_ = false;
    int port_ = 0;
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

// A test suite sharing one server, started before its first test and stopped after its last.
template <class Base>
class PgServerSuite : public Base {
protected:
    static void SetUpTestSuite() { server() = new TestPgServer(); }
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
