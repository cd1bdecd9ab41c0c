// What a push takes from the history file: every declared column of each row, the closed
// records in the order of their chain, never a record the site refused; texts as UTF-8
// whatever an older version stored.
#include "history_fixture.h"

#include "core/history/history_json.h"
#include "core/history/record_hash.h"
#include "core/history/stored_record.h"

#include <functional>
#include <set>

namespace {

using Json = nlohmann::json;
const std::string Site = "site-a";

// A push as PushHistory runs it: the next batch read before the one sent is noted, batches
// of `size`. Each batch to `sent`, as the server would take it.
void PushAll(HistoryStore& store, int size, const std::function<void(const HistoryPushBatch&)>& sent,
             const std::string& site = Site)
{
    HistoryPushBatch batch;
    std::int64_t after = 0;
    ASSERT_FALSE(store.pushBatch(site, after, size, batch));
    for (int guard = 0; batch.lastId != after; ++guard) {
        ASSERT_LT(guard, 1000) << "the push does not end";
        HistoryPushBatch next;
        ASSERT_FALSE(store.pushBatch(site, batch.lastId, size, next));
        sent(batch);
        ASSERT_FALSE(store.markPushed(site, batch.states));
        after = batch.lastId;
        batch = std::move(next);
    }
}

std::set<std::string> Keys(const Json& row)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : row.items())
        keys.insert(key);
    return keys;
}

std::set<std::string> Declared(std::span<const StoredColumn> columns)
{
    std::set<std::string> names;
    for (const StoredColumn& c : columns)
        names.insert(c.name);
    return names;
}

using HistoryPushMarks = HistoryFolder;

// A column renamed on one side only cannot go as null: each row of a batch holds every
// column declared for its table.
TEST_F(HistoryPushMarks, ABatchRowHasEveryDeclaredColumn)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    WriteRecord(*store, SomeContext(), 2);
    HistoryPushBatch batch;
    ASSERT_FALSE(store->pushBatch(Site, 0, 10, batch));
    const std::pair<std::string, std::span<const StoredColumn>> tables[] = {
        {batch.records, RecordTableColumns}, {batch.writes, WriteTableColumns}, {batch.files, FileTableColumns}};
    for (const auto& [rows, columns] : tables) {
        const Json parsed = Json::parse(rows);
        ASSERT_FALSE(parsed.empty());
        for (const Json& row : parsed)
            EXPECT_EQ(Keys(row), Declared(columns)) << row.dump();
    }
    EXPECT_FALSE(Json::parse(batch.records)[0]["hash"].is_null());
}

// Closed records go in the order of their chain (not of their ids), each after the record
// before it in the chain, however small the batches; the open ones after them; the rows of
// a batch carry the chain and hash as stored, which the content's hash matches.
TEST_F(HistoryPushMarks, AStationsChainArrivesInItsOrder)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    std::string station;
    ASSERT_FALSE(store->station(station));
    std::vector<std::int64_t> ids(5);
    for (auto& id : ids)
        ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), id));
    // Closed in another order than begun; ids[1] stays open for a while.
    for (const std::size_t i : {3, 0, 4, 2})
        ASSERT_FALSE(store->close(ids[i], FactoryState(), HistoryResult::Done));

    for (const int size : {1, 2, 100}) {
        SCOPED_TRACE("batches of " + std::to_string(size));
        const std::string site = "site-" + std::to_string(size);
        std::map<std::string, std::int64_t> onSite;  // hash -> id, as the site holds them
        std::vector<std::int64_t> order;
        PushAll(
            *store, size,
            [&](const HistoryPushBatch& batch) {
                std::vector<ChainedRecord> records;
                const StoredRowError e = ChainedRecordsOf(station, batch, records);
                ASSERT_FALSE(e) << StoredRowMessage(e, "the batch");
                ASSERT_EQ(records.size(), batch.states.size());
                for (const ChainedRecord& r : records) {
                    order.push_back(r.localId);
                    if (!r.closed())
                        continue;
                    EXPECT_EQ(r.hash.value_or(""), RecordHash(r)) << r.localId;
                    if (r.chainPrev) {
                        EXPECT_TRUE(onSite.count(*r.chainPrev)) << r.localId << " came before the record before it";
                    }
                    onSite[r.hash.value_or("")] = r.localId;
                }
            },
            site);
        EXPECT_EQ(order, (std::vector<std::int64_t>{ids[3], ids[0], ids[4], ids[2], ids[1]}));
    }

    // Sent while open, then closed: a later push sends it, after the records before it.
    WriteRecord(*store, SomeContext(), 1);
    ASSERT_FALSE(store->close(ids[1], FactoryState(), HistoryResult::Done));
    std::vector<std::int64_t> later;
    PushAll(*store, 1, [&](const HistoryPushBatch& batch) {
        for (const HistoryPushedState& s : batch.states)
            later.push_back(s.id);
    }, "site-1");
    EXPECT_EQ(later, (std::vector<std::int64_t>{6, ids[1]}));
    std::int64_t waiting = -1;
    ASSERT_FALSE(store->unpushed("site-1", waiting));
    EXPECT_EQ(waiting, 0);
}

// A record a site refused is set aside: no push sends it there again, and it is not
// counted as waiting but apart; other sites still get it.
TEST_F(HistoryPushMarks, ARefusedRecordIsSetAside)
{
    auto store = openStore();
    ASSERT_TRUE(store);
    const auto a = WriteRecord(*store, SomeContext(), 1);
    const auto b = WriteRecord(*store, SomeContext(), 1);
    const auto c = WriteRecord(*store, SomeContext(), 1);
    ASSERT_FALSE(store->markRefused(Site, b, "its hash does not match its content"));
    EXPECT_EQ(store->markRefused(Site, c + 10, "no such").kind, HistoryFault::NoHistory);

    std::vector<std::int64_t> sent;
    PushAll(*store, 10, [&](const HistoryPushBatch& batch) {
        for (const HistoryPushedState& s : batch.states)
            sent.push_back(s.id);
        EXPECT_EQ(Json::parse(batch.records).size(), batch.states.size());
    });
    EXPECT_EQ(sent, (std::vector<std::int64_t>{a, c}));
    std::int64_t waiting = -1, refusedCount = -1;
    ASSERT_FALSE(store->unpushed(Site, waiting, &refusedCount));
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(refusedCount, 1);
    std::vector<std::pair<std::int64_t, std::string>> refused;
    ASSERT_FALSE(store->refused(Site, refused));
    EXPECT_EQ(refused, (std::vector<std::pair<std::int64_t, std::string>>{{b, "its hash does not match its content"}}));
    ASSERT_FALSE(store->refused("site-b", refused));
    EXPECT_TRUE(refused.empty());
    ASSERT_FALSE(store->unpushed("site-b", waiting, &refusedCount));
    EXPECT_EQ(waiting, 3);
    EXPECT_EQ(refusedCount, 0);
}

// Texts that are not UTF-8: made so as they are stored, and read and pushed as U+FFFD from a
// file an older version wrote them into, without stopping the push or the listing.
TEST_F(HistoryPushMarks, TextThatIsNotUtf8IsStoredAndPushedAsUtf8)
{
    const std::string latin2 = "\xe8" "erpadlo";                 // "čerpadlo" in ISO 8859-2
    const std::string replaced = "\xEF\xBF\xBD" "erpadlo";
    {
        // Version 4, as the version before this one stored such a tag.
        Raw raw(file);
        for (int v = 0; v < 4; ++v)
            ASSERT_EQ(raw.exec(HistoryMigrations()[std::size_t(v)]), SQLITE_OK) << v;
        ASSERT_EQ(raw.exec("PRAGMA application_id = " + std::to_string(HistoryApplicationId) +
                           "; PRAGMA user_version = 4;"
                           "INSERT INTO records (started, tool, tag, as_found) VALUES "
                           "('2025-01-01T00:00:00.000Z', 'cli', CAST(x'e865727061646c6f' AS TEXT), '{}');"
                           "INSERT INTO files VALUES (1, 1, CAST(x'e82e6a736f6e' AS TEXT), NULL);"
                           "UPDATE records SET ended = started, result = 'done', as_left = '{}'"),
                  SQLITE_OK);
    }
    auto store = openStore();
    ASSERT_TRUE(store);
    // And as this version is given one: the context, the tag, a file, the error.
    HistoryContext context = SomeContext("ttyUSB0", latin2);
    context.operatorName = "Ji\xf8\xed";
    std::int64_t id = 0;
    ASSERT_FALSE(store->begin(context, FactoryState(), id));
    ASSERT_FALSE(store->setTag(id, latin2 + "-2"));
    ASSERT_FALSE(store->addFile(id, {latin2 + ".json", "ab"}));
    ASSERT_FALSE(store->close(id, FactoryState(), HistoryResult::Failed, "\xe8" "ekal"));

    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list({}, records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].context.tag, replaced + "-2");
    EXPECT_EQ(records[0].context.operatorName, "Ji\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(records[0].files.back().name, replaced + ".json");
    EXPECT_EQ(records[0].error, "\xEF\xBF\xBD" "ekal");
    EXPECT_EQ(records[1].context.tag, replaced);
    EXPECT_EQ(records[1].files.at(0).name, "\xEF\xBF\xBD.json");
    for (const HistoryRecord& r : records)
        EXPECT_NO_THROW(HistoryRecordJson(r).dump()) << r.id;
    Raw raw(file);
    EXPECT_EQ(raw.text("SELECT tag FROM records WHERE id = " + std::to_string(id)), replaced + "-2");

    std::string station;
    ASSERT_FALSE(store->station(station));
    int batches = 0;
    PushAll(*store, 10, [&](const HistoryPushBatch& batch) {
        ++batches;
        const Json rows = Json::parse(batch.records);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0]["tag"], replaced);
        std::vector<ChainedRecord> chained;
        ASSERT_FALSE(ChainedRecordsOf(station, batch, chained));
        for (const ChainedRecord& r : chained)
            EXPECT_EQ(r.hash.value_or(""), RecordHash(r)) << r.localId;
    });
    EXPECT_EQ(batches, 1);
}

}  // namespace
