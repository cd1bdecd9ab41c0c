// The history server against a real PostgreSQL of the test's own: pushes that are cut short
// and pushed again, two benches at once, the rules the server keeps whoever connects, TLS
// with the server's certificate checked, and servers that are not this program's.
#include "core/history/history_recorder.h"
#include "core/history/history_search.h"
#include "history/server_fixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <cstdint>
#include <functional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#endif

namespace {

// Pushes `file` to `address` in batches of 10, calling `atSecondCommit` once the server
// committed the second batch and before the file notes it; true when the push could start.
bool PushUntilSecondCommit(const std::filesystem::path& file, const std::string& address,
                           const std::function<void()>& atSecondCommit)
{
    auto opened = HistoryStore::open(file);
    auto c = HistoryServer::connect(address);
    if (!opened.store || !c.server)
        return false;
    PushOptions options;
    options.batchSize = 10;
    int batches = 0;
    options.afterServerCommit = [&] {
        if (++batches == 2)
            atSecondCommit();
    };
    PushCount count;
    PushHistory(*opened.store, *c.server, count, options);
    return true;
}

// Runs that push in a process of its own, killed at the second commit: empty when it was
// killed there, else what happened.
#ifdef _WIN32
// The child is this program again, running PushChild alone with the file, the address and
// a pipe in its environment: at the second commit it writes a line to the pipe and waits
// there until this process ends it.
const char* const ChildFile = "BH35_PUSH_CHILD_FILE";
const char* const ChildAddress = "BH35_PUSH_CHILD_ADDRESS";
const char* const ChildPipe = "BH35_PUSH_CHILD_PIPE";
const UINT Killed = 9;

std::string PushKilledAtSecondCommit(const std::filesystem::path& file, const std::string& address)
{
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        return "no pipe";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    SetEnvironmentVariableA(ChildFile, file.string().c_str());
    SetEnvironmentVariableA(ChildAddress, address.c_str());
    SetEnvironmentVariableA(ChildPipe, std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)).c_str());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = "\"" + std::string(self) + "\" --gtest_filter=PushChild.*";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const bool started =
        CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    for (const char* name : {ChildFile, ChildAddress, ChildPipe})
        SetEnvironmentVariableA(name, nullptr);
    CloseHandle(writeEnd);  // the child's copy alone: a child that ends early ends the read
    if (!started) {
        CloseHandle(readEnd);
        return "the child did not start";
    }
    std::string line;
    char ch = 0;
    DWORD got = 0;
    while (ReadFile(readEnd, &ch, 1, &got, nullptr) && got == 1 && ch != '\n')
        line += ch;
    CloseHandle(readEnd);
    if (line == "committed")
        TerminateProcess(child.hProcess, Killed);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return line == "committed" && status == Killed ? ""
                                                   : "the child said \"" + line + "\" and ended with " +
                                                         std::to_string(status);
}
#else
std::string PushKilledAtSecondCommit(const std::filesystem::path& file, const std::string& address)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        PushUntilSecondCommit(file, address, [] { ::kill(::getpid(), SIGKILL); });
        ::_exit(4);  // never reached when the push got that far
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the child ended with " + std::to_string(status);
}
#endif

}  // namespace

TEST_F(ServerHistory, APushSendsEveryRecordOnceAndTheRecordsReadBackTheSame)
{
    auto store = openStore();
    for (int i = 0; i < 3; ++i)
        WriteRecord(*store, SomeContext("ttyUSB" + std::to_string(i)), 2 + i);
    std::int64_t open = 0;
    ASSERT_FALSE(store->begin(SomeContext("ttyUSB9", "ČERPADLO 3"), FactoryState(), open));

    ExpectPushed(push(*store), 4, 0, 0);
    ExpectPushed(push(*store), 0, 0, 0);  // nothing new: nothing sent
    EXPECT_EQ(count("bh35q.records"), "4");
    EXPECT_EQ(count("bh35q.writes"), "9");

    std::vector<HistoryRecord> local, there = onServer();
    ASSERT_FALSE(store->list({}, local));
    ASSERT_EQ(there.size(), local.size());
    std::string station;
    ASSERT_FALSE(store->station(station));
    EXPECT_EQ(station.size(), 36u);
    for (HistoryRecord& r : there) {
        EXPECT_EQ(r.station, station);
        const auto same = std::find_if(local.begin(), local.end(), [&](const HistoryRecord& l) {
            return l.context.port == r.context.port;
        });
        ASSERT_NE(same, local.end());
        EXPECT_EQ(r.context, same->context);
        EXPECT_EQ(r.writes, same->writes);
        EXPECT_EQ(r.files, same->files);
        EXPECT_EQ(r.asFound, same->asFound);
        EXPECT_EQ(r.asLeft, same->asLeft);
        EXPECT_EQ(r.result, same->result);
        EXPECT_EQ(r.started, same->started);
    }
    // The bench's filter on the server: by the station's id or by its host name.
    EXPECT_EQ(onServer(station).size(), 4u);
    EXPECT_EQ(onServer("LAPTOP").size(), 4u);
    EXPECT_EQ(onServer("another-bench").size(), 0u);
}

TEST_F(ServerHistory, AnOpenRecordGainsItsWritesFilesTagAndCloseOnTheServer)
{
    auto store = openStore();
    std::int64_t id = 0;
    ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), id));
    ASSERT_FALSE(store->append(id, {P("ai1.end"), 1, 2, 2, HistoryOutcome::Written}));
    ExpectPushed(push(*store), 1, 0, 0);
    ExpectPushed(push(*store), 0, 0, 0);  // unchanged while open: not sent again

    ASSERT_FALSE(store->append(id, {P("ai1.end"), 2, 3, 3, HistoryOutcome::Written}));
    ASSERT_FALSE(store->addFile(id, {"pump4.json", "abc"}));
    ASSERT_FALSE(store->setTag(id, "PS3-FT102"));
    ASSERT_FALSE(store->close(id, FactoryState(), HistoryResult::Done));
    ExpectPushed(push(*store), 1, 0, 0);

    const auto there = onServer();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].result, HistoryResult::Done);
    EXPECT_EQ(there[0].writes.size(), 2u);
    EXPECT_EQ(there[0].files.size(), 2u);
    EXPECT_EQ(there[0].context.tag, "PS3-FT102");
    ExpectPushed(push(*store), 0, 0, 0);
}

// The server stops after the first batch: the push says so and how many remain; started
// again, the next push sends the rest, none twice.
TEST_F(ServerHistory, AServerStoppedMidPushLosesNothingAndDuplicatesNothing)
{
    auto store = openStore();
    for (int i = 0; i < 30; ++i)
        WriteRecord(*store, SomeContext(), 1);
    auto s = connect();
    ASSERT_TRUE(s);
    PushOptions options;
    options.batchSize = 10;
    options.afterBatch = [](const PushCount& c) {
        if (c.pushed == 10) {
            EXPECT_EQ(server()->stop(), 0);
        }
    };
    PushCount c;
    const ServerError e = PushHistory(*store, *s, c, options);
    EXPECT_EQ(e.kind, ServerFault::Unreachable) << ServerMessage(e, address);
    EXPECT_EQ(c.pushed, 10);
    EXPECT_EQ(c.remaining, 20);
    s.reset();

    ASSERT_EQ(server()->restart(), 0);
    ExpectPushed(push(*store, Batches(10)), 20, 0, 0);
    EXPECT_EQ(count("bh35q.records"), "30");
    EXPECT_EQ(count("bh35q.writes"), "30");
}

// The pushing process is killed with a batch committed on the server and not yet noted in
// the file: the next push finds all there, none twice, and says which it found.
TEST_F(ServerHistory, APushKilledLosesNothingAndDuplicatesNothing)
{
    auto store = openStore();
    for (int i = 0; i < 30; ++i)
        WriteRecord(*store, SomeContext(), 2);
    store.reset();

    EXPECT_EQ(PushKilledAtSecondCommit(file, address), "");
    EXPECT_EQ(count("bh35q.records"), "20");
    store = openStore();
    ExpectPushed(push(*store, Batches(10)), 10, 10, 0);
    EXPECT_EQ(count("bh35q.records"), "30");
    EXPECT_EQ(count("bh35q.writes"), "60");
}

// The push of the window and the tools: on its own thread, after each record closed; a
// server away leaves the records waiting in the file, and they go with the next push.
TEST_F(ServerHistory, ThePusherSendsClosedRecordsAndCountsThoseWaiting)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    std::vector<HistoryPusher::State> states;
    std::mutex m;
    {
        HistoryPusher pusher(file, address, [&](const HistoryPusher::State& s) {
            std::lock_guard lock(m);
            states.push_back(s);
        });
        pusher.push();
        ASSERT_TRUE(pusher.settle(std::chrono::seconds(30)));
        EXPECT_FALSE(pusher.state().error) << ServerMessage(pusher.state().error, address);
        EXPECT_EQ(pusher.state().waiting, 0);
        EXPECT_EQ(count("bh35q.records"), "1");

        ASSERT_EQ(server()->stop(), 0);
        WriteRecord(*store, SomeContext(), 1);
        WriteRecord(*store, SomeContext(), 1);
        pusher.push();
        ASSERT_TRUE(pusher.settle(std::chrono::seconds(30)));
        EXPECT_EQ(pusher.state().error.kind, ServerFault::Unreachable);
        EXPECT_EQ(pusher.state().waiting, 2);

        ASSERT_EQ(server()->restart(), 0);
        WriteRecord(*store, SomeContext(), 1);
        pusher.push();
        ASSERT_TRUE(pusher.settle(std::chrono::seconds(30)));
        EXPECT_FALSE(pusher.state().error);
        EXPECT_EQ(pusher.state().waiting, 0);
    }
    EXPECT_EQ(count("bh35q.records"), "4");
    std::lock_guard lock(m);
    EXPECT_EQ(states.size(), 3u);
}

TEST_F(ServerHistory, TwoBenchesPushAtOnce)
{
    const std::string other = otherBench();
    auto first = openStore();
    auto second = HistoryStore::open(folder / "other.sqlite").store;
    ASSERT_TRUE(second);
    for (int i = 0; i < 200; ++i) {
        WriteRecord(*first, SomeContext("ttyUSB0"), 1);
        WriteRecord(*second, SomeContext("ttyUSB1"), 1);
    }
    const auto pushAll = [](HistoryStore* store, std::string at, PushCount* count) {
        auto c = HistoryServer::connect(at);
        ASSERT_TRUE(c.server) << ServerMessage(c.error, at);
        EXPECT_FALSE(PushHistory(*store, *c.server, *count, Batches(25)));
    };
    PushCount a, b;
    std::thread one(pushAll, first.get(), address, &a), two(pushAll, second.get(), other, &b);
    one.join();
    two.join();
    ExpectPushed(a, 200, 0, 0);
    ExpectPushed(b, 200, 0, 0);
    EXPECT_EQ(count("bh35q.records"), "400");
    EXPECT_EQ(count("bh35q.stations"), "2");
    EXPECT_EQ(server()->value(db, "SELECT count(DISTINCT pushed_by) FROM bh35q.records"), "2");
}

// Whatever a bench's login sends, the server keeps its records as they were closed.
TEST_F(ServerHistory, ABenchsLoginCannotChangeDeleteOrDropTheHistory)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    std::int64_t open = 0;
    ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), open));
    ASSERT_FALSE(store->append(open, {P("ai1.end"), 1, 2, 2, HistoryOutcome::Written}));
    ExpectPushed(push(*store), 2, 0, 0);
    const std::string closed = "station = (SELECT station FROM bh35q.records LIMIT 1) AND local_id = 1";
    const std::string opened = "station = (SELECT station FROM bh35q.records LIMIT 1) AND local_id = 2";
    const char* refused[] = {
        "UPDATE bh35q.records SET tag = 'X' WHERE %s",
        "UPDATE bh35q.records SET result = 'failed' WHERE %s",
        "DELETE FROM bh35q.records WHERE %s",
        "DELETE FROM bh35q.writes",
        "UPDATE bh35q.writes SET to_value = '9'",
        "TRUNCATE bh35q.records CASCADE",
        "DROP TABLE bh35q.records CASCADE",
        "ALTER TABLE bh35q.records DISABLE TRIGGER ALL",
        "UPDATE bh35q.about SET version = 7",
        "CREATE TABLE bh35q.mine (x int)",
        "INSERT INTO bh35q.records (station, local_id, started, tool, as_found, pushed_by) "
        "SELECT station, 99, started, tool, as_found, 'someone else' FROM bh35q.records WHERE %s",
        "INSERT INTO bh35q.writes SELECT station, local_id, 9, 'ai1.end', '1', '2', 'written', '2' FROM bh35q.records WHERE %s",
        "UPDATE bh35q.chain_heads SET seq = 0",
        "UPDATE bh35q.stations SET login = current_user",
        "INSERT INTO bh35q.refusals (station, local_id, kind, reason, in_chain) "
        "SELECT station, 99, 'gap', 'x', false FROM bh35q.records WHERE %s",
        "SELECT login FROM bh35q.stations",
        "SELECT pushed_by FROM bh35q.records",
        "SELECT bh35q.move_station(station, current_user) FROM bh35q.records WHERE %s",
    };
    for (const char* statement : refused) {
        std::string sql = statement;
        if (const auto at = sql.find("%s"); at != std::string::npos)
            sql.replace(at, 2, closed);
        EXPECT_NE(TestPgServer::sql(address, sql), "") << sql << " was not refused";
    }
    // Not even an open record's tag or close: the login's only way in is its push.
    for (const char* column : {"as_found = '{}'", "pushed_by = 'me'", "tag = 'PS3'", "result = 'done'"})
        EXPECT_NE(TestPgServer::sql(address, "UPDATE bh35q.records SET " + std::string(column) + " WHERE " + opened), "")
            << column;
    EXPECT_NE(TestPgServer::sql(address, "DELETE FROM bh35q.records WHERE " + opened), "");
    EXPECT_EQ(count("bh35q.records"), "2");
    EXPECT_EQ(count("bh35q.writes"), "2");
    EXPECT_EQ(server()->value(db, "SELECT tag FROM bh35q.records WHERE local_id = 2"), "PS3-FT101");
    EXPECT_EQ(server()->value(db, "SELECT version FROM bh35q.about"), std::to_string(ServerSchemaVersion));
}

// Benches' clocks differ: the server lists by the time it received each record, by its own
// clock, newest first, and gives both times.
TEST_F(ServerHistory, ListingsAreInTheOrderTheServerReceivedTheRecords)
{
    auto ahead = openStore();
    std::int64_t id = 0;
    ASSERT_FALSE(ahead->begin(SomeContext("ttyUSB0", "AHEAD"), FactoryState(), id, "2099-01-01T00:00:00.000Z"));
    ASSERT_FALSE(ahead->close(id, FactoryState(), HistoryResult::Done));
    ExpectPushed(push(*ahead), 1, 0, 0);
    auto behind = HistoryStore::open(folder / "behind.sqlite").store;
    ASSERT_TRUE(behind);
    ASSERT_FALSE(behind->begin(SomeContext("ttyUSB1", "BEHIND"), FactoryState(), id, "2020-01-01T00:00:00.000Z"));
    ASSERT_FALSE(behind->close(id, FactoryState(), HistoryResult::Done));
    ExpectPushed(push(*behind), 1, 0, 0);

    const auto there = onServer();
    ASSERT_EQ(there.size(), 2u);
    EXPECT_EQ(there[0].context.tag, "BEHIND");
    EXPECT_EQ(there[1].context.tag, "AHEAD");
    EXPECT_EQ(there[0].started, "2020-01-01T00:00:00.000Z");
    EXPECT_GT(there[0].received, there[1].received);
    EXPECT_EQ(there[0].received.size(), 24u) << there[0].received;  // as the history writes times
    HistoryRecord shown;
    auto s = connect();
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->record(there[1].id, shown));
    EXPECT_EQ(shown.received, there[1].received);
}

// A listing of the whole server without a limit is read a page at a time, each page after the
// last record of the one before: a record the server receives meanwhile, older in that order
// than the pages read so far, still comes at its end; a listing held in one statement (one
// snapshot) would not have it.
TEST_F(ServerHistory, AListingOfTheWholeServerComesAPageAtATime)
{
    auto store = openStore();
    const int records = ServerListPage * 2 + 200;
    for (int i = 0; i < records; ++i)
        WriteRecord(*store, SomeContext(), 0);
    ExpectPushed(push(*store), records, 0, 0);
    auto s = connect();
    ASSERT_TRUE(s);
    std::vector<HistoryRecord> seen;
    ASSERT_FALSE(s->visit({}, {}, [&](HistoryRecord& r) {
        if (seen.empty()) {
            EXPECT_EQ(TestPgServer::sql(server()->admin(db),
                                        "INSERT INTO bh35q.records (station, local_id, started, tool, as_found, "
                                        "pushed_by, received) SELECT id, 999999, '2000-01-01T00:00:00.000Z', 'cli', "
                                        "'{}', 'admin', '2000-01-01' FROM bh35q.stations"),
                      "");
        }
        seen.push_back(r);
        return true;
    }));
    ASSERT_EQ(seen.size(), std::size_t(records + 1));
    EXPECT_EQ(seen.back().started, "2000-01-01T00:00:00.000Z");
    for (std::size_t i = 1; i < seen.size(); ++i)
        ASSERT_TRUE(seen[i - 1].received > seen[i].received ||
                    (seen[i - 1].received == seen[i].received && seen[i - 1].id > seen[i].id))
            << i;
    // Stopped by the reader, or by a limit.
    int taken = 0;
    ASSERT_FALSE(s->visit({}, {}, [&](HistoryRecord&) { return ++taken < 10; }));
    EXPECT_EQ(taken, 10);
    taken = 0;
    ASSERT_FALSE(s->visit(Filter([](HistoryFilter& f) { f.limit = ServerListPage + 7; }), {}, [&](HistoryRecord&) {
        ++taken;
        return true;
    }));
    EXPECT_EQ(taken, ServerListPage + 7);
}

// The server's search folds case exactly as the file's: one table of letters, used by the
// program (HistoryFoldCase) and by the server's SQL (bh35q.fold). Czech letters, other Latin
// ones, and letters that neither folds; the same records found in the file and on the server.
TEST_F(ServerHistory, TheServersSearchFoldsCaseAsTheFilesDoes)
{
    RawConnection admin(server()->admin(db));
    ASSERT_TRUE(admin.ok());
    const std::string texts[] = {"ČŘŠŽÝÁÍÉÚŮĎŤŇ čřšžýáíéúůďťň", "ÄÖÜ ß ÅÆØ ŁŃŚŹŻ ŐŰ Ÿ ÿ", "İı ĸ ŉ ſ ×÷",
                                 "ΣΟΦΙΑ σοφια ДОМ дом", "ABC xyz 123 \xF0\x9F\x92\xA7"};
    for (const std::string& text : texts) {
        ASSERT_EQ(admin.run("SELECT bh35q.fold($1)", {text}), "");
        EXPECT_EQ(admin.first(), HistoryFoldCase(text)) << text;
    }
    // Every capital of the table, each made its small letter on both sides.
    ASSERT_EQ(admin.run("SELECT bh35q.fold($1)", {HistoryFoldCapitals()}), "");
    EXPECT_EQ(admin.first(), HistoryFoldSmalls());
    EXPECT_EQ(HistoryFoldCase(HistoryFoldCapitals()), HistoryFoldSmalls());
    EXPECT_EQ(HistoryCasePairs().size(), 118u);

    auto store = openStore();
    const char* tags[] = {"ČERPADLO ŘEKA", "Žďár nad Sázavou", "ÚŽLABINA", "ΣΟΦΙΑ", "İSTANBUL", "STRASSE"};
    for (const char* tag : tags)
        WriteRecord(*store, SomeContext("ttyUSB0", tag), 1);
    ExpectPushed(push(*store), std::size(tags), 0, 0);
    auto s = connect();
    ASSERT_TRUE(s);
    for (const char* search : {"čerpadlo", "řeka", "ŽĎÁR", "úžlab", "σοφια", "istanbul", "straße", "strasse", "ai1.END"}) {
        const HistoryFilter filter = Filter([&](HistoryFilter& f) { f.text = search; });
        std::vector<HistoryRecord> inFile, onTheServer;
        ASSERT_FALSE(store->list(filter, inFile));
        ASSERT_FALSE(s->list(filter, {}, onTheServer));
        const auto tagsOf = [](const std::vector<HistoryRecord>& records) {
            std::vector<std::string> found;
            for (const HistoryRecord& r : records)
                found.push_back(r.context.tag);
            std::sort(found.begin(), found.end());
            return found;
        };
        EXPECT_EQ(tagsOf(onTheServer), tagsOf(inFile)) << search;
    }
}

TEST_F(ServerHistory, AServerThatIsNotOursIsRefusedAndLeftAlone)
{
    ASSERT_EQ(server()->database(db + "empty"), "");
    ASSERT_EQ(server()->database(db + "other"), "");
    ASSERT_EQ(TestPgServer::sql(server()->admin(db + "other"), "CREATE SCHEMA bh35q; CREATE TABLE bh35q.t (x int)"), "");
    const std::string newer = std::to_string(ServerSchemaVersion + 1);
    ASSERT_EQ(TestPgServer::sql(server()->admin(db), "UPDATE bh35q.about SET version = " + newer), "");
    const struct {
        std::string db;
        ServerFault kind;
    } cases[] = {{db + "empty", ServerFault::NotOurs}, {db + "other", ServerFault::NotOurs}, {db, ServerFault::NewerSchema}};
    for (const auto& c : cases) {
        const auto connected = HistoryServer::connect(server()->admin(c.db));
        EXPECT_EQ(connected.error.kind, c.kind) << c.db << ": " << ServerMessage(connected.error, "");
        EXPECT_FALSE(connected.server);
    }
    // server init leaves another program's schema and a newer one as they are.
    ServerInitReport report;
    EXPECT_EQ(HistoryServer::init(server()->admin(db + "other"), report).kind, ServerFault::NotOurs);
    EXPECT_EQ(HistoryServer::init(server()->admin(db), report).kind, ServerFault::NewerSchema);
    EXPECT_EQ(server()->value(db, "SELECT version FROM bh35q.about"), newer);
    EXPECT_EQ(server()->value(db + "other", "SELECT count(*) FROM pg_tables WHERE schemaname = 'bh35q'"), "1");
}

// Asks `done` again until it holds, at most `limit`: for a state of the server that no event
// announces (a session waiting for a lock).
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
        if (std::chrono::steady_clock::now() > end)
            return false;
    return true;
}

// Another session holds the records table: a push ends within its bounds and says why, and
// every record still waits in the file for the next push.
TEST_F(ServerHistory, APushMeetingALockedTableEndsWithinItsBounds)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    WriteRecord(*store, SomeContext(), 1);
    auto s = connect();
    ASSERT_TRUE(s);
    HeldLock lock(server()->admin(db), "bh35q.records");
    ASSERT_TRUE(lock.held()) << lock.error();
    lock.releaseWithin(std::chrono::seconds(60));
    PushCount c;
    const ServerError e = PushHistory(*store, *s, c);
    EXPECT_FALSE(lock.releasedByItself()) << "the push waited for the lock's end";
    EXPECT_EQ(e.kind, ServerFault::TimedOut) << ServerMessage(e, address);
    EXPECT_NE(ServerMessage(e, address).find("did not answer in time"), std::string::npos) << ServerMessage(e, address);
    ExpectPushed(c, 0, 0, 2);
    lock.release();
    ExpectPushed(push(*store), 2, 0, 0);
}

// A pusher ended while its push waits on the server (a window closing): its end does not wait
// for the server, the server drops the statement, and the record waits for the next push.
TEST_F(ServerHistory, APusherEndedMidPushDoesNotWaitForTheServer)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    // The push's own bound on a lock lifted: the server's wait then ends by the push's cancel
    // alone (or by its statement's bound, later than this test waits for it to end).
    ASSERT_EQ(TestPgServer::sql(server()->admin(db),
                                "ALTER FUNCTION bh35q.push(uuid, text, json, json, json) SET lock_timeout = 0"),
              "");
    HeldLock lock(server()->admin(db), "bh35q.records");
    ASSERT_TRUE(lock.held()) << lock.error();
    {
        HistoryPusher pusher(file, address);
        pusher.push();
        ASSERT_TRUE(Eventually([&] { return server()->waitingForLock(db) == "1"; })) << "the push never met the lock";
        lock.releaseWithin(std::chrono::seconds(60));
    }
    EXPECT_FALSE(lock.releasedByItself()) << "the pusher's end waited for the lock's end";
    EXPECT_TRUE(Eventually([&] { return server()->waitingForLock(db) == "0"; }))
        << "the server still runs the push's statement";
    lock.release();
    std::int64_t waiting = 0;
    EXPECT_FALSE(RecordsNotPushed(*store, {}, waiting));
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(count("bh35q.records"), "0");
}

// Whatever a push meets, the pusher's state says, and its next push goes on as usual: the
// server away, a file that is no history, a login the server refuses, and exceptions thrown in
// its way (JSON of text that is not UTF-8, out of memory, one of no known kind).
TEST_F(ServerHistory, ThePusherTurnsWhateverItMeetsIntoAState)
{
    const std::filesystem::path notHistory = folder / "notes.sqlite";
    std::ofstream(notHistory) << std::string(3000, 'x');
    ASSERT_EQ(server()->login(bench + "norole", "pw-norole"), "");
    const std::string noRole = server()->bench(bench + "norole", db);
    const std::string away = "postgresql://" + bench + "@127.0.0.1:1/" + db + "?sslmode=disable";
    const struct {
        const char* what;
        std::string address;                 // empty: the bench's
        std::filesystem::path file;          // empty: the test's
        std::function<void()> thrown;        // after the server's commit, once
        ServerFault kind;
        const char* detail;
    } cases[] = {
        {"the server away", away, {}, {}, ServerFault::Unreachable, ""},
        {"a file that is no history", {}, notHistory, {}, ServerFault::HistoryFile, "notes.sqlite"},
        {"a login without the station's role", noRole, {}, {}, ServerFault::Refused, "permission denied"},
        {"JSON of text that is not UTF-8",
         {},
         {},
         [] {
             const nlohmann::json text = std::string("PS3 \xff");
             (void)text.dump();
         },
         ServerFault::Internal,
         "invalid UTF-8"},
        {"out of memory", {}, {}, [] { throw std::bad_alloc(); }, ServerFault::Internal, "out of memory"},
        {"an exception of no known kind", {}, {}, [] { throw 42; }, ServerFault::Internal, "unknown kind"},
    };
    auto store = openStore();
    for (const auto& c : cases) {
        WriteRecord(*store, SomeContext(), 1);
        bool armed = true;
        PushOptions options;
        options.afterServerCommit = [&] {
            if (armed && c.thrown) {
                armed = false;
                c.thrown();
            }
        };
        HistoryPusher pusher(c.file.empty() ? file : c.file, c.address.empty() ? address : c.address, {}, options);
        pusher.push();
        ASSERT_TRUE(pusher.settle(std::chrono::seconds(30))) << c.what;
        const HistoryPusher::State met = pusher.state();
        EXPECT_EQ(met.error.kind, c.kind) << c.what << ": " << ServerMessage(met.error, address);
        EXPECT_NE(met.error.detail.find(c.detail), std::string::npos) << c.what << ": " << met.error.detail;
        if (c.file.empty()) {
            EXPECT_EQ(met.waiting, 1) << c.what;
        }
        if (c.thrown) {  // the same pusher, its next push
            pusher.push();
            ASSERT_TRUE(pusher.settle(std::chrono::seconds(30))) << c.what;
            EXPECT_FALSE(pusher.state().error) << c.what << ": " << ServerMessage(pusher.state().error, address);
            EXPECT_EQ(pusher.state().waiting, 0) << c.what;
        } else {
            ExpectPushed(push(*store), 1, 0, 0);
        }
    }
}

// A record the server refuses (a copy of the history file that went its own way: its record 2
// is not the server's record 2) is set aside in the file with the server's reason; the record
// after it still goes, and the next push sends nothing again.
TEST_F(ServerHistory, ARecordTheServerRefusesIsSetAsideAndTheRecordsAfterItGo)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext("ttyUSB1"), 1);
    ExpectPushed(push(*store), 1, 0, 0);
    store.reset();
    const std::filesystem::path copy = folder / "copy.sqlite";
    for (const char* suffix : {"", "-wal"})
        if (std::filesystem::exists(file.string() + suffix))
            std::filesystem::copy_file(file.string() + suffix, copy.string() + suffix);
    store = openStore();
    WriteRecord(*store, SomeContext("ttyUSB2"), 1);
    ExpectPushed(push(*store), 1, 0, 0);

    auto other = HistoryStore::open(copy).store;
    ASSERT_TRUE(other);
    WriteRecord(*other, SomeContext("ttyUSB3"), 2);  // its record 2, not the server's
    std::int64_t open = 0;
    ASSERT_FALSE(other->begin(SomeContext("ttyUSB4"), FactoryState(), open));
    HistoryPusher pusher(copy, address);
    pusher.push();
    ASSERT_TRUE(pusher.settle(std::chrono::seconds(30)));
    const HistoryPusher::State met = pusher.state();
    EXPECT_EQ(met.error.kind, ServerFault::Conflict) << ServerMessage(met.error, address);
    ASSERT_EQ(met.refused.size(), 1u);
    EXPECT_EQ(met.refused[0].id, 2);
    EXPECT_EQ(met.waiting, 0) << "the refused record is set aside, not waiting";
    std::vector<std::pair<std::int64_t, std::string>> setAside;
    ASSERT_FALSE(other->refused(met.site, setAside));
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].first, 2);
    EXPECT_EQ(setAside[0].second, met.refused[0].reason);
    EXPECT_EQ(count("bh35q.records"), "3") << "record 3 went after the refused one";

    pusher.push();
    ASSERT_TRUE(pusher.settle(std::chrono::seconds(30)));
    EXPECT_FALSE(pusher.state().error) << ServerMessage(pusher.state().error, address);
    EXPECT_TRUE(pusher.state().refused.empty());
}

// A tag stored as other bytes than UTF-8 (as an older version could, or another program):
// the push never stops on it. The server gets the record with U+FFFD in their place, and the
// record after it goes too.
TEST_F(ServerHistory, ATagThatIsNotUtf8NeverStopsThePush)
{
    auto store = openStore();
    std::int64_t open = 0;
    ASSERT_FALSE(store->begin(SomeContext("ttyUSB1"), FactoryState(), open));
    WriteRecord(*store, SomeContext("ttyUSB2"), 1);
    // Straight into the file, as this version never writes it; an open record's tag may change.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &raw), SQLITE_OK);
    const std::string update = "UPDATE records SET tag = CAST(X'5053332046FF' AS TEXT) WHERE id = " + std::to_string(open);
    char* message = nullptr;
    const int updated = sqlite3_exec(raw, update.c_str(), nullptr, nullptr, &message);
    const std::string why = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(raw);
    ASSERT_EQ(updated, SQLITE_OK) << why;

    HistoryPusher pusher(file, address);
    pusher.push();
    ASSERT_TRUE(pusher.settle(std::chrono::seconds(30)));
    EXPECT_FALSE(pusher.state().error) << ServerMessage(pusher.state().error, address);
    std::vector<std::string> tags;
    for (const HistoryRecord& r : onServer())
        tags.push_back(r.context.tag);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::string>{"PS3 F\xEF\xBF\xBD", "PS3-FT101"}));
}

TEST(ServerAddress, APasswordInTheAddressIsRefusedAndNeverShown)
{
    for (const char* address : {"postgresql://bench3:s3cret@qa-server/bh35q", "host=qa-server password=s3cret",
                                "postgresql://bench3@qa-server/bh35q?password=s3cret",
                                "postgresql://bench3@qa-server/bh35q?sslkey=/home/bench3/bench.key&sslpassword=s3cret",
                                "host=qa-server sslpassword=s3cret"}) {
        const ServerError e = CheckServerAddress(address);
        EXPECT_EQ(e.kind, ServerFault::PasswordInAddress) << address;
        const std::string message = ServerMessage(e, address);
        const bool keys = std::string(address).find("sslpassword") != std::string::npos;
        EXPECT_NE(message.find(keys ? "sslpassword" : "~/.pgpass"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        const auto connected = HistoryServer::connect(address);
        EXPECT_EQ(connected.error.kind, ServerFault::PasswordInAddress);
    }
    EXPECT_FALSE(CheckServerAddress("postgresql://bench3@qa-server/bh35q?sslmode=verify-full"));
    // An address libpq cannot read is refused without quoting it: it may hold a password.
    const char* unread = "postgresql://bench3:s3cret@qa-server/bh35q?s3cret=1";
    EXPECT_EQ(CheckServerAddress(unread).kind, ServerFault::BadAddress);
    EXPECT_EQ(ServerMessage(CheckServerAddress(unread), unread).find("s3cret"), std::string::npos);
    EXPECT_EQ(ServerShownName("postgresql://bench3@qa-server:5433/bh35q"), "qa-server:5433/bh35q");
}

// TLS by default: an address without sslmode checks the server's certificate against the
// site's authority and the server's name; what cannot be checked is refused, each fault of
// its own kind, its message saying what to do.
TEST(ServerTls, AnAddressWithoutSslmodeConnectsOnlyToTheServerItsCertificateNames)
{
    BH35_NEED_PG_SERVER();
    TestPgServer tls(true);
    ASSERT_TRUE(tls.started());
    const std::string site = TestPgServer::name("site"), login = TestPgServer::name("benchtls");
    ASSERT_EQ(tls.database(site), "");
    ServerInitReport report;
    ASSERT_FALSE(HistoryServer::init(tls.admin(site), report));
    ASSERT_EQ(tls.login(login, "pw-tls"), "");
    ASSERT_EQ(TestPgServer::sql(tls.admin(site), "GRANT " + site + ServerBenchRoleSuffix + " TO " + login), "");
    const std::string ca = TestPgServer::addressPath(tls.caFile());
    const std::string verified = tls.verified(login, site);
    EXPECT_EQ(ServerTransportOf(verified), ServerTransport::Verified);
    EXPECT_EQ(ServerTransportWarning(verified), "");
    const auto good = HistoryServer::connect(verified);
    EXPECT_TRUE(good.server) << ServerMessage(good.error, verified);

    const std::string missing = TestPgServer::addressPath(std::filesystem::temp_directory_path() / "no-such-ca.crt");
    const struct {
        const char* what;
        std::string address;
        ServerFault kind;
        const char* said;  // in the message
    } refused[] = {
        {"another site's authority", tls.verified(login, site, TestPgServer::addressPath(tls.wrongCaFile())),
         ServerFault::Untrusted, "certificate fails the check"},
        {"the certificate names localhost, not 127.0.0.1", tls.bench(login, site, "127.0.0.1", "sslrootcert=" + ca),
         ServerFault::Untrusted, "certificate fails the check"},
        {"no authority where the address says", tls.verified(login, site, missing), ServerFault::NoCertificateAuthority,
         "root.crt"},
        {"without TLS the server lets no bench in", tls.bench(login, site, "localhost", "sslmode=disable"),
         ServerFault::Unreachable, "cannot be reached"},
    };
    for (const auto& c : refused) {
        const auto connected = HistoryServer::connect(c.address);
        EXPECT_EQ(connected.error.kind, c.kind) << c.what << ": " << ServerMessage(connected.error, c.address);
        EXPECT_FALSE(connected.server) << c.what;
        EXPECT_NE(ServerMessage(connected.error, c.address).find(c.said), std::string::npos)
            << c.what << ": " << ServerMessage(connected.error, c.address);
    }
    const std::string noCa = ServerMessage({ServerFault::NoCertificateAuthority, {}}, verified);
    for (const char* named : {"~/.postgresql/root.crt", "%APPDATA%\\postgresql\\root.crt", "sslrootcert="})
        EXPECT_NE(noCa.find(named), std::string::npos) << noCa;
}

// No authority anywhere libpq looks: refused before anything is sent, naming where it belongs.
TEST(ServerTls, WithoutTheSitesAuthorityNothingIsSent)
{
#ifdef _WIN32
    const char* home = std::getenv("APPDATA");
    const std::filesystem::path usual = home ? std::filesystem::path(home) / "postgresql" / "root.crt" : "";
#else
    const char* home = std::getenv("HOME");
    const std::filesystem::path usual = home ? std::filesystem::path(home) / ".postgresql" / "root.crt" : "";
#endif
    if (usual.empty() || std::filesystem::exists(usual) || std::getenv("PGSSLROOTCERT"))
        GTEST_SKIP() << "this user has an authority where libpq looks for one";
    // Nothing listens on port 1: a connection tried would be refused, not this.
    const std::string address = "postgresql://bench3@qa-server.invalid:1/bh35q";
    const auto connected = HistoryServer::connect(address);
    EXPECT_EQ(connected.error.kind, ServerFault::NoCertificateAuthority) << ServerMessage(connected.error, address);
    EXPECT_NE(connected.error.detail.find("root.crt"), std::string::npos) << connected.error.detail;
}

// A server that offers no TLS is refused unless the address says otherwise; then the link is
// used, and what it gives up is said. On the server's Unix socket nothing crosses a network.
TEST(ServerTls, AServerWithoutTlsIsRefusedUnlessTheAddressAllowsIt)
{
    BH35_NEED_PG_SERVER();
    if (const std::string why = TestPgServer::withoutTlsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TestPgServer plain;
    ASSERT_TRUE(plain.started());
    ASSERT_EQ(plain.database("site"), "");
    ServerInitReport report;
    // The administrator's address: the server's socket, without sslmode and without an authority.
    const std::string socket = plain.admin("site");
    EXPECT_EQ(ServerTransportOf(socket), ServerTransport::Socket);
    EXPECT_EQ(ServerTransportWarning(socket), "");
    ASSERT_FALSE(HistoryServer::init(socket, report));
    ASSERT_EQ(plain.login("benchplain", "pw-plain"), "");
    ASSERT_EQ(TestPgServer::sql(socket, std::string("GRANT site") + ServerBenchRoleSuffix + " TO benchplain"), "");

    // Any authority will do: the server never gets as far as showing a certificate.
    const std::string ca = "sslrootcert=" + TestPgServer::addressPath(plain.wrongCaFile());
    for (const std::string& query : {ca, "sslmode=verify-ca&" + ca, std::string("sslmode=require")}) {
        const std::string address = plain.bench("benchplain", "site", "localhost", query);
        const auto refused = HistoryServer::connect(address);
        EXPECT_EQ(refused.error.kind, ServerFault::NoTls) << query << ": " << ServerMessage(refused.error, address);
        EXPECT_NE(ServerMessage(refused.error, address).find("offers no TLS"), std::string::npos);
    }
    const struct {
        const char* mode;
        ServerTransport transport;
        const char* warning;
    } weaker[] = {
        {"disable", ServerTransport::NotEncrypted, "is not encrypted (sslmode=disable in its address)"},
        {"allow", ServerTransport::NotEncrypted, "is not encrypted (sslmode=allow in its address)"},
        {"prefer", ServerTransport::NotEncrypted, "is not encrypted (sslmode=prefer in its address)"},
    };
    for (const auto& w : weaker) {
        const std::string address = plain.bench("benchplain", "site", "localhost", std::string("sslmode=") + w.mode);
        EXPECT_EQ(ServerTransportOf(address), w.transport) << w.mode;
        EXPECT_NE(ServerTransportWarning(address).find(w.warning), std::string::npos) << ServerTransportWarning(address);
        const auto connected = HistoryServer::connect(address);
        EXPECT_TRUE(connected.server) << w.mode << ": " << ServerMessage(connected.error, address);
    }
}

TEST(ServerAddress, WhatEachSslmodeGivesUp)
{
    const struct {
        const char* address;
        ServerTransport transport;
    } cases[] = {
        {"postgresql://bench3@qa-server/bh35q", ServerTransport::Verified},
        {"postgresql://bench3@qa-server/bh35q?sslmode=verify-full", ServerTransport::Verified},
        {"host=qa-server dbname=bh35q sslrootcert=/etc/site-ca.crt", ServerTransport::Verified},
        {"postgresql://bench3@qa-server/bh35q?sslmode=verify-ca", ServerTransport::NotVerified},
        {"host=qa-server sslmode=require", ServerTransport::NotVerified},
        {"host=qa-server sslmode=prefer", ServerTransport::NotEncrypted},
        {"host=qa-server sslmode=allow", ServerTransport::NotEncrypted},
        {"postgresql://bench3@qa-server/bh35q?sslmode=disable", ServerTransport::NotEncrypted},
        {"host=/var/run/postgresql dbname=bh35q", ServerTransport::Socket},
        {"host=/var/run/postgresql dbname=bh35q sslmode=disable", ServerTransport::Socket},
        {"host=/var/run/postgresql,qa-server sslmode=disable", ServerTransport::NotEncrypted},
        {"host=/var/run/postgresql hostaddr=10.0.0.5 sslmode=require", ServerTransport::NotVerified},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerTransportOf(c.address), c.transport) << c.address;
        EXPECT_EQ(ServerTransportWarning(c.address).empty(),
                  c.transport == ServerTransport::Verified || c.transport == ServerTransport::Socket)
            << c.address;
    }
}

#ifdef _WIN32
// The killed push's child (PushKilledAtSecondCommit), run alone by it; skipped otherwise.
TEST(PushChild, PushesUntilKilledAtTheSecondCommit)
{
    const char* pipe = std::getenv(ChildPipe);
    if (!pipe)
        GTEST_SKIP() << "runs as the child of ServerHistory.APushKilledLosesNothingAndDuplicatesNothing";
    const auto parent = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(pipe)));
    EXPECT_TRUE(PushUntilSecondCommit(std::getenv(ChildFile), std::getenv(ChildAddress), [&] {
        DWORD written = 0;
        WriteFile(parent, "committed\n", 10, &written, nullptr);
        WaitForSingleObject(GetCurrentProcess(), INFINITE);  // until the parent ends this process
    }));
}
#endif
