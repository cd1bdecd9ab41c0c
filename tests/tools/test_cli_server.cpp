// bh35q-cli with a history server, as a site's administrator and a bench's technician run
// it, against a PostgreSQL of the test's own with TLS: server init, set and apply pushing their
// records as they close, history push, and the server's records read back; a server that
// holds its records locked, one without TLS, and addresses that give something up.
#include "core/sim/pty_unit.h"
#include "core/history/history_store.h"
#include "support/cli_run.h"
#include "support/pg_server.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class CliServer : public PgServerSuite<::testing::Test, true> {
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
        // As a site writes it: no sslmode (so verify-full), the site's authority named.
        address = server()->verified(name, name);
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

    // What a bench's CLI records of `command` on ttyUSB0, with `tag`, whatever bytes it holds.
    static HistoryContext recordContext(const std::string& command, const std::string& tag)
    {
        HistoryContext c;
        c.tool = "cli";
        c.command = command;
        c.version = "1.0.0.0";
        c.operatorName = "technik";
        c.port = "ttyUSB0";
        c.tag = tag;
        return c;
    }
    // Writes a closed record straight into the history file, as an older version could have
    // kept it: no check of its texts on the way.
    void writeRecord(const HistoryContext& c, HistoryResult result, const std::string& error)
    {
        HistoryStore::Opened opened = HistoryStore::open(history);
        ASSERT_TRUE(opened.store) << HistoryMessage(opened.error, history);
        std::int64_t id = 0;
        ASSERT_FALSE(opened.store->begin(c, AllSettings(TDeviceConfig{}), id));
        ASSERT_FALSE(opened.store->close(id, AllSettings(TDeviceConfig{}), result, error));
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
                        "the search has its index (pg_trgm)\n"
                        "role " + db + "_bench: pushes its login's own stations and reads the history: GRANT " + db +
                        "_bench TO each bench's login\n"
                        "role " + db + "_reader: reads records, writes, files and chains' heads, nothing more: GRANT " +
                        db + "_reader TO a reader's login\n");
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
    const std::string away = "postgresql://" + db + "@localhost:1/" + db + "?sslrootcert=" +
                             TestPgServer::addressPath(server()->caFile());
    const RunResult unreached = cli({"--demo", "--server", away, "set", "filter=moving-average"});
    EXPECT_EQ(unreached.status, 0) << "the unit is written all the same";
    EXPECT_NE(unreached.err.find("cannot be reached"), std::string::npos) << unreached.err;
    EXPECT_NE(unreached.err.find("\nbh35q-cli: warning: 1 record not yet on the server; bh35q-cli history push sends "
                                 "it\n"),
              std::string::npos)
        << unreached.err;
    EXPECT_EQ(std::count(unreached.err.begin(), unreached.err.end(), '\n'), 2)
        << "one warning as it failed, one line at the end: " << unreached.err;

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
    const std::string withKeyPassword = "postgresql://bench3@127.0.0.1:1/bh35q?sslpassword=s3cret";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history", "push", "--server", withPassword},
          {"--demo", "--server", withPassword, "set", "filter=none"},
          {"server", "init", "--server", withPassword},
          {"history", "--server", withPassword},
          {"history", "push", "--server", withKeyPassword},
          {"--demo", "--server", withKeyPassword, "set", "filter=none"}}) {
        const bool records = args[0] != "server" && args[1] != "--server";
        const RunResult r = records ? cli(args) : read(args);
        EXPECT_EQ(r.status, 2) << args[0];
        const bool key = std::any_of(args.begin(), args.end(), [](const std::string& a) {
            return a.find("sslpassword") != std::string::npos;
        });
        EXPECT_NE(r.err.find(key ? "client key's password" : "~/.pgpass"), std::string::npos) << r.err;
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
    HistoryContext c = recordContext("set filter=none", "PS3\r\x1b[2K\nFT\xC2\x9B" "1m");
    c.host = "bench\x1b]52;c;aGk=\x07";
    ASSERT_NO_FATAL_FAILURE(writeRecord(c, HistoryResult::Failed, "lost\x1b[8m"));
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
    EXPECT_NE(listed.out.find("  bench\\x1b]52;c;aGk=\\x07  received "), std::string::npos) << listed.out;
    EXPECT_NE(shown.out.find("\noperator:    technik on bench\\x1b]52;c;aGk=\\x07\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\nerror:       lost\\x1b[8m\n"), std::string::npos) << shown.out;
}

namespace {

// The station of the records on the server, as `history --server --json` gives it.
// A history file copied to another laptop, with its write-ahead log (where its newest records
// are until SQLite copies them into the file).
void CopyHistory(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to);
    if (std::filesystem::exists(from + "-wal"))
        std::filesystem::copy_file(from + "-wal", to + "-wal");
}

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
    CopyHistory(history, copy);
    const std::string secondAddress = server()->verified(second, db);
    const RunResult newRecord =
        runCli({"--history", copy, "--demo", "set", "filter=moving-average"}, std::chrono::seconds(60));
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
    for (const char* filter : {"filter=polynomial", "filter=moving-average"}) {
        const RunResult set = cli({"--demo", "--server", address, "set", filter});
        ASSERT_EQ(set.status, 0) << set.err;
    }
    const RunResult intact = cli({"history", "verify", "--server", address});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, "2 records checked on the server: intact\n2 records of " + history +
                              " compared with the server's: the same\n");
    const std::string station = StationOnServer(read({"history", "--server", address, "--json"}));

    const std::string copy = (folder / "copy.sqlite").string();
    CopyHistory(history, copy);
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
    const RunResult broken = cli({"history", "verify", "--server", address, "--station", station});
    EXPECT_EQ(broken.status, 1) << broken.err;
    EXPECT_EQ(broken.out, "station " + station + " record 1: its content on the server does not give its hash\n"
                          "3 records checked on the server: 1 broken\n"
                          "station " + station + " record 1: the server's record differs from the file's\n"
                          "3 records of " + history + " compared with the server's: 1 differ\n");
}

namespace {

// The production loop's slots: a unit in place on each.
class Slot {
public:
    Slot() : pty_(options()) {}
    const std::string& port() const { return pty_.path(); }

private:
    static PtyUnitOptions options()
    {
        PtyUnitOptions o;
        o.paced = false;
        return o;
    }
    PtyUnit pty_;
};

std::string temp(const std::filesystem::path& folder, const std::string& name, const std::string& text)
{
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << text;
    return path.string();
}

const char* const PumpStation = R"({"format": "bh35q-configuration", "version": 1,
 "configuration": {"filter": "polynomial", "ao.end": 8000}})";
}  // namespace

// The server's records held by another session: apply ends within its bounds, with its own
// result and a line for what did not go; history push says the server did not answer in time.
TEST_F(CliServer, ALockedServerNeverHoldsUpApplyOrHistoryPush)
{
    init();
    HeldLock lock(admin, "bh35q.records");
    ASSERT_TRUE(lock.held()) << lock.error();
    lock.releaseWithin(std::chrono::seconds(90));
    const RunResult applied = cli({"--demo", "--server", address, "apply", temp(folder, "pump.json", PumpStation)});
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.out, "written filter: none -> polynomial\nwritten ao.end: 10000 -> 8000\n");
    EXPECT_NE(applied.err.find("did not answer in time"), std::string::npos) << applied.err;
    EXPECT_NE(applied.err.find("bh35q-cli: warning: 1 record not yet on the server; bh35q-cli history push sends it\n"),
              std::string::npos)
        << applied.err;

    const RunResult pushed = cli({"history", "push", "--server", address});
    EXPECT_EQ(pushed.status, 8) << pushed.err;
    EXPECT_EQ(pushed.out, "pushed 0 records; 0 were already there; 1 remain\n");
    EXPECT_NE(pushed.err.find("did not answer in time"), std::string::npos) << pushed.err;
    EXPECT_FALSE(lock.releasedByItself()) << "a command waited for the lock's end";
    lock.release();
    EXPECT_EQ(cli({"history", "push", "--server", address}).out, "pushed 1 record; 0 were already there; 0 remain\n");
}

// The loop programs every unit while the server holds its records, and ends as it would
// without a server: its summary, its status, and the records that wait counted.
TEST_F(CliServer, TheLoopNeverWaitsForALockedServer)
{
    init();
    HeldLock lock(admin, "bh35q.records");
    ASSERT_TRUE(lock.held()) << lock.error();
    lock.releaseWithin(std::chrono::seconds(90));
    Slot a, b;
    const RunResult r = cli({"--server", address, "--port", a.port(), "--port", b.port(), "apply",
                             temp(folder, "loop.json", PumpStation), "--loop", "--count", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line, last;
    int units = 0;
    while (std::getline(lines, line)) {
        units += line.find(" done, 2 settings written, ") != std::string::npos;
        last = line;
    }
    EXPECT_EQ(units, 2) << r.out;
    EXPECT_EQ(last, "programmed 2, failed 0");
    EXPECT_NE(r.err.find("bh35q-cli: warning: 2 records not yet on the server; bh35q-cli history push sends them\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(lock.releasedByItself()) << "the loop waited for the lock's end";
}

// A tag that is not UTF-8, as a shell in another code page passes it: the unit is written, the
// record goes to the server with U+FFFD in place of what was not UTF-8, and nothing crashes.
TEST_F(CliServer, ATagThatIsNotUtf8IsPushedAll)
{
    init();
    // At the command line it is refused, and nothing is written or recorded.
    const RunResult set = cli({"--demo", "--server", address, "--tag", "PS3 \xff", "set", "filter=polynomial"});
    EXPECT_EQ(set.status, 2) << set.err;
    // A record that holds one all the same (as an older version kept it) is pushed, as U+FFFD.
    ASSERT_NO_FATAL_FAILURE(writeRecord(recordContext("set filter=polynomial", "PS3 \xff"), HistoryResult::Done, ""));
    const RunResult pushed = cli({"history", "push", "--server", address});
    ASSERT_EQ(pushed.status, 0) << pushed.err;
    const RunResult listed = read({"history", "--server", address, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json records = nlohmann::json::parse(listed.out);
    ASSERT_EQ(records.size(), 1u) << listed.out;
    EXPECT_EQ(records[0]["tag"], "PS3 \xEF\xBF\xBD");
}

// The link as its address sets it: a server without TLS is refused by default; a weaker
// sslmode written in the address is honoured, with one warning a run of what it gives up.
TEST_F(CliServer, AServerWithoutTlsIsRefusedAndAWeakerSslmodeWarnsOnce)
{
    init();
    TestPgServer plain;
    ASSERT_TRUE(plain.started());
    ASSERT_EQ(plain.database("plainsite"), "");
    ASSERT_EQ(runCli({"server", "init", "--server", plain.admin("plainsite")}).status, 0);
    ASSERT_EQ(plain.login("plainbench", "pw-plain"), "");
    ASSERT_EQ(TestPgServer::sql(plain.admin("plainsite"), "GRANT plainsite_bench TO plainbench"), "");

    // Any authority will do: the server never gets as far as showing a certificate.
    const RunResult refused = read({"history", "--server", plain.verified("plainbench", "plainsite",
                                                                          TestPgServer::addressPath(plain.wrongCaFile()))});
    EXPECT_EQ(refused.status, 8);
    EXPECT_NE(refused.err.find("offers no TLS"), std::string::npos) << refused.err;

    const struct {
        std::string address;
        const char* warning;
    } weaker[] = {
        {plain.bench("plainbench", "plainsite", "localhost", "sslmode=disable"),
         "is not encrypted (sslmode=disable in its address)"},
        {server()->bench(db, db, "localhost", "sslmode=require"), "is not verified (sslmode=require in its address)"},
    };
    for (const auto& w : weaker) {
        const RunResult set = cli({"--demo", "--server", w.address, "set", "filter=polynomial"});
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.err.rfind("bh35q-cli: warning: ", 0), 0u) << set.err;
        EXPECT_NE(set.err.find(w.warning), std::string::npos) << set.err;
        EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << "one warning: " << set.err;
        const RunResult pushed = cli({"history", "push", "--server", w.address});
        EXPECT_EQ(pushed.status, 0) << pushed.err;
        EXPECT_NE(pushed.err.find(w.warning), std::string::npos) << pushed.err;
    }
    // Verified, or on the server's own socket: nothing to say.
    EXPECT_EQ(cli({"history", "push", "--server", address}).err, "");
    EXPECT_EQ(read({"history", "--server", plain.admin("plainsite"), "--limit", "1"}).err, "");
}
