// The chain of a history file's closed records: each record's place, the link to the one
// before and its hash set by its close, in the order the records closed, and guarded from
// then on; the records of an older file chained once, when it is brought up to date.
#include "history_fixture.h"

#include "core/history/history_verify.h"
#include "core/history/record_hash.h"
#include "core/history/stored_record.h"

#include <map>

namespace fs = std::filesystem;

namespace {

// The file's records as the hash covers them, by id.
std::map<std::int64_t, ChainedRecord> Chained(HistoryStore& store)
{
    std::vector<ChainedRecord> records;
    EXPECT_FALSE(store.chainedRecords(records));
    std::map<std::int64_t, ChainedRecord> byId;
    for (ChainedRecord& r : records)
        byId[r.localId] = std::move(r);
    return byId;
}

// Every closed record's hash is that of its content, and links to the record before it in
// the chain; the places run from 1 without a gap. The ids in the chain's order.
std::vector<std::int64_t> ChainOrder(HistoryStore& store)
{
    std::string station;
    EXPECT_FALSE(store.station(station));
    std::map<std::int64_t, const ChainedRecord*> bySeq;
    const auto records = Chained(store);
    for (const auto& [id, r] : records) {
        EXPECT_EQ(r.station, station);
        if (!r.closed()) {
            EXPECT_FALSE(r.chainSeq || r.chainPrev || r.hash) << "open record " << id << " is chained";
            continue;
        }
        EXPECT_TRUE(r.hash) << id;
        EXPECT_EQ(r.hash.value_or(""), RecordHash(r)) << id;
        EXPECT_TRUE(bySeq.emplace(r.chainSeq.value_or(0), &r).second) << "two records at " << *r.chainSeq;
    }
    std::vector<std::int64_t> order;
    std::optional<std::string> prev;
    std::int64_t seq = 0;
    for (const auto& [place, r] : bySeq) {
        EXPECT_EQ(place, ++seq) << r->localId;
        EXPECT_EQ(r->chainPrev, prev) << r->localId;
        prev = r->hash;
        order.push_back(r->localId);
    }
    return order;
}

using HistoryChain = HistoryFolder;

TEST_F(HistoryChain, ClosedRecordsAreChainedInTheOrderTheyClosed)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    std::int64_t a = 0, b = 0, open = 0;
    ASSERT_FALSE(store->begin(SomeContext("ttyUSB0", "A"), FactoryState(), a));
    ASSERT_FALSE(store->begin(SomeContext("ttyUSB1", "B"), FactoryState(), b));
    ASSERT_FALSE(store->append(a, {P("ai1.end"), 0, 5, 5, HistoryOutcome::Written}));
    ASSERT_FALSE(store->addFile(b, {"b.json", "bb"}));
    ASSERT_FALSE(store->close(b, FactoryState(), HistoryResult::Failed, "the unit did not answer"));
    ASSERT_FALSE(store->close(a, FactoryState(), HistoryResult::Done));
    ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), open));
    const auto c = WriteRecord(*store, SomeContext(), 2);

    EXPECT_EQ(ChainOrder(*store), (std::vector<std::int64_t>{b, a, c}));
    // As a listing and a record read give them.
    HistoryRecord ra, rb, ropen;
    ASSERT_FALSE(store->record(a, ra));
    ASSERT_FALSE(store->record(b, rb));
    ASSERT_FALSE(store->record(open, ropen));
    EXPECT_EQ(rb.chainSeq, 1);
    EXPECT_EQ(rb.chainPrev, "");
    EXPECT_EQ(ra.chainSeq, 2);
    EXPECT_EQ(ra.chainPrev, rb.hash);
    EXPECT_EQ(ra.hash, Chained(*store)[a].hash.value_or("?"));
    EXPECT_EQ(ra.hash.size(), 64u);
    EXPECT_FALSE(ropen.chainSeq);
    EXPECT_EQ(ropen.hash, "");
    // A record closed twice keeps its first close and its place.
    EXPECT_EQ(store->close(a, {}, HistoryResult::Failed).kind, HistoryFault::RecordClosed);
    EXPECT_EQ(store->close(open + 100, {}, HistoryResult::Done).kind, HistoryFault::NoHistory);
    EXPECT_EQ(ChainOrder(*store), (std::vector<std::int64_t>{b, a, c}));
}

// Another program going round the store can set no record's chain but by closing it, and
// no two records share a place, even with the guard of closed records lifted.
TEST_F(HistoryChain, TheChainIsSetByTheCloseAlone)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    const auto first = WriteRecord(*store, SomeContext(), 1);
    const auto second = WriteRecord(*store, SomeContext(), 1);
    std::int64_t open = 0;
    ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), open));
    Raw raw(file);
    const std::string o = std::to_string(open);
    const std::vector<std::string> refused = {
         std::string("INSERT INTO records (started, tool, as_found, chain_seq) VALUES ('2027-01-01', 'cli', '{}', 9)"),
          "INSERT INTO records (started, tool, as_found, result, hash) VALUES ('2027-01-01', 'cli', '{}', 'done', 'x')",
          "UPDATE records SET chain_seq = 9 WHERE id = " + o, "UPDATE records SET hash = 'x' WHERE id = " + o,
          "UPDATE records SET chain_prev = 'x', tag = 'T' WHERE id = " + o,
          "UPDATE records SET chain_seq = 3 WHERE id = " + std::to_string(first)};
    for (const std::string& sql : refused)
        EXPECT_EQ(raw.exec(sql), SQLITE_CONSTRAINT) << sql;
    ASSERT_EQ(raw.exec("DROP TRIGGER records_closed_update"), SQLITE_OK);
    EXPECT_EQ(raw.exec("UPDATE records SET chain_seq = 1 WHERE id = " + std::to_string(second)), SQLITE_CONSTRAINT);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM records WHERE chain_seq IS NOT NULL"), 2);
}

// A history of version 4 as the version before this one left it: its closed records are
// chained once, in the order of their ids, when a writer brings it up to date; the record
// left open is chained when it closes.
TEST_F(HistoryChain, AnOlderFilesRecordsAreChainedOnceInTheOrderOfTheirIds)
{
    {
        Raw raw(file);
        for (int v = 0; v < 4; ++v)
            ASSERT_EQ(raw.exec(HistoryMigrations()[std::size_t(v)]), SQLITE_OK) << v;
        ASSERT_EQ(raw.exec("PRAGMA application_id = " + std::to_string(HistoryApplicationId) +
                           "; PRAGMA user_version = 4"),
                  SQLITE_OK);
        // Closed, as records are, after their writes and files: 3 before 1, 2 left open.
        for (int id : {1, 2, 3})
            ASSERT_EQ(raw.exec("INSERT INTO records (id, started, tool, tag, as_found) VALUES (" + std::to_string(id) +
                               ", '2025-01-0" + std::to_string(id) + "T00:00:00.000Z', 'cli', 'T" +
                               std::to_string(id) + "', '{\"filter\":\"none\"}');"
                               "INSERT INTO writes VALUES (" + std::to_string(id) +
                               ", 1, 'filter', 'none', 'polynomial', 'written', 'polynomial');"
                               "INSERT INTO files VALUES (" + std::to_string(id) + ", 1, 'f.json', 'ab')"),
                      SQLITE_OK);
        for (int id : {3, 1})
            ASSERT_EQ(raw.exec("UPDATE records SET ended = started, result = 'done', as_left = "
                               "'{\"filter\":\"polynomial\"}' WHERE id = " + std::to_string(id)),
                      SQLITE_OK);
    }
    std::map<std::int64_t, std::string> hashes;
    {
        auto store = openStore();
        ASSERT_TRUE(store);
        EXPECT_EQ(ChainOrder(*store), (std::vector<std::int64_t>{1, 3}));
        for (const auto& [id, r] : Chained(*store))
            hashes[id] = r.hash.value_or("");
        EXPECT_EQ(hashes[2], "");
        ASSERT_FALSE(store->close(2, FactoryState(), HistoryResult::Done));
        EXPECT_EQ(ChainOrder(*store), (std::vector<std::int64_t>{1, 3, 2}));
        hashes[2] = Chained(*store)[2].hash.value_or("");
    }
    // Opened again: chained once; closed records still guarded.
    auto store = openStore();
    ASSERT_TRUE(store);
    for (const auto& [id, r] : Chained(*store))
        EXPECT_EQ(r.hash.value_or(""), hashes[id]) << id;
    Raw raw(file);
    EXPECT_EQ(raw.exec("UPDATE records SET tag = 'X' WHERE id = 1"), SQLITE_CONSTRAINT);
}

// What verify finds, for each way a record is altered by hand (going round the file's
// guards): one break for each record hurt, naming what differs; nothing for an intact file.
TEST_F(HistoryChain, VerifyFindsEachWayTheChainIsBroken)
{
    struct Case {
        const char* name;
        std::string sql;  // run on records 1 to 4, closed in that order, and 5, open
        std::vector<std::pair<std::int64_t, std::vector<ChainFault>>> breaks;
        std::int64_t rehash = 0;  // a record whose hash is then made anew for its changed content
    };
    const std::string unguarded = "DROP TRIGGER records_closed_update; DROP TRIGGER records_closed_delete; "
                                  "DROP TRIGGER writes_closed_delete; DROP TRIGGER writes_update; DROP TRIGGER files_closed_delete; "
                                  "DROP TRIGGER records_chained_open; DROP INDEX records_chain; ";
    const Case cases[] = {
        {"intact", "", {}},
        {"a tag changed", unguarded + "UPDATE records SET tag = 'X' WHERE id = 2", {{2, {ChainFault::HashDiffers}}}},
        {"a write changed", unguarded + "UPDATE writes SET to_value = '9' WHERE record_id = 3",
         {{3, {ChainFault::HashDiffers}}}},
        {"a write removed", unguarded + "DELETE FROM writes WHERE record_id = 1 AND seq = 2",
         {{1, {ChainFault::HashDiffers}}}},
        // Its hash made anew for the changed content: the record after it no longer links to it.
        {"a record changed and hashed again", unguarded + "UPDATE records SET tag = 'X' WHERE id = 2",
         {{3, {ChainFault::LinkDiffers}}}, 2},
        {"a record removed", unguarded + "DELETE FROM writes WHERE record_id = 3; DELETE FROM files WHERE record_id = 3; "
                                         "DELETE FROM records WHERE id = 3",
         {{4, {ChainFault::Gap}}}},
        {"the first removed", unguarded + "DELETE FROM writes WHERE record_id = 1; DELETE FROM files WHERE record_id = 1; "
                                          "DELETE FROM records WHERE id = 1",
         {{2, {ChainFault::Gap}}}},
        {"two records at one place", unguarded + "UPDATE records SET chain_seq = 2 WHERE id = 3",
         {{2, {ChainFault::Duplicate}}, {3, {ChainFault::HashDiffers, ChainFault::Duplicate, ChainFault::LinkDiffers}},
          {4, {ChainFault::Gap}}}},
        {"a closed record unchained", unguarded + "UPDATE records SET chain_seq = NULL, hash = NULL WHERE id = 4",
         {{4, {ChainFault::NotChained}}}},
        {"an open record chained", unguarded + "UPDATE records SET chain_seq = 9, hash = 'x' WHERE id = 5",
         {{5, {ChainFault::ChainedWhileOpen}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(fs::path(file) += "-wal");
        fs::remove(fs::path(file) += "-shm");
        auto store = openStore();
        ASSERT_TRUE(store);
        for (int i = 0; i < 4; ++i)
            WriteRecord(*store, SomeContext(), 2);
        std::int64_t open = 0;
        ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), open));
        if (!c.sql.empty()) {
            Raw raw(file);
            ASSERT_EQ(raw.exec(c.sql), SQLITE_OK) << sqlite3_errmsg(raw.db);
            if (c.rehash) {
                ASSERT_EQ(raw.exec("UPDATE records SET hash = '" + RecordHash(Chained(*store)[c.rehash]) +
                                   "' WHERE id = " + std::to_string(c.rehash)),
                          SQLITE_OK);
            }
        }
        std::vector<ChainBreak> breaks;
        std::int64_t closed = 0, opened = 0;
        ASSERT_FALSE(VerifyFileChain(*store, breaks, &closed, &opened));
        std::vector<std::pair<std::int64_t, std::vector<ChainFault>>> found;
        std::string station;
        ASSERT_FALSE(store->station(station));
        for (const ChainBreak& b : breaks) {
            std::vector<ChainFault> kinds;
            for (const ChainFinding& f : b.findings)
                kinds.push_back(f.kind);
            found.emplace_back(b.localId, kinds);
            EXPECT_EQ(b.station, station);
            EXPECT_EQ(ChainBreakText(b).rfind("station " + station + ": record " + std::to_string(b.localId), 0), 0u)
                << ChainBreakText(b);
        }
        EXPECT_EQ(found, c.breaks);
    }
}

// The file's tables have the columns declared once for the file, the push and the hash, in
// their order: a column renamed on one side only shows here.
TEST_F(HistoryChain, TheFilesTablesHaveTheDeclaredColumns)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    Raw raw(file);
    const std::pair<const char*, std::span<const StoredColumn>> tables[] = {
        {"records", RecordTableColumns}, {"writes", WriteTableColumns}, {"files", FileTableColumns}};
    for (const auto& [table, columns] : tables) {
        std::vector<std::string> declared, made;
        for (const StoredColumn& c : columns) {
            const std::string type = c.sqlType;
            declared.push_back(std::string(c.name) + " " + type.substr(0, type.find(' ')) +
                               (type.find("NOT NULL") != std::string::npos ? " not null" : ""));
        }
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw.db, ("PRAGMA table_info(" + std::string(table) + ")").c_str(), -1, &s, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW)
            made.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) + " " +
                           reinterpret_cast<const char*>(sqlite3_column_text(s, 2)) +
                           (sqlite3_column_int(s, 3) ? " not null" : ""));
        sqlite3_finalize(s);
        EXPECT_EQ(made, declared) << table;
    }
    EXPECT_EQ(std::string(StoredRecordColumns) + ", " + StoredChainColumns, StoredColumnList(RecordTableColumns));
}

}  // namespace
