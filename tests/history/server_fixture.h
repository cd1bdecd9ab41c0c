#pragma once
// A history server of the test's own for each test: a database made and brought up with
// `server init`, a bench's login granted the database's bench role, and a history file.
#include "core/history/history_push.h"
#include "history/history_fixture.h"
#include "support/pg_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <string>
#include <vector>

// A site on `server`: the database `db` made and its history brought up by `server init`, and
// the bench's login `bench` (password "pw-" and its name) granted the database's bench role.
// Empty, or what failed.
inline std::string MakeHistorySite(TestPgServer& server, const std::string& db, const std::string& bench)
{
    if (std::string e = server.database(db); !e.empty())
        return "the database: " + e;
    ServerInitReport report;
    if (const ServerError made = HistoryServer::init(server.admin(db), report))
        return "server init: " + ServerMessage(made, "");
    if (report.versionBefore != 0 || report.benchRole != db + ServerBenchRoleSuffix)
        return "server init found version " + std::to_string(report.versionBefore) + " and made the role " +
               report.benchRole;
    if (std::string e = server.login(bench, "pw-" + bench); !e.empty())
        return "the bench's login: " + e;
    return TestPgServer::sql(server.admin(db), "GRANT " + db + ServerBenchRoleSuffix + " TO " + bench);
}

class ServerHistory : public PgServerSuite<HistoryFolder> {
protected:
    void SetUp() override
    {
        HistoryFolder::SetUp();
        BH35_NEED_PG_SERVER();
        ASSERT_TRUE(server()->started()) << "the test's PostgreSQL did not start";
        static int n = 0;
        ++n;
        db = TestPgServer::name("site" + std::to_string(n));
        bench = TestPgServer::name("bench" + std::to_string(n));
        ASSERT_EQ(MakeHistorySite(*server(), db, bench), "");
        address = server()->bench(bench, db);
    }

    // The database's role for a bench's login, and its grant to `login`.
    std::string benchRole() const { return db + ServerBenchRoleSuffix; }
    std::string readerRole() const { return db + ServerReaderRoleSuffix; }
    void grantBench(const std::string& login)
    {
        ASSERT_EQ(TestPgServer::sql(server()->admin(db), "GRANT " + benchRole() + " TO " + login), "");
    }
    // Another bench's login on this database, and its address.
    std::string otherBench(const std::string& suffix = "b")
    {
        const std::string login = bench + suffix;
        EXPECT_EQ(server()->login(login, "pw-" + login), "");
        grantBench(login);
        return server()->bench(login, db);
    }

    std::unique_ptr<HistoryServer> connect(const std::string& at = {})
    {
        HistoryServer::Connected c = HistoryServer::connect(at.empty() ? address : at);
        EXPECT_FALSE(c.error) << ServerMessage(c.error, at.empty() ? address : at);
        return std::move(c.server);
    }
    // Pushes the store to `at` (the bench's address by default), expecting no fault.
    PushCount push(HistoryStore& store, const PushOptions& options = {}, const std::string& at = {})
    {
        auto s = connect(at);
        PushCount count;
        if (s) {
            const ServerError e = PushHistory(store, *s, count, options);
            EXPECT_FALSE(e) << ServerMessage(e, address);
        }
        return count;
    }
    // Pushes the store to `at`, giving the fault.
    ServerError pushFault(HistoryStore& store, PushCount& count, const std::string& at = {})
    {
        auto s = connect(at);
        if (!s)
            return {ServerFault::Unreachable, "no connection"};
        return PushHistory(store, *s, count);
    }
    std::vector<HistoryRecord> onServer(const std::string& station = {})
    {
        std::vector<HistoryRecord> records;
        if (auto s = connect()) {
            EXPECT_FALSE(s->list({}, station, records));
        }
        return records;
    }
    std::string count(const std::string& what) { return server()->value(db, "SELECT count(*) FROM " + what); }
    std::string stationOf(HistoryStore& store)
    {
        std::string station;
        EXPECT_FALSE(store.station(station));
        return station;
    }
    // The breaks `verify` finds on the server, as "local id: what".
    std::vector<std::string> breaks(const std::string& station = {})
    {
        std::vector<std::string> found;
        std::int64_t checked = 0;
        if (auto s = connect()) {
            const ServerError e = s->verify(station, [&](const ServerChainBreak& b) {
                found.push_back((b.localId ? std::to_string(*b.localId) : std::string("-")) + ": " + b.what);
            }, checked);
            EXPECT_FALSE(e) << ServerMessage(e, address);
        }
        return found;
    }

    std::string db, bench, address;
};

// A connection of the test's own to an address, with a statement's result: the server's
// message, or empty. For holding a lock, or a transaction, while the program works.
class RawConnection {
public:
    explicit RawConnection(const std::string& address) : conn_(PQconnectdb(address.c_str()), PQfinish) {}
    bool ok() const { return PQstatus(conn_.get()) == CONNECTION_OK; }
    std::string run(const std::string& sql, const std::vector<std::string>& params = {})
    {
        std::vector<const char*> values;
        for (const std::string& p : params)
            values.push_back(p.c_str());
        PGresult* r = PQexecParams(conn_.get(), sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0);
        const ExecStatusType status = PQresultStatus(r);
        std::string error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(r);
        first_ = status == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return error;
    }
    // The first value of the last statement's first row.
    const std::string& first() const { return first_; }

private:
    std::unique_ptr<PGconn, void (*)(PGconn*)> conn_;
    std::string first_;
};

// A history file copied to a second laptop: the same station, and its records; with its
// write-ahead log, where the newest of them are until SQLite copies them into the file.
inline void CopyHistoryFile(const std::filesystem::path& file, const std::filesystem::path& to)
{
    std::filesystem::copy_file(file, to);
    if (const std::filesystem::path wal = file.string() + "-wal"; std::filesystem::exists(wal))
        std::filesystem::copy_file(wal, to.string() + "-wal");
}

inline PushOptions Batches(int size)
{
    PushOptions o;
    o.batchSize = size;
    return o;
}

inline void ExpectPushed(const PushCount& c, std::int64_t pushed, std::int64_t already, std::int64_t remaining)
{
    EXPECT_EQ(c.pushed, pushed);
    EXPECT_EQ(c.already, already);
    EXPECT_EQ(c.remaining, remaining);
    EXPECT_TRUE(c.refused.empty()) << c.refused.size() << " refused, the first: " << c.refused.front().reason;
}
