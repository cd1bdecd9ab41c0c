// The history store in one process: where it lives, what a record keeps, the listing and its
// filters, closed records left alone, the schema's versions and the four ways writing fails.
#include "history_fixture.h"

#include "core/history/history_json.h"
#include "core/history/history_recorder.h"
#include "core/history/history_search.h"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads in binary, because text mode on some platforms changes line ends and a byte for byte
// comparison would then prove nothing. A file that cannot be opened gives an empty string, not a
// failure.
std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each row gives more than one source at once where that matters, so that the order between them
// is tested and not merely each source alone. An empty explicitFile stands for a command line that
// names no file, and an empty path is the answer when no source is left.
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
        // The environment is handed over as a function, so the cases run without touching the
        // variables of the test process. A name missing from the map gives an empty string, which
        // HistoryLocation has to treat as not set.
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
    // Two levels of folder are missing here, so making just the last one would not be enough.
    file = folder / "made" / "here" / "history.sqlite";
    auto store = openStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::exists(file));
    Raw raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), HistorySchemaVersion);
    EXPECT_EQ(raw.integer("PRAGMA application_id"), HistoryApplicationId);
    // The journal mode is a text, so it is read with a statement of its own instead of
    // raw.integer. Write-ahead mode is stored in the database file, so this second connection sees
    // what the store has set and not a default of its own.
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
    // The entry is taken out by its position, so this line depends on the order in which
    // FactoryState lists the settings. If that order changes, the check of a null "reaction" in
    // the JSON below fails.
    asFound.erase(asFound.begin() + 11);  // the reaction, unknown to older firmware
    // One write for each way a write can end: read back as asked, no read-back at all, and read
    // back as another value. The last one asks for opSqrt and gets 7, which names no operation and
    // must survive as a plain number.
    const std::vector<HistoryWrite> writes = {
        {P("ai1.range"), sr0_20mA, sr4_20mA, sr4_20mA, HistoryOutcome::Written},
        {P("ai1.end"), 0, -250, std::nullopt, HistoryOutcome::Failed},
        {P("operation"), opAdd, opSqrt, 7, HistoryOutcome::ReadBackDiffers},  // 7: outside the set
    };
    std::int64_t id = 0;
    ASSERT_FALSE(store->begin(context, asFound, id));
    for (const HistoryWrite& w : writes)
        ASSERT_FALSE(store->append(id, w));

    // Read before closing: the record is already in the file with its writes, its result is Open
    // and its end an empty text. This is the state a crash would leave behind.
    HistoryRecord open;
    ASSERT_FALSE(store->record(id, open));
    EXPECT_EQ(open.result, HistoryResult::Open);
    EXPECT_EQ(open.ended, "");
    // A second file applied while the record is open (the window's later click).
    ASSERT_FALSE(store->addFile(id, {"čerpadlo 2.json", "cd"}));

    // The expected end state is worked out from the read-back values and not from the wanted ones:
    // ai1.range was read back as 4-20 mA, and operation as 7 although opSqrt was asked for.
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
    // The file of the context comes first in the list, without a call of addFile for it, and the
    // one added later follows.
    EXPECT_EQ(r.files, (std::vector<HistoryFile>{{context.file, context.fileSha256}, {"čerpadlo 2.json", "cd"}}));
    // A 7 in operation is a known setting with an unusual number, so it stays among the ordinary
    // values and does not count as something this version cannot read.
    EXPECT_FALSE(r.hasOther());
    EXPECT_EQ(store->addFile(id, {"late.json", "ef"}).kind, HistoryFault::RecordClosed);
    // The length is fixed: 10 characters of date, the T, 12 of time with milliseconds and the Z
    // make 24. Because each part has a fixed width, comparing two times as text gives their order
    // in time, which the next line and the since filter build on.
    EXPECT_EQ(r.started.size(), 24u) << r.started;  // 2026-12-17T01:02:03.456Z
    EXPECT_LE(r.started, r.ended);

    // As configuration files name them, and a word not known is null.
    const auto j = HistoryRecordJson(r);
    // A value with a word for it is written as that word, a setting missing from the state as
    // null, and a number without a word, such as the 7 below, as the number itself.
    EXPECT_EQ(j["as_found"]["ai1.range"], "0-20mA");
    EXPECT_TRUE(j["as_found"]["reaction"].is_null());
    EXPECT_EQ(j["as_left"]["operation"], 7);
    EXPECT_EQ(j["writes"][0], nlohmann::ordered_json::parse(
                                  R"({"key":"ai1.range","from":"0-20mA","to":"4-20mA","outcome":"written","read_back":"4-20mA"})"));
    // A write that failed has no read-back, which must show as null. A 0 or the wanted value there
    // would look like a real answer of the unit.
    EXPECT_TRUE(j["writes"][1]["read_back"].is_null());
    EXPECT_EQ(j["writes"][1]["to"], -250);
    for (const char* key : {"id", "started", "ended", "tool", "command", "operator", "host", "version", "port",
                            "usb", "location", "type", "firmware", "temperature", "tag", "file", "file_sha256",
                            "result", "error", "as_found", "as_left", "writes", "files"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["files"][1], nlohmann::ordered_json::parse(R"({"name":"čerpadlo 2.json","sha256":"cd"})"));
    EXPECT_EQ(j["result"], "read-back-differs");

    // The store holds one record, so the next id is free. A missing record is reported as a fault,
    // not as an empty record.
    EXPECT_EQ(store->record(id + 1, r).kind, HistoryFault::NoHistory);
}

TEST_F(HistoryStoreTest, ListsNewestFirstWithItsFilters)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    // The four records differ in port, tag and result so that each filter picks another set. The
    // number handed to WriteRecord is how many writes the record gets; the listing at the end
    // relies on the three of record c.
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
    // The first ten characters of a timestamp are its date, for example 2026-12-17. As text such a
    // date sorts before every time of the same day, since it is the beginning of each of them, so
    // a since filter with a bare date takes in the whole day.
    const std::string today = HistoryTimestamp(std::chrono::system_clock::now()).substr(0, 10);
    // The expected ids stand newest first, so the order is checked together with the choice. The
    // failed filter takes in the record still open, because an interrupted run was not done
    // either. Several conditions together must all hold: b alone is on ttyUSB1, tagged PS3 and not
    // done.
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
    // Both listings go into the same vector, so the second also shows that old results are
    // replaced. The first would leave the open record, which has no writes; the second leaves c
    // with its three, although withWrites was not set for it.
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.limit = 1; f.withWrites = true; }), records));
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.port = "ttyUSB0"; f.limit = 1; }), records));
    EXPECT_EQ(records.at(0).writes.size(), 3u);
}

// Whatever it was closed as: neither through the store nor by another program going round it.
TEST_F(HistoryStoreTest, AClosedRecordIsNeverChanged)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    // This second connection bypasses the store's own checks. What it is refused below is
    // therefore refused by the schema in the file, which holds for any program that opens it.
    Raw raw(file);
    for (const HistoryResult result : {HistoryResult::Done, HistoryResult::Failed, HistoryResult::ReadBackDiffers}) {
        SCOPED_TRACE(HistoryResultName(result));
        const auto id = WriteRecord(*store, SomeContext(), 2, result);
        HistoryRecord before;
        ASSERT_FALSE(store->record(id, before));

        // The three ways the store can change a record, each tried once. The close with an empty
        // state and another result must not replace what the first close stored.
        EXPECT_EQ(store->append(id, {P("ai1.end"), 1, 2, 2, HistoryOutcome::Written}).kind, HistoryFault::RecordClosed);
        EXPECT_EQ(store->addFile(id, {"late.json", "ab"}).kind, HistoryFault::RecordClosed);
        EXPECT_EQ(store->close(id, {}, HistoryResult::Failed, "again").kind, HistoryFault::RecordClosed);
        const std::string n = std::to_string(id);
        // Each table gets every kind of change it could suffer. The inserted rows use number 9,
        // far past the two writes and the file the record has, so it is the guard that refuses
        // them and not a number already taken.
        for (const std::string& sql : {"UPDATE records SET tag = 'X' WHERE id = " + n,
                                      "DELETE FROM records WHERE id = " + n,
                                      "INSERT INTO writes VALUES (" + n + ", 9, 'ai1.end', '0', '1', 'written', '1')",
                                      "UPDATE writes SET to_value = '9' WHERE record_id = " + n,
                                      "DELETE FROM writes WHERE record_id = " + n,
                                      "INSERT INTO files VALUES (" + n + ", 9, 'late.json', NULL)",
                                      "UPDATE files SET name = 'other.json' WHERE record_id = " + n,
                                      "DELETE FROM files WHERE record_id = " + n})
            EXPECT_EQ(raw.exec(sql), SQLITE_CONSTRAINT) << sql;

        // A refusal alone would not show that nothing was stored halfway, so the record is read
        // again and compared with what it was before the attempts.
        HistoryRecord after;
        ASSERT_FALSE(store->record(id, after));
        EXPECT_EQ(after.context, before.context);
        EXPECT_EQ(after.writes, before.writes);
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(after.result, result);
    }
}

// --- The schema's versions.

TEST_F(HistoryStoreTest, AnOlderFileIsBroughtUpToDateKeepingItsRecords)
{
    {
        // The file is built by hand from the first migration, then marked as version 1. The block
        // closes this connection before the store opens the file, so the migration meets no other
        // user of it.
        Raw raw(file);
        ASSERT_EQ(raw.exec(HistoryMigrations()[0]), SQLITE_OK);
        ASSERT_EQ(raw.exec("PRAGMA user_version = 1"), SQLITE_OK);
        // The record goes in already closed and its write after it, which this version still lets
        // through. The same order would be refused once the file is up to date, as the last check
        // of the test shows for an update.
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
    // The index belongs to a later version than the file started with, so finding it shows that
    // the migration's statements ran and that more than the version number was changed.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'records_tag'"), 1);
    EXPECT_EQ(raw.integer("PRAGMA application_id"), HistoryApplicationId);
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
        // SQLite keeps tables and indexes under one set of names, so a table called records_port
        // makes the creation of an index of that name fail. The history's mark is needed as well:
        // without it the extra table would have the file refused as another program's, and the
        // migration would never start.
        Raw raw(file);
        ASSERT_EQ(raw.exec(HistoryMigrations()[0]), SQLITE_OK);
        // Something in the way of version 2's index, in a file marked as a history.
        ASSERT_EQ(raw.exec("CREATE TABLE records_port (x); PRAGMA user_version = 1; PRAGMA application_id = " +
                           std::to_string(HistoryApplicationId)),
                  SQLITE_OK);
    }
    const auto opened = HistoryStore::open(file);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error.kind, HistoryFault::Failed);
    Raw raw(file);
    // The version and the indexes are checked together: a migration is one unit, so after a
    // failure in it neither a raised version nor one of its other indexes may remain. Otherwise
    // the next start would take a half-made schema for a whole one or trip over what is already
    // there.
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE name = 'records_started'"), 0);
}

// From the very next version on, by a writer and by a reader.
TEST_F(HistoryStoreTest, ANewerFileIsRefusedAndLeftAlone)
{
    // The first number is the nearest one that is too new and moves along with
    // HistorySchemaVersion; it catches a comparison that is off by one. The 7 is a version further
    // ahead.
    for (const int version : {HistorySchemaVersion + 1, 7}) {
        for (const bool readOnly : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (readOnly ? " read" : " written"));
            fs::remove(file);
            {
                Raw raw(file);
                // The table has one column and the file no mark, so it would not pass as a
                // history. That the answer is still NewerSchema shows that the version is looked
                // at before the tables: a version this program does not know has no table list to
                // compare with.
                ASSERT_EQ(raw.exec("CREATE TABLE records (id INTEGER PRIMARY KEY); PRAGMA user_version = " +
                                   std::to_string(version)),
                          SQLITE_OK);
            }
            const std::string before = bytesOf(file);
            HistoryStore::Options options;
            options.readOnly = readOnly;
            const auto opened = HistoryStore::open(file, options);
            EXPECT_FALSE(opened.store);
            ASSERT_EQ(opened.error.kind, HistoryFault::NewerSchema);
            const std::string message = HistoryMessage(opened.error, file);
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_NE(message.find("newer version"), std::string::npos) << message;
            EXPECT_NE(message.find("version " + std::to_string(version)), std::string::npos) << message;
            // Equal bytes also rule out a switch to write-ahead mode, which SQLite records in the
            // header of the file. The version must therefore be judged before the journal mode is
            // set.
            EXPECT_EQ(bytesOf(file), before);
        }
    }
}

// The mark of a history: written on making and on bringing up to date; a file marked by
// another program is none, even when it is empty.
TEST_F(HistoryStoreTest, AFileMarkedByAnotherProgramIsLeftAlone)
{
    {
        Raw raw(file);
        // Making a table and dropping it leaves a real database without tables and at version 0.
        // In those respects it looks like a file just made for a new history, so the foreign mark
        // has to decide.
        ASSERT_EQ(raw.exec("PRAGMA application_id = 1234; CREATE TABLE t (x); DROP TABLE t"), SQLITE_OK);
    }
    const std::string before = bytesOf(file);
    for (const bool readOnly : {false, true}) {
        HistoryStore::Options options;
        options.readOnly = readOnly;
        const auto opened = HistoryStore::open(file, options);
        EXPECT_FALSE(opened.store);
        EXPECT_EQ(opened.error.kind, HistoryFault::NotADatabase) << readOnly;
        EXPECT_NE(HistoryMessage(opened.error, file).find("another program"), std::string::npos);
    }
    // Compared after both a writer and a reader have tried, so neither has put in the history's
    // mark, its tables or another journal mode.
    EXPECT_EQ(bytesOf(file), before);
    Raw raw(file);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
    EXPECT_EQ(raw.integer("PRAGMA application_id"), 1234);
}

// --- The four ways writing fails, each with a message naming the file.

void expectNamed(const HistoryError& error, const fs::path& file, const char* words)
{
    const std::string message = HistoryMessage(error, file);
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find(words), std::string::npos) << message;
}

// A file without the history's mark (as the sqlite3 shell, or a version before the mark,
// leaves one) is taken as a history of its version only when its tables are exactly those
// of that version, by name and column; another program's file that merely says "version 2"
// is refused, by a writer and by a reader, and its bytes stay as they were.
TEST_F(HistoryStoreTest, AnUnmarkedFileIsAHistoryOnlyWithAHistorysTables)
{
    // The migrations are joined as text and followed by more SQL below, so each of them has to end
    // its last statement with a semicolon. Version 2 is the first migration and then the second,
    // the same order in which an old file would go through them.
    const std::string version1 = HistoryMigrations()[0], version2 = version1 + HistoryMigrations()[1];
    // The cases come nearer and nearer to a history: a table that shares just its name, the right
    // tables with one too many, too few columns, one column of another type, and tables that are
    // right for another version. The last one shows that the version number selects the tables to
    // compare with, so the number alone proves nothing.
    const std::pair<const char*, std::string> files[] = {
        {"another program's records", "CREATE TABLE records (id INTEGER PRIMARY KEY, invoice TEXT); PRAGMA user_version = 1"},
        {"a history's tables and one more", version2 + "CREATE TABLE invoices (n); PRAGMA user_version = 2"},
        {"a column less",
         "CREATE TABLE records (id INTEGER PRIMARY KEY, started TEXT NOT NULL, tool TEXT NOT NULL, as_found TEXT NOT "
         "NULL); CREATE TABLE writes (record_id INTEGER, seq INTEGER, key TEXT NOT NULL, outcome TEXT NOT NULL); "
         "PRAGMA user_version = 1"},
        {"a column of another type", version1 + "DROP TABLE writes; CREATE TABLE writes (record_id INTEGER NOT NULL, "
                                                "seq TEXT NOT NULL, key TEXT NOT NULL, from_value TEXT, to_value TEXT, "
                                                "outcome TEXT NOT NULL, read_back TEXT); PRAGMA user_version = 1"},
        {"version 3 with the tables of version 1", version1 + "PRAGMA user_version = 3"},
    };
    for (const auto& [name, sql] : files) {
        SCOPED_TRACE(name);
        fs::remove(file);
        {
            Raw raw(file);
            ASSERT_EQ(raw.exec(sql), SQLITE_OK);
        }
        const std::string before = bytesOf(file);
        for (const bool readOnly : {false, true}) {
            HistoryStore::Options options;
            options.readOnly = readOnly;
            const auto opened = HistoryStore::open(file, options);
            EXPECT_FALSE(opened.store) << readOnly;
            EXPECT_EQ(opened.error.kind, HistoryFault::NotADatabase) << readOnly;
            expectNamed(opened.error, file, "left as it is");
            EXPECT_NE(HistoryMessage(opened.error, file).find("tables are not those of a history"), std::string::npos);
        }
        // Compared after the writer and the reader, so the refusal has to come before anything is
        // written.
        EXPECT_EQ(bytesOf(file), before);
        // The suffix is added to a temporary copy of the path, so the fixture's own path stays as
        // it is. A write-ahead file left beside a foreign database would be a trace of this
        // program as well.
        EXPECT_FALSE(fs::exists(fs::path(file) += "-wal"));
    }
}

TEST_F(HistoryStoreTest, AFolderThatCannotBeMade)
{
    // An ordinary file stands where the folder should be. This fails on every platform and for
    // every user, whereas a folder without write permission would not stop an administrator. The
    // temporary stream is closed at the end of the statement, so the file exists before the store
    // looks.
    std::ofstream(folder / "plain-file") << "x";
    file = folder / "plain-file" / "history.sqlite";
    const auto opened = HistoryStore::open(file);
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error.kind, HistoryFault::CannotWrite);
    expectNamed(opened.error, file, "cannot write");
}


TEST_F(HistoryStoreTest, NotADatabaseIsNeitherOverwrittenNorDeleted)
{
    // The second case begins with the 16 bytes that open every SQLite database, and nonsense
    // follows. The zero byte is added by itself because a string made from a literal ends at the
    // first zero. A check of those first bytes alone would take this file for a database.
    const std::pair<const char*, std::string> files[] = {
        {"text", std::string(5000, 'x')},
        {"damaged header", std::string("SQLite format 3") + std::string(1, '\0') + std::string(4000, '\x7f')},
    };
    for (const auto& [name, bytes] : files) {
        // Truncating matters: the second content is 4016 bytes long and the first 5000, so without
        // it the tail of the text would stay and the comparison below would fail.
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
    // One entry means that the foreign table is still there and that no table or index of the
    // history was added beside it.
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
        // In write-ahead mode this takes the lock for writing but does not keep readers out, so
        // the store's begin and append fail below while record still works. The lock ends with the
        // block: closing the connection gives up its open transaction.
        ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        std::int64_t next = 0;
        const HistoryError e = store->begin(SomeContext(), FactoryState(), next);
        EXPECT_EQ(e.kind, HistoryFault::Locked);
        expectNamed(e, file, "locked");
        // The record was begun before the lock, so this shows that a record already open is held
        // up just like a new one, and that it is reported as Locked and not as closed or missing.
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
        // The real file begins directly behind this struct, in the same block from SQLite. That is
        // valid just because the constructor asks for the size of both; a smaller szOsFile would
        // let the real file system write past the block.
        sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    // Every file opened through this layer comes here, the write-ahead file included, and that is
    // where a commit goes in write-ahead mode. While full is set nothing reaches the real file,
    // not even in part.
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
        // SQLite calls xClose whenever the method table is set, even after a failed open, and
        // leaves it out when the table is null. So the outer file has to repeat what the real one
        // says, or the real file would be closed wrongly or left open.
        if (file->inner()->pMethods) {
            realMethods = file->inner()->pMethods;
            // The copy keeps the version number of the real table, from which SQLite tells whether
            // the shared memory and mapping methods exist. Every function pointer in it must then
            // be replaced: a real method called with the outer file would take the fields of File
            // for its own.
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
            // Write-ahead mode shares its index between connections through these memory calls and
            // not through xWrite, so a full disk does not show here and readers keep working.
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
        // The default must be looked up before this one is registered, or it would find itself.
        // The copy takes over the functions that work on names and not on open files, such as
        // deleting, so those need no forwarding.
        real = sqlite3_vfs_find(nullptr);
        vfs = *real;
        vfs.zName = "bh35q-full-disk";
        vfs.szOsFile = int(sizeof(File)) + real->szOsFile;
        vfs.xOpen = open;
        // Registered as the default, because the store opens its file without naming a file system
        // and so passes through this one unchanged.
        sqlite3_vfs_register(&vfs, 1);
    }
    ~FullDisk()
    {
        full = false;
        // Connections still open would go on using these functions, so the store has to be gone
        // first. Registering the real one again with 1 makes it the default once more for the
        // tests that follow.
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(real, 1);
    }
};

TEST_F(HistoryStoreTest, ADiskThatFillsUp)
{
    // The order of lifetimes matters: the disk is in place before the store opens and outlives it,
    // since the inner block destroys the store before the disk is taken away.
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
        // Cleared before reading on, so that closing the store can write too. The record then
        // shows one write: the refused append left nothing of itself behind, and the one stored
        // before it is whole.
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
    // A run that finishes without beforeWrite leaves nothing in the store, so looking at a unit
    // without changing it does not fill the history.
    recorder.finish(HistoryResult::Done);  // nothing written: no record
    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list({}, records));
    EXPECT_TRUE(records.empty());

    HistoryRecorder writing(store.get(), SomeContext());
    writing.setAsFound(FactoryState());
    // The first call begins the record, before the unit is touched, so a crash in the middle of
    // the write still leaves a trace. The second call finds the record begun and goes on with it.
    ASSERT_TRUE(writing.beforeWrite());
    writing.written({P("ai1.end"), 0, 5000, 5000, HistoryOutcome::Written});
    ASSERT_TRUE(writing.beforeWrite());
    writing.written({P("ao.end"), 0, 100, std::nullopt, HistoryOutcome::Failed});
    writing.finish(HistoryResult::Failed, "the unit did not answer");
    // The second finish has no effect: the result stays Failed and no fault arises, so a caller
    // may finish on an error path and again at its end.
    writing.finish(HistoryResult::Done);  // closed once
    EXPECT_FALSE(writing.error());

    HistoryRecord r;
    ASSERT_FALSE(store->record(writing.id(), r));
    EXPECT_EQ(r.result, HistoryResult::Failed);
    EXPECT_EQ(r.writes.size(), 2u);
    // The as-left state is the as-found one with the read-back values put over it. So ai1.end
    // becomes 5000, and ao.end keeps its old value because its write failed and nothing was read
    // back.
    EXPECT_EQ(r.asLeft, AllSettings(WithSettings(TDeviceConfig{}, {{P("ai1.end"), 5000}})));

    // A history that cannot be written: one fault kept, the writes go on unrecorded.
    Raw other(file);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    HistoryRecorder locked(store.get(), SomeContext());
    // The answer says whether the write is recorded, not whether it may be done. written and
    // finish can be called all the same, and the fault of the first refusal is there to be shown
    // at the end.
    EXPECT_FALSE(locked.beforeWrite());
    locked.written({P("ai1.end"), 0, 1, 1, HistoryOutcome::Written});
    locked.finish(HistoryResult::Done);
    EXPECT_EQ(locked.error().kind, HistoryFault::Locked);
    EXPECT_NE(locked.message().find(file.string()), std::string::npos);

    // Without a store the recorder is a quiet stand-by: beforeWrite says no, yet there is no
    // fault, so a history switched off gives no warning.
    HistoryRecorder none(nullptr, SomeContext());
    EXPECT_FALSE(none.beforeWrite());
    EXPECT_FALSE(none.error());
}

// A fault of the history stops nothing: what could not be stored is held, stored when the
// work ends, and the record closed, with the fault kept for one warning.
TEST_F(HistoryStoreTest, TheRecorderKeepsRecordingAfterAFault)
{
    auto store = openStore(Quick());
    ASSERT_TRUE(store);
    const HistoryWrite first{P("ai1.end"), 0, 1, 1, HistoryOutcome::Written},
        second{P("ao.end"), 10000, 5000, 5000, HistoryOutcome::Written},
        third{P("filter"), ftNone, ftPolynomial, ftPolynomial, HistoryOutcome::Written};
    // The span counts from 0 and leaves out its end: 1, 2 locks for the second write alone, 0, 1
    // for the first, during which the record should begin. With 1, 3 the loop never gets to 3, so
    // the lock is let go after it, just before finish.
    struct Case {
        const char* name;
        int lockedFrom, lockedTo;  // the writes during which another program holds the file
    };
    for (const Case& c : {Case{"locked during a write", 1, 2}, Case{"locked when the record begins", 0, 1},
                          Case{"locked to the last write", 1, 3}}) {
        SCOPED_TRACE(c.name);
        HistoryRecorder recorder(store.get(), SomeContext());
        recorder.setAsFound(FactoryState());
        // Held in an optional so that the lock can start and end in the middle of the loop.
        // Destroying the connection drops its open transaction and with it the lock.
        std::optional<Raw> other;
        int n = 0;
        for (const HistoryWrite& w : {first, second, third}) {
            if (n == c.lockedFrom) {
                other.emplace(file);
                ASSERT_EQ(other->exec("BEGIN EXCLUSIVE"), SQLITE_OK);
            }
            if (n == c.lockedTo)
                other.reset();
            // The answer is ignored on purpose, as by a caller whose work goes on whatever happens
            // to the history.
            recorder.beforeWrite();
            recorder.written(w);
            // In the first and third case this falls into the locked span, so a file applied
            // meanwhile has to be held back like a write; in the second it comes after the lock.
            if (n == 1)
                recorder.fileApplied("čerpadlo 2.json", "cd");
            ++n;
        }
        other.reset();
        recorder.finish(HistoryResult::Done);
        // The fault stays although everything was stored in the end, because the user is still to
        // hear of it once.
        EXPECT_EQ(recorder.error().kind, HistoryFault::Locked);  // the warning
        ASSERT_TRUE(recorder.begun());
        HistoryRecord r;
        ASSERT_FALSE(store->record(recorder.id(), r));
        EXPECT_EQ(r.result, HistoryResult::Done);
        // Held writes are stored ahead of later ones and none twice, so the list has the order in
        // which the unit was written.
        EXPECT_EQ(r.writes, (std::vector<HistoryWrite>{first, second, third}));
        EXPECT_EQ(r.files, (std::vector<HistoryFile>{{SomeContext().file, SomeContext().fileSha256},
                                                     {"čerpadlo 2.json", "cd"}}));
        // Must hold too when the record could not be begun at the first write and went into the
        // file later.
        EXPECT_LE(r.started, r.ended);
    }
}

// Files applied before the record is begun and after: each one in the record, the first one
// its context's file as well; the same file twice is one file.
TEST_F(HistoryStoreTest, TheRecordListsEveryFileApplied)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    HistoryContext context = SomeContext();
    // The context starts without a file, so the first one applied has to fill the gap.
    context.file.clear();
    context.fileSha256.clear();
    HistoryRecorder recorder(store.get(), context);
    recorder.fileApplied("a.json", "aa");
    recorder.fileApplied("a.json", "aa");
    ASSERT_TRUE(recorder.beforeWrite());
    recorder.written({P("ai1.end"), 0, 1, 1, HistoryOutcome::Written});
    recorder.fileApplied("b.json", "bb");
    // A file is told apart by its name and its hash together: a.json with aa was applied twice and
    // is listed once, while a.json with a2 is another content and gets its own entry.
    recorder.fileApplied("a.json", "a2");  // the file changed on the disk meanwhile
    recorder.finish(HistoryResult::Done);
    // After finish the record is closed, so this file is left out and, unlike a direct addFile on
    // the store, causes no fault.
    recorder.fileApplied("after.json", "cc");
    EXPECT_FALSE(recorder.error());
    HistoryRecord r;
    ASSERT_FALSE(store->record(recorder.id(), r));
    EXPECT_EQ(r.context.file, "a.json");
    EXPECT_EQ(r.context.fileSha256, "aa");
    EXPECT_EQ(r.files, (std::vector<HistoryFile>{{"a.json", "aa"}, {"b.json", "bb"}, {"a.json", "a2"}}));
}

// --- Readers.

// A version 2 history as an older version of this program left it (its journal as the
// sqlite3 shell leaves it).
void MakeVersion2(const fs::path& file)
{
    // The file gets no mark, so a reader or writer has to know it by its tables. The ASSERT checks
    // leave just this function, so a failure here does not by itself stop the calling test.
    Raw raw(file);
    ASSERT_EQ(raw.exec(HistoryMigrations()[0]), SQLITE_OK);
    ASSERT_EQ(raw.exec(HistoryMigrations()[1]), SQLITE_OK);
    ASSERT_EQ(raw.exec("PRAGMA user_version = 2"), SQLITE_OK);
    // The record is closed by the last statement, after its write is in, so the write goes into a
    // record that is still open.
    ASSERT_EQ(raw.exec("INSERT INTO records (started, ended, tool, port, file, file_sha256, tag, as_found, as_left) "
                       "VALUES ('2025-01-02T03:04:05.000Z', '2025-01-02T03:04:06.000Z', 'cli', 'COM3', "
                       "'old.json', 'ab', 'OLD', '{\"ai1.range\":\"4-20mA\"}', '{\"ai1.range\":\"0-10V\"}');"
                       "INSERT INTO writes VALUES (1, 1, 'ai1.range', '4-20mA', '0-10V', 'written', '0-10V');"
                       "UPDATE records SET result = 'done'"),
              SQLITE_OK);
}

std::string JournalMode(const fs::path& file)
{
    Raw raw(file);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw.db, "PRAGMA journal_mode", -1, &s, nullptr);
    // The text belongs to the statement and is gone once that is finalized, so it is copied into a
    // string first. Without a row the result is an empty string, which equals no journal mode.
    std::string mode = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    return mode;
}

TEST_F(HistoryStoreTest, AReaderListsAnOlderFileAsItIsAndChangesNothing)
{
    HistoryStore::Options reader;
    reader.readOnly = true;
    EXPECT_EQ(HistoryStore::open(file, reader).error.kind, HistoryFault::NoHistory);
    EXPECT_FALSE(fs::exists(file));
    // SQLite takes a file of no bytes for a valid empty database and would fill it at the first
    // write. A reader must report it as no history and leave it at no bytes.
    std::ofstream(file, std::ios::binary).flush();  // an empty file: nothing recorded
    EXPECT_EQ(HistoryStore::open(file, reader).error.kind, HistoryFault::NoHistory);
    EXPECT_EQ(fs::file_size(file), 0u);
    fs::remove(file);

    MakeVersion2(file);
    const std::string before = bytesOf(file);
    {
        auto opened = HistoryStore::open(file, reader);
        ASSERT_TRUE(opened.store) << HistoryMessage(opened.error, file);
        EXPECT_EQ(opened.store->schemaVersion(), 2);
        std::vector<HistoryRecord> records;
        std::int64_t matching = 0;
        // The search for a file name works in any case here too, and the record's single file is
        // given as a list. A reader cannot bring the file up to date, so both have to work on the
        // older schema.
        ASSERT_FALSE(opened.store->list(Filter([](HistoryFilter& f) { f.text = "OLD.JSON"; }), records, &matching));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(matching, 1);
        EXPECT_EQ(records[0].files, (std::vector<HistoryFile>{{"old.json", "ab"}}));
        EXPECT_EQ(records[0].writes.at(0).readBack, sr0_10V);
        // A reader never writes.
        std::int64_t id = 0;
        EXPECT_EQ(opened.store->begin(SomeContext(), FactoryState(), id).kind, HistoryFault::CannotWrite);
    }
    // Compared after the store is closed, when a change made on closing would show as well. The
    // journal mode stays "delete", so reading has not switched the file to write-ahead.
    EXPECT_EQ(bytesOf(file), before);
    EXPECT_EQ(JournalMode(file), "delete");
    {
        Raw raw(file);
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
        EXPECT_EQ(raw.integer("PRAGMA application_id"), 0);
    }

    // A writer brings it up to date: the old record gets its file in the list of files.
    auto store = openStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->schemaVersion(), HistorySchemaVersion);
    HistoryRecord r;
    ASSERT_FALSE(store->record(1, r));
    EXPECT_EQ(r.files, (std::vector<HistoryFile>{{"old.json", "ab"}}));
    // The migration itself adds a file to a record that is closed, yet the same is refused to
    // everyone afterwards, so the guard has to be in force once the migration is done.
    EXPECT_EQ(store->addFile(1, {"late.json", "cd"}).kind, HistoryFault::RecordClosed);
    Raw raw(file);
    EXPECT_EQ(raw.integer("PRAGMA application_id"), HistoryApplicationId);
}

TEST(HistorySearch, LettersMadeSmallCzechOnesIncluded)
{
    // In the last case the literal is split because a hex escape takes in every hex digit that
    // follows, and B is one. The byte C4 would begin a character of two bytes, but B cannot
    // continue it: C4 stays, and B is made small by itself.
    const std::pair<std::string, std::string> cases[] = {
        {"PS3-FT101 ttyUSB0", "ps3-ft101 ttyusb0"},
        {"PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ ÚPĚL ĎÁBELSKÉ ÓDY", "příliš žluťoučký kůň úpěl ďábelské ódy"},
        {"ĹĽŇ ŹŻŽ ÄÖÜ ĄĘŁŚ", "ĺľň źżž äöü ąęłś"},
        {"× ß ÿ Ÿ", "× ß ÿ ÿ"},  // the sign of times is no letter
        {"ΑΒΓ 東京", "ΑΒΓ 東京"},   // beyond Latin: as it is
        {std::string("A\xFF\xC4") + "B", std::string("a\xFF\xC4") + "b"},  // not UTF-8: the bytes as they are
    };
    for (const auto& [text, folded] : cases)
        EXPECT_EQ(HistoryFoldCase(text), folded) << text;
}

// The filter of the window runs in the query over the whole file, in any case, Czech letters
// included; the count is of all the records it matches; the writes and files of all the
// records listed are read by one query each, however many there are.
TEST_F(HistoryStoreTest, TheTextFilterRunsOverTheWholeFile)
{
    int statements = 0;
    HistoryStore::Options options;
    // Counts the statements the store reports. The counter is declared before the store, so it is
    // still there for whatever the store runs while it is being destroyed.
    options.onStatement = [&statements](const std::string&) { ++statements; };
    auto store = openStore(options);
    ASSERT_TRUE(store);
    HistoryContext czech = SomeContext("ttyUSB0", "ČERPADLO-3");
    czech.operatorName = "Šimon Řezníček";
    const auto a = WriteRecord(*store, czech, 1);
    std::int64_t b = 0;
    ASSERT_FALSE(store->begin(SomeContext("COM7", "Boiler"), FactoryState(), b));
    ASSERT_FALSE(store->addFile(b, {"Žďár nad Sázavou.json", "cd"}));
    ASSERT_FALSE(store->append(b, {P("ao.end"), 0, 5, 5, HistoryOutcome::Written}));
    ASSERT_FALSE(store->close(b, FactoryState(), HistoryResult::Done));
    std::vector<std::int64_t> many;
    // Each new id is put in front, so many has the order of a listing and many[0] is the newest
    // record.
    for (int i = 0; i < 20; ++i)
        many.insert(many.begin(), WriteRecord(*store, SomeContext("ttyUSB1", "T" + std::to_string(i)), 2));

    struct Case {
        const char* text;
        std::vector<std::int64_t> ids;
    };
    // The texts cover the different places a match can come from: tag, operator, port, a later
    // file and the key of a write. The last case would match if the tag ending in -3 and the port
    // ttyUSB0 were joined into one text before searching.
    const Case cases[] = {
        {"čerpadlo", {a}},
        {"ČERPADLO", {a}},
        {"Čerpadlo-3", {a}},
        {"cerpadlo", {}},  // a letter with its mark is another letter
        {"šimon řezníček", {a}},
        {"žďár NAD sázavou", {b}},  // the record's second file
        {"ao.END", {b}},            // a written key
        {"com7", {b}},
        {"%", {}},  // no wildcard
        {"-3ttyusb0", {}},  // no match across two texts
    };
    for (const Case& k : cases) {
        std::vector<HistoryRecord> records;
        // Starts at -1, so a listing without matches has to set the count to 0 and cannot just
        // leave it alone.
        std::int64_t matching = -1;
        ASSERT_FALSE(store->list(Filter([&](HistoryFilter& f) { f.text = k.text; }), records, &matching)) << k.text;
        std::vector<std::int64_t> ids;
        for (const auto& r : records)
            ids.push_back(r.id);
        EXPECT_EQ(ids, k.ids) << k.text;
        EXPECT_EQ(matching, std::int64_t(k.ids.size())) << k.text;
    }

    std::vector<HistoryRecord> records;
    std::int64_t matching = 0;
    statements = 0;
    // The limit cuts the records down to two but not the count, which stays 20, so a window can
    // tell how many more there are.
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.text = "ttyusb1"; f.limit = 2; }), records, &matching));
    const int forTwo = statements;
    EXPECT_EQ(matching, 20);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, many[0]);
    EXPECT_EQ(records[1].writes.size(), 2u);
    EXPECT_EQ(records[1].files.size(), 1u);
    statements = 0;
    ASSERT_FALSE(store->list(Filter([](HistoryFilter& f) { f.text = "ttyusb1"; }), records, &matching));
    // Two records or twenty take the same number of statements. A query for each record would make
    // the second number grow with the list.
    EXPECT_EQ(statements, forTwo);
    ASSERT_EQ(records.size(), 20u);
    for (const HistoryRecord& r : records)
        EXPECT_EQ(r.writes.size(), 2u) << r.id;
    EXPECT_EQ(forTwo, 4) << "the count, the records, their writes and their files";
}

// What a newer version of the same schema wrote (a key, a choice or an outcome this version
// does not know) is never dropped: it is kept as stored, in its place.
TEST_F(HistoryStoreTest, WhatANewerVersionWroteIsKeptAsStored)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    {
        Raw raw(file);
        // The record is inserted open, filled and closed by the last statement. It mixes an
        // unknown key (ai9.gain), a known key with an unknown choice (ai1.range as 0-5V), a known
        // value (ao.end) and, in the fourth write, a known key with an unknown outcome.
        ASSERT_EQ(raw.exec("INSERT INTO records (id, started, tool, as_found) VALUES (1, '2027-01-01T00:00:00.000Z', "
                           "'cli', '{\"ai1.range\":\"0-5V\",\"ai9.gain\":3,\"ao.end\":100}');"
                           "INSERT INTO writes VALUES (1, 1, 'ai9.gain', '1', '3', 'written', '3');"
                           "INSERT INTO writes VALUES (1, 2, 'ao.end', '0', '100', 'written', '100');"
                           "INSERT INTO writes VALUES (1, 3, 'ai1.range', '4-20mA', '0-5V', 'written', '0-5V');"
                           "INSERT INTO writes VALUES (1, 4, 'ao.end', '100', '200', 'skipped', NULL);"
                           "UPDATE records SET ended = started, result = 'done', as_left = "
                           "'{\"ai1.range\":\"0-5V\",\"ai9.gain\":3,\"ao.end\":100}' WHERE id = 1"),
                  SQLITE_OK);
    }
    HistoryRecord r;
    ASSERT_FALSE(store->record(1, r));
    EXPECT_TRUE(r.hasOther());
    // One setting is understood in full and stays here. The 0-5V is kept apart even though its key
    // is known, since a guess at a number for it would record a state the unit never had.
    EXPECT_EQ(r.asFound, (PartialConfig{{P("ao.end"), 100}}));
    // These values are kept as text whatever they were in the file, so the number 3 is "3" here;
    // the JSON below gives it as a number again.
    const std::vector<HistoryOtherValue> other = {{"ai1.range", "0-5V"}, {"ai9.gain", "3"}};
    EXPECT_EQ(r.asFoundOther, other);
    EXPECT_EQ(r.asLeftOther, other);
    EXPECT_EQ(r.writes, (std::vector<HistoryWrite>{{P("ao.end"), 0, 100, 100, HistoryOutcome::Written}}));
    // Each of these carries its place among the writes: 1, 3 and 4, with the understood write at
    // 2. Without that number the two lists could not be put together in order again. A read-back
    // that is NULL in the file becomes an empty text.
    EXPECT_EQ(r.otherWrites, (std::vector<HistoryOtherWrite>{{1, "ai9.gain", "1", "3", "written", "3"},
                                                            {3, "ai1.range", "4-20mA", "0-5V", "written", "0-5V"},
                                                            {4, "ao.end", "100", "200", "skipped", ""}}));

    const auto j = HistoryRecordJson(r);
    EXPECT_EQ(j["as_found"]["ai9.gain"], 3);
    EXPECT_EQ(j["as_found"]["ai1.range"], "0-5V");
    EXPECT_EQ(j["as_left"]["ai9.gain"], 3);
    ASSERT_EQ(j["writes"].size(), 4u);
    std::vector<std::string> keys;
    for (const auto& w : j["writes"])
        keys.push_back(w["key"]);
    // Both lists are merged by their places, 1 to 4, so the order is that of the unit's writes and
    // not the understood ones first and the rest after.
    EXPECT_EQ(keys, (std::vector<std::string>{"ai9.gain", "ao.end", "ai1.range", "ao.end"}));
    EXPECT_EQ(j["writes"][3]["outcome"], "skipped");
    EXPECT_EQ(j["writes"][3]["to"], 200);
}

}  // namespace
