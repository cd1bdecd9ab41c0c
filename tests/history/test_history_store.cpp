// The history store in one process: where it lives, what a record keeps, the listing and its
// filters, closed records left alone, the schema's versions and the four ways writing fails.
#include "history_fixture.h"

#include "core/history/history_json.h"
#include "core/history/history_recorder.h"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A connection of its own to the file, as another program (or the sqlite3 shell) has.
struct Raw {
    explicit Raw(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK); }
    ~Raw() { sqlite3_close(db); }
    int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    std::int64_t integer(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        std::int64_t v = -1;
        if (sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }
    sqlite3* db = nullptr;
};

TEST(HistoryLocation, CommandLineThenEnvironmentThenTheSystemsPlace)
{
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::string explicitFile;
        Env env;
        fs::path expected;
    };
    const Case cases[] = {
        {"the command line wins", "/tmp/a.sqlite", {{"BH35Q_HISTORY", "/tmp/b.sqlite"}}, "/tmp/a.sqlite"},
        {"then the environment", "", {{"BH35Q_HISTORY", "/tmp/b.sqlite"}, {"HOME", "/home/t"}}, "/tmp/b.sqlite"},
#ifdef _WIN32
        {"local application data", "", {{"LOCALAPPDATA", "C:\\Users\\t\\AppData\\Local"}},
         fs::path("C:\\Users\\t\\AppData\\Local") / "BH35_Q" / "history.sqlite"},
        {"nothing known", "", {}, ""},
#else
        {"XDG_DATA_HOME", "", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/t"}}, "/data/bh35q/history.sqlite"},
        {"a relative XDG_DATA_HOME is ignored", "", {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/t"}},
         "/home/t/.local/share/bh35q/history.sqlite"},
        {"the home folder", "", {{"HOME", "/home/t"}}, "/home/t/.local/share/bh35q/history.sqlite"},
        {"no home folder", "", {}, ""},
#endif
    };
    for (const Case& c : cases) {
        const auto env = [&](const char* name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        EXPECT_EQ(HistoryLocation(c.explicitFile, env), c.expected) << c.name;
    }
}

using HistoryStoreTest = HistoryFolder;

TEST_F(HistoryStoreTest, MakesItsFolderAndWritesAhead)
{
    file = folder / "made" / "here" / "history.sqlite";
    auto store = openStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::exists(file));
    Raw raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), HistorySchemaVersion);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw.db, "PRAGMA journal_mode", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
}

TEST_F(HistoryStoreTest, ARecordKeepsWhatItWasGiven)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    const HistoryContext context = SomeContext();
    PartialConfig asFound = FactoryState();
    asFound.erase(asFound.begin() + 11);  // the reaction, unknown to older firmware
    const std::vector<HistoryWrite> writes = {
        {P("ai1.range"), sr0_20mA, sr4_20mA, sr4_20mA, HistoryOutcome::Written},
        {P("ai1.end"), 0, -250, std::nullopt, HistoryOutcome::Failed},
        {P("operation"), opAdd, opSqrt, 7, HistoryOutcome::ReadBackDiffers},  // 7: outside the set
    };
    std::int64_t id = 0;
    ASSERT_FALSE(store->begin(context, asFound, id));
    for (const HistoryWrite& w : writes)
        ASSERT_FALSE(store->append(id, w));

    HistoryRecord open;
    ASSERT_FALSE(store->record(id, open));
    EXPECT_EQ(open.result, HistoryResult::Open);
    EXPECT_EQ(open.ended, "");

    const PartialConfig asLeft =
        AllSettings(WithSettings(TDeviceConfig{}, {{P("ai1.range"), sr4_20mA}, {P("operation"), 7}}));
    ASSERT_FALSE(store->close(id, asLeft, HistoryResult::ReadBackDiffers, "operation read back as 7"));

    HistoryRecord r;
    ASSERT_FALSE(store->record(id, r));
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.context, context);
    EXPECT_EQ(r.asFound, asFound);
    EXPECT_EQ(r.asLeft, asLeft);
    EXPECT_EQ(r.writes, writes);
    EXPECT_EQ(r.result, HistoryResult::ReadBackDiffers);
    EXPECT_EQ(r.error, "operation read back as 7");
    EXPECT_EQ(r.started.size(), 24u) << r.started;  // 2026-12-17T01:02:03.456Z
    EXPECT_LE(r.started, r.ended);

    // As configuration files name them, and a word not known is null.
    const auto j = HistoryRecordJson(r);
    EXPECT_EQ(j["as_found"]["ai1.range"], "0-20mA");
    EXPECT_TRUE(j["as_found"]["reaction"].is_null());
    EXPECT_EQ(j["as_left"]["operation"], 7);
    EXPECT_EQ(j["writes"][0], nlohmann::ordered_json::parse(
                                  R"({"key":"ai1.range","from":"0-20mA","to":"4-20mA","outcome":"written","read_back":"4-20mA"})"));
    EXPECT_TRUE(j["writes"][1]["read_back"].is_null());
    EXPECT_EQ(j["writes"][1]["to"], -250);
    for (const char* key : {"id", "started", "ended", "tool", "command", "operator", "host", "version", "port",
                            "usb", "location", "type", "firmware", "temperature", "tag", "file", "file_sha256",
                            "result", "error", "as_found", "as_left", "writes"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["result"], "read-back-differs");

    EXPECT_EQ(store->record(id + 1, r).kind, HistoryFault::NoHistory);
}

TEST_F(HistoryStoreTest, ListsNewestFirstWithItsFilters)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    const auto a = WriteRecord(*store, SomeContext("ttyUSB0", "PS3"), 1);
    const auto b = WriteRecord(*store, SomeContext("ttyUSB1", "PS3"), 2, HistoryResult::Failed);
    const auto c = WriteRecord(*store, SomeContext("ttyUSB0", "PS3-B"), 3, HistoryResult::ReadBackDiffers);
    std::int64_t open = 0;  // left open, as by a crash
    ASSERT_FALSE(store->begin(SomeContext("ttyUSB1", ""), FactoryState(), open));

    struct Case {
        const char* name;
        HistoryFilter filter;
        std::vector<std::int64_t> ids;
    };
    const std::string today = HistoryTimestamp(std::chrono::system_clock::now()).substr(0, 10);
    const Case cases[] = {
        {"all", {}, {open, c, b, a}},
        {"limit", Filter([](HistoryFilter& f) { f.limit = 2; }), {open, c}},
        {"port, exact", Filter([](HistoryFilter& f) { f.port = "ttyUSB0"; }), {c, a}},
        {"port prefix is no match", Filter([](HistoryFilter& f) { f.port = "ttyUSB"; }), {}},
        {"tag, exact", Filter([](HistoryFilter& f) { f.tag = "PS3"; }), {b, a}},
        {"failed: not done", Filter([](HistoryFilter& f) { f.failedOnly = true; }), {open, c, b}},
        {"since today", Filter([&](HistoryFilter& f) { f.since = today; }), {open, c, b, a}},
        {"since tomorrow's year", Filter([](HistoryFilter& f) { f.since = "9999-01-01"; }), {}},
        {"together", Filter([](HistoryFilter& f) { f.port = "ttyUSB1"; f.tag = "PS3"; f.failedOnly = true; }), {b}},
    };
    for (const Case& k : cases) {
        std::vector<HistoryRecord> records;
        ASSERT_FALSE(store->list(k.filter, records)) << k.name;
        std::vector<std::int64_t> ids;
        for (const auto& r : records)
            ids.push_back(r.id);
        EXPECT_EQ(ids, k.ids) << k.name;
    }
    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.limit = 1; f.withWrites = true; }), records));
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.port = "ttyUSB0"; f.limit = 1; }), records));
    EXPECT_EQ(records.at(0).writes.size(), 3u);
}

TEST_F(HistoryStoreTest, AClosedRecordIsNeverChanged)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    const auto id = WriteRecord(*store, SomeContext(), 2);
    HistoryRecord before;
    ASSERT_FALSE(store->record(id, before));

    EXPECT_EQ(store->append(id, {P("ai1.end"), 1, 2, 2, HistoryOutcome::Written}).kind, HistoryFault::RecordClosed);
    EXPECT_EQ(store->close(id, {}, HistoryResult::Failed, "again").kind, HistoryFault::RecordClosed);
    // Nor by another program going round the store.
    Raw raw(file);
    for (const std::string& sql : {"UPDATE records SET tag = 'X' WHERE id = " + std::to_string(id),
                                  "DELETE FROM records WHERE id = " + std::to_string(id),
                                  "UPDATE writes SET to_value = '9' WHERE record_id = " + std::to_string(id),
                                  "DELETE FROM writes WHERE record_id = " + std::to_string(id)})
        EXPECT_EQ(raw.exec(sql), SQLITE_CONSTRAINT) << sql;

    HistoryRecord after;
    ASSERT_FALSE(store->record(id, after));
    EXPECT_EQ(after.context, before.context);
    EXPECT_EQ(after.writes, before.writes);
    EXPECT_EQ(after.result, HistoryResult::Done);
}

// --- The schema's versions.

TEST_F(HistoryStoreTest, AnOlderFileIsBroughtUpToDateKeepingItsRecords)
{
    {
        Raw raw(file);
        ASSERT_EQ(raw.exec(HistoryMigrations()[0]), SQLITE_OK);
        ASSERT_EQ(raw.exec("PRAGMA user_version = 1"), SQLITE_OK);
        ASSERT_EQ(raw.exec("INSERT INTO records (started, ended, tool, port, tag, as_found, as_left, result) "
                           "VALUES ('2025-01-02T03:04:05.000Z', '2025-01-02T03:04:06.000Z', 'cli', 'COM3', "
                           "'OLD', '{\"ai1.range\":\"4-20mA\"}', '{\"ai1.range\":\"0-10V\"}', 'done');"
                           "INSERT INTO writes VALUES (1, 1, 'ai1.range', '4-20mA', '0-10V', 'written', '0-10V')"),
                  SQLITE_OK);
    }
    auto store = openStore();
    ASSERT_TRUE(store);
    Raw raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), HistorySchemaVersion);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'records_tag'"), 1);
    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.tag = "OLD"; }), records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].asLeft, (PartialConfig{{P("ai1.range"), sr0_10V}}));
    EXPECT_EQ(records[0].writes.at(0).readBack, sr0_10V);
    // The old record is now guarded like any closed one.
    EXPECT_EQ(raw.exec("UPDATE records SET tag = 'NEW'"), SQLITE_CONSTRAINT);
}

TEST_F(HistoryStoreTest, AMigrationThatFailsLeavesTheFileAtItsVersion)
{
    {
        Raw raw(file);
        ASSERT_EQ(raw.exec(HistoryMigrations()[0]), SQLITE_OK);
        // Something in the way of version 2's index.
        ASSERT_EQ(raw.exec("CREATE TABLE records_port (x); PRAGMA user_version = 1"), SQLITE_OK);
    }
    const auto opened = HistoryStore::open(file);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error.kind, HistoryFault::Failed);
    Raw raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE name = 'records_started'"), 0);
}

TEST_F(HistoryStoreTest, ANewerFileIsRefusedAndLeftAlone)
{
    {
        Raw raw(file);
        ASSERT_EQ(raw.exec("CREATE TABLE records (id INTEGER PRIMARY KEY); PRAGMA user_version = 7"), SQLITE_OK);
    }
    const std::string before = bytesOf(file);
    const auto opened = HistoryStore::open(file);
    EXPECT_FALSE(opened.store);
    ASSERT_EQ(opened.error.kind, HistoryFault::NewerSchema);
    const std::string message = HistoryMessage(opened.error, file);
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find("newer version"), std::string::npos) << message;
    EXPECT_NE(message.find("7"), std::string::npos) << message;
    EXPECT_EQ(bytesOf(file), before);
}

// --- The four ways writing fails, each with a message naming the file.

void expectNamed(const HistoryError& error, const fs::path& file, const char* words)
{
    const std::string message = HistoryMessage(error, file);
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find(words), std::string::npos) << message;
}

TEST_F(HistoryStoreTest, AFolderThatCannotBeMade)
{
    std::ofstream(folder / "plain-file") << "x";
    file = folder / "plain-file" / "history.sqlite";
    const auto opened = HistoryStore::open(file);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error.kind, HistoryFault::CannotWrite);
    expectNamed(opened.error, file, "cannot write");
}


TEST_F(HistoryStoreTest, NotADatabaseIsNeitherOverwrittenNorDeleted)
{
    const std::pair<const char*, std::string> files[] = {
        {"text", std::string(5000, 'x')},
        {"damaged header", std::string("SQLite format 3") + std::string(1, '\0') + std::string(4000, '\x7f')},
    };
    for (const auto& [name, bytes] : files) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const auto opened = HistoryStore::open(file);
        EXPECT_FALSE(opened.store) << name;
        EXPECT_EQ(opened.error.kind, HistoryFault::NotADatabase) << name;
        expectNamed(opened.error, file, "left as it is");
        EXPECT_EQ(bytesOf(file), bytes) << name;
    }
    // Another program's database is not taken over.
    fs::remove(file);
    {
        Raw raw(file);
        ASSERT_EQ(raw.exec("CREATE TABLE invoices (n)"), SQLITE_OK);
    }
    const auto opened = HistoryStore::open(file);
    EXPECT_EQ(opened.error.kind, HistoryFault::NotADatabase);
    Raw raw(file);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema"), 1);
}

TEST_F(HistoryStoreTest, LockedPastTheBusyTimeout)
{
    auto store = openStore(Quick());
    ASSERT_TRUE(store);
    std::int64_t id = 0;
    ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), id));
    {
        Raw other(file);
        ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        std::int64_t next = 0;
        const HistoryError e = store->begin(SomeContext(), FactoryState(), next);
        EXPECT_EQ(e.kind, HistoryFault::Locked);
        expectNamed(e, file, "locked");
        EXPECT_EQ(store->append(id, {P("ai1.end"), 0, 1, 1, HistoryOutcome::Written}).kind, HistoryFault::Locked);
        // Reading goes on meanwhile.
        HistoryRecord r;
        EXPECT_FALSE(store->record(id, r));
    }
    // Once the other program lets go, the record goes on.
    EXPECT_FALSE(store->append(id, {P("ai1.end"), 0, 1, 1, HistoryOutcome::Written}));
}

// A file system that fills up when told to: the default one, its writes refused as a full
// disk refuses them.
struct FullDisk {
    static inline sqlite3_vfs* real = nullptr;
    static inline sqlite3_vfs vfs{};
    static inline sqlite3_io_methods methods{};
    static inline const sqlite3_io_methods* realMethods = nullptr;
    static inline bool full = false;
    struct File {
        sqlite3_file base;
        sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
    {
        if (full)
            return SQLITE_FULL;
        auto* inner = reinterpret_cast<File*>(f)->inner();
        return inner->pMethods->xWrite(inner, data, amount, offset);
    }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
    {
        auto* file = reinterpret_cast<File*>(f);
        const int code = real->xOpen(real, name, file->inner(), flags, outFlags);
        if (file->inner()->pMethods) {
            realMethods = file->inner()->pMethods;
            methods = *realMethods;
            methods.xWrite = write;
            methods.xClose = [](sqlite3_file* g) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xClose(i); };
            methods.xRead = [](sqlite3_file* g, void* d, int n, sqlite3_int64 o) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xRead(i, d, n, o); };
            methods.xTruncate = [](sqlite3_file* g, sqlite3_int64 s) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xTruncate(i, s); };
            methods.xSync = [](sqlite3_file* g, int fl) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xSync(i, fl); };
            methods.xFileSize = [](sqlite3_file* g, sqlite3_int64* s) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xFileSize(i, s); };
            methods.xLock = [](sqlite3_file* g, int l) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xLock(i, l); };
            methods.xUnlock = [](sqlite3_file* g, int l) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xUnlock(i, l); };
            methods.xCheckReservedLock = [](sqlite3_file* g, int* r) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xCheckReservedLock(i, r); };
            methods.xFileControl = [](sqlite3_file* g, int op, void* a) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xFileControl(i, op, a); };
            methods.xSectorSize = [](sqlite3_file* g) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xSectorSize(i); };
            methods.xDeviceCharacteristics = [](sqlite3_file* g) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xDeviceCharacteristics(i); };
            methods.xShmMap = [](sqlite3_file* g, int r, int s, int e, void volatile** p) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xShmMap(i, r, s, e, p); };
            methods.xShmLock = [](sqlite3_file* g, int o, int n, int fl) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xShmLock(i, o, n, fl); };
            methods.xShmBarrier = [](sqlite3_file* g) { auto* i = reinterpret_cast<File*>(g)->inner(); i->pMethods->xShmBarrier(i); };
            methods.xShmUnmap = [](sqlite3_file* g, int d) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xShmUnmap(i, d); };
            methods.xFetch = [](sqlite3_file* g, sqlite3_int64 o, int n, void** p) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xFetch(i, o, n, p); };
            methods.xUnfetch = [](sqlite3_file* g, sqlite3_int64 o, void* p) { auto* i = reinterpret_cast<File*>(g)->inner(); return i->pMethods->xUnfetch(i, o, p); };
            file->base.pMethods = &methods;
        } else {
            file->base.pMethods = nullptr;
        }
        return code;
    }

    FullDisk()
    {
        real = sqlite3_vfs_find(nullptr);
        vfs = *real;
        vfs.zName = "bh35q-full-disk";
        vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
        vfs.xOpen = open;
        sqlite3_vfs_register(&vfs, 1);
    }
    ~FullDisk()
    {
        full = false;
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(real, 1);
    }
};

TEST_F(HistoryStoreTest, ADiskThatFillsUp)
{
    FullDisk disk;
    {
        auto store = openStore();
        ASSERT_TRUE(store);
        std::int64_t id = 0;
        ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), id));
        ASSERT_FALSE(store->append(id, {P("ai1.end"), 0, 1, 1, HistoryOutcome::Written}));
        FullDisk::full = true;
        const HistoryError e = store->append(id, {P("ai1.end"), 1, 2, 2, HistoryOutcome::Written});
        EXPECT_EQ(e.kind, HistoryFault::DiskFull);
        expectNamed(e, file, "disk is full");
        FullDisk::full = false;
        HistoryRecord r;
        ASSERT_FALSE(store->record(id, r));
        EXPECT_EQ(r.writes.size(), 1u);
    }
}

// --- The recorder: the record begun before the first write, the as-left state kept from
// the writes, and the first fault kept while the work goes on.

TEST_F(HistoryStoreTest, TheRecorderBeginsAtTheFirstWriteAndClosesOnce)
{
    auto store = openStore(Quick());
    ASSERT_TRUE(store);
    HistoryRecorder recorder(store.get(), SomeContext());
    recorder.setAsFound(FactoryState());
    recorder.finish(HistoryResult::Done);  // nothing written: no record
    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list({}, records));
    EXPECT_TRUE(records.empty());

    HistoryRecorder writing(store.get(), SomeContext());
    writing.setAsFound(FactoryState());
    ASSERT_TRUE(writing.beforeWrite());
    writing.written({P("ai1.end"), 0, 5000, 5000, HistoryOutcome::Written});
    ASSERT_TRUE(writing.beforeWrite());
    writing.written({P("ao.end"), 0, 100, std::nullopt, HistoryOutcome::Failed});
    writing.finish(HistoryResult::Failed, "the unit did not answer");
    writing.finish(HistoryResult::Done);  // closed once
    EXPECT_FALSE(writing.error());

    HistoryRecord r;
    ASSERT_FALSE(store->record(writing.id(), r));
    EXPECT_EQ(r.result, HistoryResult::Failed);
    EXPECT_EQ(r.writes.size(), 2u);
    EXPECT_EQ(r.asLeft, AllSettings(WithSettings(TDeviceConfig{}, {{P("ai1.end"), 5000}})));

    // A history that cannot be written: one fault kept, the writes go on unrecorded.
    Raw other(file);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    HistoryRecorder locked(store.get(), SomeContext());
    EXPECT_FALSE(locked.beforeWrite());
    locked.written({P("ai1.end"), 0, 1, 1, HistoryOutcome::Written});
    locked.finish(HistoryResult::Done);
    EXPECT_EQ(locked.error().kind, HistoryFault::Locked);
    EXPECT_NE(locked.message().find(file.string()), std::string::npos);

    HistoryRecorder none(nullptr, SomeContext());
    EXPECT_FALSE(none.beforeWrite());
    EXPECT_FALSE(none.error());
}

}  // namespace
