// bh35q-cli with a history server, as a site's administrator and a bench's technician run
// it, against a PostgreSQL of the test's own: server init, set and apply pushing their
// records as they close, history push, and the server's records read back.
#include "support/cli_run.h"
#include "support/pg_server.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

class CliServer : public PgServerSuite<::testing::Test> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server()->started()) << "the test's PostgreSQL did not start";
        static int n = 0;
        const std::string name = "cli" + std::to_string(++n);
        folder = std::filesystem::path(::testing::TempDir()) / ("bh35q-cli-server-" + std::to_string(::getpid()) + name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        history = (folder / "history.sqlite").string();
        ASSERT_EQ(server()->database(name), "");
        admin = server()->admin(name);
        ASSERT_EQ(server()->login(name, "pw-" + name), "");
        address = server()->bench(name, name);
        db = name;
        grant = "GRANT " + name + "_bench TO " + name;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A reading of the server's history, which takes no file.
    RunResult read(const std::vector<std::string>& args) { return runCli(args, std::chrono::seconds(60)); }
    RunResult cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--history", history});
        return runCli(args, std::chrono::seconds(60));
    }
    void init()
    {
        const RunResult made = runCli({"server", "init", "--server", admin});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(TestPgServer::sql(admin, grant), "");
    }

    std::filesystem::path folder;
    std::string history, admin, address, db, grant;
};

std::string hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

}  // namespace

TEST_F(CliServer, TheAdministratorMakesTheHistoryOnceAndAgainFindsItUpToDate)
{
    const RunResult made = runCli({"server", "init", "--server", admin});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "made the history, schema version 2\n"
                        "role " + db + "_bench: pushes its login's own stations and reads the history: GRANT " + db +
                        "_bench TO each bench's login\n"
                        "role " + db + "_reader: reads records, writes, files and chains' heads, nothing more: GRANT " +
                        db + "_reader TO a reader's login\n"
                        "the search has its index (pg_trgm)\n");
    const RunResult again = runCli({"server", "init", "--server", admin});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind("the history is up to date, schema version 2\n", 0), 0u) << again.out;
    // A bench without the station role reads nothing and pushes nothing.
    const RunResult refused = read({"history", "--server", address});
    EXPECT_EQ(refused.status, 8);
    EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
}

// A set pushes its record as it closes; one made while the server was away waits in the
// file and goes with history push; the server lists both, with the bench that made them.
TEST_F(CliServer, SetPushesItsRecordAndHistoryPushSendsWhatWaited)
{
    init();
    const RunResult set = cli({"--demo", "--server", address, "set", "filter=polynomial"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(server()->value(db, "SELECT count(*) FROM bh35q.records WHERE result = 'done'"), "1");

    // Nothing listens on port 1.
    const std::string away = "postgresql://" + db + "@127.0.0.1:1/" + db;
    const RunResult unreached = cli({"--demo", "--server", away, "set", "filter=moving-average"});
    EXPECT_EQ(unreached.status, 0) << "the unit is written all the same";
    EXPECT_NE(unreached.err.find("cannot be reached"), std::string::npos) << unreached.err;
    EXPECT_NE(unreached.err.find("1 record waits in the history file"), std::string::npos) << unreached.err;
    EXPECT_EQ(std::count(unreached.err.begin(), unreached.err.end(), '\n'), 1) << "one warning: " << unreached.err;

    const RunResult cannot = cli({"history", "push", "--server", away});
    EXPECT_EQ(cannot.status, 8);
    EXPECT_EQ(cannot.out, "pushed 0 records; 0 were already there; 1 remain\n");

    const RunResult pushed = cli({"history", "push", "--server", address, "--json"});
    EXPECT_EQ(pushed.status, 0) << pushed.err;
    EXPECT_EQ(pushed.out, "{\"pushed\":1,\"already\":0,\"remaining\":0,\"refused\":[]}\n");
    const RunResult nothing = cli({"history", "push", "--server", address});
    EXPECT_EQ(nothing.out, "pushed 0 records; 0 were already there; 0 remain\n");

    // Read back from the server: every record with its station and host, and by bench.
    const RunResult listed = read({"history", "--server", address, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json records = nlohmann::json::parse(listed.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["station"], records[1]["station"]);
    EXPECT_EQ(records[0]["host"], hostName());
    EXPECT_EQ(records[0]["writes"][0]["to"], "moving-average");
    const RunResult csv = read({"history", "--server", address, "--csv"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_NE(csv.out.find(",files,station,received\r\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("," + records[0]["station"].get<std::string>() + "," + records[0]["received"].get<std::string>() +
                           "\r\n"),
              std::string::npos)
        << csv.out;
    const RunResult byHost = read({"history", "--server", address, "--station", hostName()});
    EXPECT_EQ(std::count(byHost.out.begin(), byHost.out.end(), '\n'), 2) << byHost.out;
    // Each line ends with when the server received the record.
    const std::string received = records[0]["received"].get<std::string>();
    EXPECT_NE(byHost.out.find("  received " + received.substr(0, 10) + " " + received.substr(11, 8) + "Z\n"),
              std::string::npos)
        << byHost.out;
    const RunResult otherBench = read({"history", "--server", address, "--station", "bench-9"});
    EXPECT_EQ(otherBench.status, 0);
    EXPECT_EQ(otherBench.out, "");
    const RunResult shown =
        read({"history", "--server", address, "show", std::to_string(records[1]["id"].get<long long>())});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("station:     " + records[1]["station"].get<std::string>()), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("received:    " + records[1]["received"].get<std::string>()), std::string::npos)
        << shown.out;
    const RunResult none = read({"history", "--server", address, "show", "999999"});
    EXPECT_EQ(none.status, 2);
}

TEST_F(CliServer, APasswordInTheAddressIsRefusedBeforeAnythingIsDone)
{
    const std::string withPassword = "postgresql://bench3:s3cret@127.0.0.1:1/bh35q";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history", "push", "--server", withPassword},
          {"--demo", "--server", withPassword, "set", "filter=none"},
          {"server", "init", "--server", withPassword},
          {"history", "--server", withPassword}}) {
        const bool records = args[0] != "server" && args[1] != "--server";
        const RunResult r = records ? cli(args) : read(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("~/.pgpass"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(history)) << "set wrote nothing, so it recorded nothing";
}

namespace {

// The station of the records on the server, as `history --server --json` gives it.
std::string StationOnServer(const RunResult& listed)
{
    const nlohmann::json records = nlohmann::json::parse(listed.out);
    return records.empty() ? std::string() : records[0]["station"].get<std::string>();
}

}  // namespace

// A history file copied to a second bench, whose login pushes it: refused, named, exit 8.
// The administrator moves the station to the second login, which then pushes it.
TEST_F(CliServer, AStationOfAnotherLoginIsRefusedUntilTheAdministratorMovesIt)
{
    init();
    const RunResult set = cli({"--demo", "--server", address, "set", "filter=polynomial"});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::string station = StationOnServer(read({"history", "--server", address, "--json"}));
    ASSERT_EQ(station.size(), 36u);
    const std::string second = db + "b";
    ASSERT_EQ(server()->login(second, "pw-" + second), "");
    ASSERT_EQ(TestPgServer::sql(admin, "GRANT " + db + "_bench TO " + second), "");
    const std::string copy = (folder / "copy.sqlite").string();
    std::filesystem::copy_file(history, copy);
    const std::string secondAddress = server()->bench(second, db);
    const RunResult newRecord =
        runCli({"--history", copy, "--demo", "set", "filter=none"}, std::chrono::seconds(60));
    ASSERT_EQ(newRecord.status, 0) << newRecord.err;

    const RunResult refused = runCli({"--history", copy, "history", "push", "--server", secondAddress},
                                     std::chrono::seconds(60));
    EXPECT_EQ(refused.status, 8) << refused.err;
    EXPECT_NE(refused.err.find("station " + station + " belongs to login " + db + " on this server"), std::string::npos)
        << refused.err;

    const RunResult moved = runCli({"server", "move-station", station, second, "--server", admin});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, "moved station " + station + " from login " + db + " to " + second + "\n");
    const RunResult usage = runCli({"server", "move-station", station, "--server", admin});
    EXPECT_EQ(usage.status, 2);
    const RunResult pushed = runCli({"--history", copy, "history", "push", "--server", secondAddress},
                                    std::chrono::seconds(60));
    EXPECT_EQ(pushed.status, 0) << pushed.err;
    EXPECT_EQ(pushed.out, "pushed 1 record; 0 were already there; 0 remain\n");
}

// verify: intact, then a record altered on the server by its owner behind the guards is found,
// named by its station and id, exit 1. A fork pushed from a copy is refused and shown.
TEST_F(CliServer, VerifyFindsARecordAlteredOnTheServerAndAPushShowsWhatWasRefused)
{
    init();
    for (const char* filter : {"filter=polynomial", "filter=none"}) {
        const RunResult set = cli({"--demo", "--server", address, "set", filter});
        ASSERT_EQ(set.status, 0) << set.err;
    }
    const RunResult intact = read({"history", "verify", "--server", address});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, "2 records checked on the server: intact\n");
    const std::string station = StationOnServer(read({"history", "--server", address, "--json"}));

    const std::string copy = (folder / "copy.sqlite").string();
    std::filesystem::copy_file(history, copy);
    ASSERT_EQ(runCli({"--history", copy, "--demo", "set", "filter=moving-average"}).status, 0);
    ASSERT_EQ(cli({"--demo", "set", "filter=polynomial"}).status, 0);
    ASSERT_EQ(cli({"history", "push", "--server", address}).status, 0);
    const RunResult fork = runCli({"--history", copy, "history", "push", "--server", address}, std::chrono::seconds(60));
    EXPECT_EQ(fork.status, 8) << fork.err;
    EXPECT_EQ(fork.out.rfind("refused record 3 (conflict): the server holds record 3 of this station, closed, with "
                             "other content\npushed 0 records; 0 were already there; ",
                             0),
              0u)
        << fork.out;
    EXPECT_NE(fork.err.find("refused records of this push: 1 record refused"), std::string::npos) << fork.err;

    ASSERT_EQ(TestPgServer::sql(admin, "ALTER TABLE bh35q.records DISABLE TRIGGER USER;"
                                       "UPDATE bh35q.records SET tag = 'ALTERED' WHERE local_id = 1;"
                                       "ALTER TABLE bh35q.records ENABLE TRIGGER USER;"),
              "");
    const RunResult broken = read({"history", "verify", "--server", address, "--station", station});
    EXPECT_EQ(broken.status, 1) << broken.err;
    EXPECT_EQ(broken.out, "station " + station + " record 1: its content on the server does not give its hash\n"
                          "3 records checked on the server: 1 broken\n");
}
