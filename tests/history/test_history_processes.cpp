// The history with several writers at once, and with a writer killed half-way.
#include "history_fixture.h"

#include "core/history/history_verify.h"

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace {

constexpr int RecordsEach = 15;
constexpr int WritesEach = 12;
// How long each of the nine writers below waits for the others. They write without a pause,
// so on a busy machine one of them may wait its turn for longer than the busy timeout a
// program has (SQLite's waiter polls, and a writer that has just committed takes the file
// again first); what is checked here is that nothing is lost or mixed, however long they
// take. The busy timeout itself is LockedPastTheBusyTimeout's.
constexpr std::chrono::minutes WritersWaitFor{2};

// One writer's records, each begun, given its twelve writes one transaction each, closed.
// Tagged with the writer, so that each record's writes can be told apart. Empty when all
// went in, else what failed.
std::string WriteRecords(const std::filesystem::path& file, const std::string& writer)
{
    HistoryStore::Options options;
    options.busyTimeout = WritersWaitFor;
    auto opened = HistoryStore::open(file, options);
    if (!opened.store)
        return "open: " + HistoryMessage(opened.error, file);
    HistoryStore& store = *opened.store;
    const auto params = ParamMap();
    for (int n = 0; n < RecordsEach; ++n) {
        std::int64_t id = 0;
        if (const HistoryError e = store.begin(SomeContext("ttyUSB0", writer), FactoryState(), id))
            return "begin: " + HistoryMessage(e, file);
        for (int w = 0; w < WritesEach; ++w) {
            const TParam& p = params[std::size_t(w)];
            const std::int32_t value = p.isValue() ? n * 100 + w : 1;
            if (const HistoryError e = store.append(id, {&p, 0, value, value, HistoryOutcome::Written}))
                return "append: " + HistoryMessage(e, file);
        }
        if (const HistoryError e = store.close(id, FactoryState(), HistoryResult::Done))
            return "close: " + HistoryMessage(e, file);
    }
    return "";
}

using HistoryProcesses = HistoryFolder;

TEST_F(HistoryProcesses, EightThreadsAndASecondProcessWriteAtOnce)
{
    // The writers race to make the file as well.

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string failed = WriteRecords(file, "process");
        if (!failed.empty())
            std::fprintf(stderr, "the second process: %s\n", failed.c_str());
        _exit(failed.empty() ? 0 : 1);
    }

    std::vector<std::thread> threads;
    std::vector<std::string> failed(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { failed[std::size_t(t)] = WriteRecords(file, "thread" + std::to_string(t)); });
    for (auto& t : threads)
        t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process failed to record";
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failed[std::size_t(t)], "") << "thread " << t;

    auto store = HistoryStore::open(file).store;
    ASSERT_TRUE(store);
    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list({}, records));
    ASSERT_EQ(records.size(), std::size_t(9 * RecordsEach));
    std::map<std::string, int> perWriter;
    for (const HistoryRecord& r : records) {
        ++perWriter[r.context.tag];
        EXPECT_EQ(r.result, HistoryResult::Done) << r.id;
        ASSERT_EQ(r.writes.size(), std::size_t(WritesEach)) << r.id;
        // The writes of one record, in order, all of them its own.
        const int n = r.writes[4].to.value_or(-1) / 100;
        for (int w = 0; w < WritesEach; ++w) {
            const TParam& p = ParamMap()[std::size_t(w)];
            EXPECT_EQ(r.writes[std::size_t(w)].param, &p) << r.id;
            EXPECT_EQ(r.writes[std::size_t(w)].to, p.isValue() ? n * 100 + w : 1) << r.id;
        }
    }
    EXPECT_EQ(perWriter.size(), 9u);
    for (const auto& [writer, count] : perWriter)
        EXPECT_EQ(count, RecordsEach) << writer;
    // Each record closed in a place of its own, linked to the one closed before it.
    std::vector<ChainBreak> breaks;
    std::int64_t closed = 0;
    ASSERT_FALSE(VerifyFileChain(*store, breaks, &closed));
    EXPECT_EQ(closed, 9 * RecordsEach);
    for (const ChainBreak& b : breaks)
        ADD_FAILURE() << ChainBreakText(b);
    std::set<std::int64_t> places;
    for (const HistoryRecord& r : records)
        places.insert(r.chainSeq.value_or(0));
    EXPECT_EQ(places.size(), std::size_t(9 * RecordsEach));
    EXPECT_EQ(*places.begin(), 1);
    EXPECT_EQ(*places.rbegin(), 9 * RecordsEach);
}

TEST_F(HistoryProcesses, AWriterKilledBetweenTwoWritesLeavesTheTruth)
{
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        auto store = HistoryStore::open(file).store;
        std::int64_t id = 0;
        if (!store || store->begin(SomeContext(), FactoryState(), id) ||
            store->append(id, {P("ai1.range"), sr0_20mA, sr4_20mA, sr4_20mA, HistoryOutcome::Written}) ||
            store->append(id, {P("ai1.end"), 0, 5000, 5000, HistoryOutcome::Written}))
            _exit(1);
        const char byte = 'w';
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        char never;
        // Waits here, before its third write, until it is killed.
        [[maybe_unused]] auto n = read(hold[0], &never, 1);
        store->append(id, {P("ao.end"), 0, 1, 1, HistoryOutcome::Written});
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer did not get to its third write";
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    close(ready[0]);
    close(hold[1]);

    auto store = HistoryStore::open(file).store;
    ASSERT_TRUE(store);
    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list({}, records));
    ASSERT_EQ(records.size(), 1u);
    const HistoryRecord& r = records[0];
    EXPECT_EQ(r.result, HistoryResult::Open);
    EXPECT_EQ(r.asFound, FactoryState());
    EXPECT_EQ(r.context, SomeContext());
    const std::vector<HistoryWrite> confirmed = {
        {P("ai1.range"), sr0_20mA, sr4_20mA, sr4_20mA, HistoryOutcome::Written},
        {P("ai1.end"), 0, 5000, 5000, HistoryOutcome::Written},
    };
    EXPECT_EQ(r.writes, confirmed);
    std::vector<HistoryRecord> unfinished;
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.failedOnly = true; }), unfinished));
    EXPECT_EQ(unfinished.size(), 1u);
}

// A folder the writer may not write into, with no history yet and with one made before. A
// reader lists every record of the one made before: with its write-ahead log and the log's
// index; without its log (the log copied into the file and removed, as the sqlite3 shell
// leaves it); and copied with its log but not the index, its newest record in the log alone,
// which SQLite cannot read in place without making the index (the reader reads a copy, in
// the folder for temporary files, and removes it). As the superuser writes anywhere, the
// superuser runs this as "nobody", for whom the folder's permissions hold.
TEST_F(HistoryProcesses, AReadOnlyFolder)
{
    auto made = folder / "made";
    auto noLog = folder / "no-log";
    auto copied = folder / "copied";
    auto temporary = folder / "tmp";
    for (const auto& f : {made, noLog}) {
        std::filesystem::create_directories(f);
        auto store = HistoryStore::open(f / "history.sqlite").store;
        ASSERT_TRUE(store);
        std::int64_t id = 0;
        ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), id));
        ASSERT_FALSE(store->close(id, FactoryState(), HistoryResult::Done));
    }
    {
        // The first record copied into the file, the second in the log alone; the file and
        // its log copied while a writer has it open, as a backup takes them.
        std::filesystem::create_directories(copied);
        const auto original = folder / "original.sqlite";
        auto store = HistoryStore::open(original).store;
        ASSERT_TRUE(store);
        WriteRecord(*store, SomeContext("ttyUSB0", "first"), 1);
        Raw raw(original);
        ASSERT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
        WriteRecord(*store, SomeContext("ttyUSB0", "newest"), 1);
        std::filesystem::copy_file(original, copied / "history.sqlite");
        std::filesystem::copy_file(folder / "original.sqlite-wal", copied / "history.sqlite-wal");
        ASSERT_GT(std::filesystem::file_size(copied / "history.sqlite-wal"), 0u);
    }
    std::filesystem::create_directories(temporary);
    std::filesystem::permissions(temporary, std::filesystem::perms::all);
    {
        sqlite3* db = nullptr;  // the last connection to close copies the log in and removes it
        ASSERT_EQ(sqlite3_open((noLog / "history.sqlite").string().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM records", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_FALSE(std::filesystem::exists(noLog / "history.sqlite-wal"));
    ASSERT_TRUE(std::filesystem::exists(made / "history.sqlite-wal"));
    // Readable by all, writable by none (the child keeps the superuser's group).
    using std::filesystem::perms;
    const perms readable = perms::owner_read | perms::group_read | perms::others_read;
    const perms enter = perms::owner_exec | perms::group_exec | perms::others_exec;
    for (const auto& f : {made, noLog, copied})
        for (const auto& entry : std::filesystem::directory_iterator(f))
            std::filesystem::permissions(entry.path(), readable);
    for (const auto& f : {made, noLog, copied, folder})
        std::filesystem::permissions(f, readable | enter);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(2);
        std::string messages;
        for (const auto& f : {folder / "history.sqlite", made / "history.sqlite"}) {
            auto opened = HistoryStore::open(f);
            std::int64_t id = 0;
            HistoryError e = opened.error;
            if (opened.store)  // a file that opens read-only refuses the first write
                e = opened.store->begin(SomeContext(), FactoryState(), id);
            messages += std::to_string(int(e.kind)) + " " + HistoryMessage(e, f) + "\n";
        }
        ::setenv("TMPDIR", temporary.c_str(), 1);
        for (const auto& f : {made / "history.sqlite", noLog / "history.sqlite", copied / "history.sqlite"}) {
            HistoryStore::Options reader;
            reader.readOnly = true;
            auto opened = HistoryStore::open(f, reader);
            std::vector<HistoryRecord> records;
            HistoryError e = opened.error;
            if (opened.store)
                e = opened.store->list({}, records);
            messages += "read " + std::to_string(records.size()) + " " + HistoryMessage(e, f);
            for (const HistoryRecord& r : records)
                messages += " " + r.context.tag;
            messages += "\n";
        }
        // The copy read is gone.
        for (const auto& left : std::filesystem::directory_iterator(temporary))
            messages += "left " + left.path().string() + "\n";
        [[maybe_unused]] auto n = write(report[1], messages.data(), messages.size());
        _exit(0);
    }
    close(report[1]);
    std::string messages;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        messages.append(buffer, std::size_t(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string kind = std::to_string(int(HistoryFault::CannotWrite)) + " cannot write the history ";
    EXPECT_EQ(messages.find(kind + (folder / "history.sqlite").string()), 0u) << messages;
    EXPECT_NE(messages.find("\n" + kind + (made / "history.sqlite").string()), std::string::npos) << messages;
    EXPECT_NE(messages.find("\nread 1  PS3-FT101\nread 1  PS3-FT101\nread 2  newest first\n"), std::string::npos)
        << messages;
    EXPECT_EQ(messages.find("left "), std::string::npos) << messages;
}

}  // namespace
