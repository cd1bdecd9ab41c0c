// bh35q-cli with a history server, as a site's administrator and a bench's technician run
// it, against a PostgreSQL of the test's own: server init, set and apply pushing their
// records as they close, history push, and the server's records read back.
#include "core/history/history_store.h"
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
        grant = "GRANT bh35q_station TO " + name;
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
    EXPECT_EQ(made.out, "made the history, schema version 1; role bh35q_station may insert and read records: "
                        "GRANT bh35q_station TO each bench's login\n");
    const RunResult again = runCli({"server", "init", "--server", admin});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind("the history is up to date, schema version 1;", 0), 0u) << again.out;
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
    EXPECT_EQ(pushed.out, "{\"pushed\":1,\"already\":0,\"remaining\":0}\n");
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
    EXPECT_NE(csv.out.find(",files,station\r\n"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("," + records[0]["station"].get<std::string>() + "\r\n"), std::string::npos) << csv.out;
    const RunResult byHost = read({"history", "--server", address, "--station", hostName()});
    EXPECT_EQ(std::count(byHost.out.begin(), byHost.out.end(), '\n'), 2) << byHost.out;
    const RunResult otherBench = read({"history", "--server", address, "--station", "bench-9"});
    EXPECT_EQ(otherBench.status, 0);
    EXPECT_EQ(otherBench.out, "");
    const RunResult shown =
        read({"history", "--server", address, "show", std::to_string(records[1]["id"].get<long long>())});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("station:     " + records[1]["station"].get<std::string>()), std::string::npos)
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

// Another bench's texts, read from the server: the host, the tag and the error with escape
// sequences in them are shown as \x1b..., and a record stays one row.
TEST_F(CliServer, AnotherBenchsTextIsShownEscaped)
{
    init();
    HistoryContext c;
    c.tool = "cli";
    c.command = "set filter=none";
    c.version = "1.0.0.0";
    c.operatorName = "technik";
    c.host = "bench\x1b]52;c;aGk=\x07";
    c.port = "ttyUSB0";
    c.tag = "PS3\r\x1b[2K\nFT\xC2\x9B" "1m";
    {
        HistoryStore::Opened opened = HistoryStore::open(history);
        ASSERT_TRUE(opened.store) << HistoryMessage(opened.error, history);
        std::int64_t id = 0;
        ASSERT_FALSE(opened.store->begin(c, AllSettings(TDeviceConfig{}), id));
        ASSERT_FALSE(opened.store->close(id, AllSettings(TDeviceConfig{}), HistoryResult::Failed, "lost\x1b[8m"));
    }
    const RunResult pushed = cli({"history", "push", "--server", address});
    ASSERT_EQ(pushed.status, 0) << pushed.err;

    const RunResult listed = read({"history", "--server", address});
    const RunResult shown = read({"history", "--server", address, "show", "1"});
    for (const RunResult* r : {&listed, &shown}) {
        EXPECT_EQ(r->status, 0) << r->err;
        for (const char raw : {'\x1b', '\x07', '\r', '\x9b'})
            EXPECT_EQ(r->out.find(raw), std::string::npos) << int(static_cast<unsigned char>(raw)) << " raw:\n" << r->out;
    }
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
    EXPECT_NE(listed.out.find("  PS3\\x0d\\x1b[2K\\x0aFT\\xc2\\x9b1m  "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  bench\\x1b]52;c;aGk=\\x07\n"), std::string::npos) << listed.out;
    EXPECT_NE(shown.out.find("\noperator:    technik on bench\\x1b]52;c;aGk=\\x07\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\nerror:       lost\\x1b[8m\n"), std::string::npos) << shown.out;
}
