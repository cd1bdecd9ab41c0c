#pragma once
// A PostgreSQL server of the test's own (scripts/pg-test-server.sh): made in a temporary
// folder, started for the test, stopped and removed at the end. No mock: the server's own
// triggers, privileges and TLS are what the tests meet. The superuser `admin` comes over the
// Unix socket; a bench's login over TCP on 127.0.0.1, its password in a pgpass file of the
// test's (PGPASSFILE), as a site gives it.
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class TestPgServer {
public:
    explicit TestPgServer(bool tls = false)
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("bh35q-pg-" + std::to_string(::getpid()) + "-" + std::to_string(++count()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        ::chmod(folder_.c_str(), 0755);  // the server's user reaches its folder
        passFile_ = folder_ / "pgpass";
        std::ofstream(passFile_).close();
        ::chmod(passFile_.c_str(), 0600);
        ::setenv("PGPASSFILE", passFile_.c_str(), 1);
        started_ = script("start", tls ? " --tls" : "") == 0;
        if (started_) {
            std::ifstream in(folder_ / "server" / "port");
            in >> port_;
        }
    }
    ~TestPgServer()
    {
        script("stop", " immediate");
        std::filesystem::remove_all(folder_);
    }
    TestPgServer(const TestPgServer&) = delete;
    TestPgServer& operator=(const TestPgServer&) = delete;

    bool started() const { return started_ && port_ > 0; }
    int port() const { return port_; }
    std::filesystem::path caFile() const { return folder_ / "server" / "ca.crt"; }

    // The superuser's address, over the socket.
    std::string admin(const std::string& db) const
    {
        return "host=" + (folder_ / "server" / "run").string() + " port=" + std::to_string(port_) +
               " user=admin dbname=" + db;
    }
    // A bench's address over TCP, as a site writes it.
    std::string bench(const std::string& login, const std::string& db, const std::string& host = "127.0.0.1",
                      const std::string& query = "sslmode=disable") const
    {
        return "postgresql://" + login + "@" + host + ":" + std::to_string(port_) + "/" + db + "?" + query;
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

    int stop() const { return script("stop", " immediate"); }
    int restart() const { return script("restart", ""); }

private:
    static int& count()
    {
        static int n = 0;
        return n;
    }
    int script(const char* command, const std::string& tail) const
    {
        const std::string line = std::string(BH35Q_PG_SCRIPT) + " " + command + " '" + (folder_ / "server").string() +
                                 "'" + tail + " >/dev/null";
        return std::system(line.c_str());
    }
    std::filesystem::path folder_, passFile_;
    bool started_ = false;
    int port_ = 0;
};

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

