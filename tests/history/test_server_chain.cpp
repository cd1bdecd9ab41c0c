// The stations' chains on a real PostgreSQL of the test's own: the server builds each closed
// record's canonical bytes from what it received, as the history file does (texts that need
// escaping included), refuses a record that does not follow its station's chain there or
// does not give its hash, goes on with the rest, and `verify` finds a record altered there.
#include "core/history/record_hash.h"
#include "history/server_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

using Json = nlohmann::json;

namespace {

// Texts the canonical encoding escapes, or must leave as they are.
const std::string NastyTexts[] = {
    "\"quoted\"",        "back\\slash",      "tab\there",       "line\nbreak\r\n",     "\b\f",
    "\x01\x02\x1b\x1f",  "del\x7f",          "a/slash",         "ČERPADLO Žďár nad Sázavou",
    "čřšžýáíéúůďťň",     "emoji \xF0\x9F\x9A\xB0\xF0\x9F\x92\xA7", "\xE2\x80\xA8 and \xE2\x80\xA9",
    "\xC2\x80\xC2\x9F",  "{\"json\": [1, 2]}",
};

// The records of a batch changed by `change` (each row, by id), and those `dropped` left out.
void Rewrite(HistoryPushBatch& batch, const std::function<void(Json& row)>& change, std::int64_t dropped = 0)
{
    Json records = Json::array();
    for (Json& row : Json::parse(batch.records))
        if (row["id"].get<std::int64_t>() != dropped) {
            change(row);
            records.push_back(row);
        }
    batch.records = records.dump();
    for (std::string* parts : {&batch.writes, &batch.files}) {
        Json kept = Json::array();
        for (Json& row : Json::parse(*parts))
            if (row["record_id"].get<std::int64_t>() != dropped)
                kept.push_back(row);
        *parts = kept.dump();
    }
    std::erase_if(batch.states, [&](const HistoryPushedState& s) { return s.id == dropped; });
}

std::vector<std::string> Refusals(const std::vector<RecordRefusal>& refused)
{
    std::vector<std::string> texts;
    for (const RecordRefusal& r : refused)
        texts.push_back(std::to_string(r.id) + " " + std::to_string(int(r.kind)) + ": " + r.reason);
    return texts;
}

std::string Refusal(std::int64_t id, RecordRefusalKind kind, const std::string& reason)
{
    return std::to_string(id) + " " + std::to_string(int(kind)) + ": " + reason;
}

}  // namespace

// The server's JSON text of each nasty text is the file's, byte for byte, and a record holding
// them is taken as it was hashed in the file.
TEST_F(ServerHistory, NastyTextsAreEncodedOnTheServerAsInTheFile)
{
    RawConnection admin(server()->admin(db));
    ASSERT_TRUE(admin.ok());
    for (const std::string& text : NastyTexts) {
        ChainedRecord record;
        record.station = "6f1c2a9e-0d3b-4c8e-9a57-1b2c3d4e5f60";
        record.values.texts["tag"] = text;
        const std::string canonical = RecordCanonicalText(record);
        const auto from = canonical.find("\"tag\":") + 6, to = canonical.find(",\"temperature\":");
        ASSERT_NE(to, std::string::npos) << canonical;
        ASSERT_EQ(admin.run("SELECT to_json($1::text)::text", {text}), "");
        EXPECT_EQ(admin.first(), canonical.substr(from, to - from)) << "the text: " << Json(text).dump();
    }

    auto store = openStore();
    for (const std::string& text : NastyTexts) {
        HistoryContext context = SomeContext(text, text);
        context.operatorName = text;
        std::int64_t id = 0;
        ASSERT_FALSE(store->begin(context, FactoryState(), id));
        ASSERT_FALSE(store->addFile(id, {text, text}));
        ASSERT_FALSE(store->close(id, FactoryState(), HistoryResult::Failed, text));
    }
    ExpectPushed(push(*store), std::size(NastyTexts), 0, 0);
    EXPECT_EQ(breaks(), std::vector<std::string>{});
}

// The owner of the schema alters a record behind the guards (a tag, a write), and drops the
// last one: verify finds each, by its station and id, and so does the comparison with the file.
TEST_F(ServerHistory, ARecordAlteredOnTheServerIsFoundByVerify)
{
    auto store = openStore();
    for (int i = 0; i < 4; ++i)
        WriteRecord(*store, SomeContext("ttyUSB" + std::to_string(i)), 2);
    ExpectPushed(push(*store), 4, 0, 0);
    EXPECT_EQ(breaks(), std::vector<std::string>{});

    ASSERT_EQ(TestPgServer::sql(server()->admin(db),
                                "ALTER TABLE bh35q.records DISABLE TRIGGER USER;"
                                "ALTER TABLE bh35q.writes DISABLE TRIGGER USER;"
                                "UPDATE bh35q.records SET tag = 'ALTERED' WHERE local_id = 2;"
                                "UPDATE bh35q.writes SET to_value = '9' WHERE local_id = 3 AND seq = 1;"
                                "DELETE FROM bh35q.records WHERE local_id = 4;"
                                "ALTER TABLE bh35q.records ENABLE TRIGGER USER;"
                                "ALTER TABLE bh35q.writes ENABLE TRIGGER USER;"),
              "");
    EXPECT_EQ(breaks(), (std::vector<std::string>{"2: its content on the server does not give its hash",
                                                  "3: its content on the server does not give its hash",
                                                  "3: record 4 of its chain is missing on the server, after it"}));
    EXPECT_EQ(breaks(server()->value(db, "SELECT host FROM bh35q.stations")).size(), 3u);  // by its host

    std::vector<HistoryRecord> records;
    ASSERT_FALSE(store->list({}, records));
    std::vector<ChainLink> links;
    for (const HistoryRecord& r : records)
        links.push_back({r.id, r.chainSeq.value_or(0), r.chainPrev, r.hash});
    std::vector<std::string> differ;
    auto s = connect();
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->compare(stationOf(*store), links, [&](const ServerChainBreak& b) {
        differ.push_back(std::to_string(b.localId.value_or(0)) + ": " + b.what);
    }));
    std::sort(differ.begin(), differ.end());
    EXPECT_EQ(differ, (std::vector<std::string>{"2: the server's record differs from the file's",
                                                "3: the server's record differs from the file's"}));
}

// Two files of one station (a copy): the second one's records are refused and shown, each
// with why, and the first one's chain goes on.
TEST_F(ServerHistory, TwoFilesOfOneStationForkAndTheSecondIsRefused)
{
    auto first = openStore();
    for (int i = 0; i < 3; ++i)
        WriteRecord(*first, SomeContext(), 1);
    ExpectPushed(push(*first), 3, 0, 0);
    CopyHistoryFile(file, folder / "copy.sqlite");
    auto copy = HistoryStore::open(folder / "copy.sqlite").store;
    ASSERT_TRUE(copy);
    for (int i = 0; i < 2; ++i)
        WriteRecord(*first, SomeContext("ttyUSB1"), 1);
    ExpectPushed(push(*first), 2, 0, 0);
    ASSERT_EQ(stationOf(*copy), stationOf(*first));
    for (int i = 0; i < 3; ++i)
        WriteRecord(*copy, SomeContext("ttyUSB9"), 2);

    PushCount sent;
    const ServerError e = pushFault(*copy, sent);
    EXPECT_EQ(e.kind, ServerFault::Conflict) << ServerMessage(e, address);
    EXPECT_EQ(sent.pushed, 0);
    EXPECT_EQ(sent.already, 0);  // the copy notes what the first file had pushed
    EXPECT_EQ(Refusals(sent.refused),
              (std::vector<std::string>{
                  Refusal(4, RecordRefusalKind::Conflict, "the server holds record 4 of this station, closed, with other content"),
                  Refusal(5, RecordRefusalKind::Conflict, "the server holds record 5 of this station, closed, with other content"),
                  Refusal(6, RecordRefusalKind::Fork, "it does not follow record 5 of its station's chain on the server"),
              }));
    EXPECT_EQ(count("bh35q.refusals"), "3");
    WriteRecord(*first, SomeContext(), 1);
    ExpectPushed(push(*first), 1, 0, 0);
    EXPECT_EQ(count("bh35q.records"), "6");
    EXPECT_EQ(breaks(), std::vector<std::string>{});
}

// A record whose content does not give its hash is refused; the chain goes on past it, so
// the records after it are taken, and verify shows its place as broken. Sent again, it is
// refused again for the same reason, and noted once.
TEST_F(ServerHistory, ARecordNotGivingItsHashIsRefusedAndTheChainGoesOn)
{
    auto store = openStore();
    for (int i = 0; i < 3; ++i)
        WriteRecord(*store, SomeContext(), 1);
    HistoryPushBatch batch;
    auto s = connect();
    ASSERT_TRUE(s);
    ASSERT_FALSE(store->pushBatch(s->site(), 0, 100, batch));
    Rewrite(batch, [](Json& row) {
        if (row["id"] == 2)
            row["tag"] = "CHANGED ON THE WAY";
    });
    const std::string station = stationOf(*store);
    for (int round = 0; round < 2; ++round) {
        std::int64_t pushed = 0, already = 0;
        std::vector<RecordRefusal> refused;
        ASSERT_FALSE(s->push(station, "laptop", batch, pushed, already, refused));
        EXPECT_EQ(pushed, round == 0 ? 2 : 0);
        EXPECT_EQ(already, round == 0 ? 0 : 2);
        EXPECT_EQ(Refusals(refused), std::vector<std::string>{Refusal(2, RecordRefusalKind::HashMismatch,
                                                                      "its content does not give the hash it came with")});
    }
    EXPECT_EQ(count("bh35q.refusals"), "1");
    EXPECT_EQ(breaks(), std::vector<std::string>{"2: refused when pushed: its content does not give the hash it came with"});
}

// A batch that skips a record of the chain: the one after the gap is refused, the server's
// chain stays where it was, and once the missing record comes both are taken.
TEST_F(ServerHistory, ARecordAfterAGapIsRefusedUntilTheGapIsFilled)
{
    auto store = openStore();
    for (int i = 0; i < 3; ++i)
        WriteRecord(*store, SomeContext(), 1);
    auto s = connect();
    ASSERT_TRUE(s);
    HistoryPushBatch batch;
    ASSERT_FALSE(store->pushBatch(s->site(), 0, 100, batch));
    Rewrite(batch, [](Json&) {}, 2);
    std::int64_t pushed = 0, already = 0;
    std::vector<RecordRefusal> refused;
    ASSERT_FALSE(s->push(stationOf(*store), "laptop", batch, pushed, already, refused));
    EXPECT_EQ(pushed, 1);
    EXPECT_EQ(Refusals(refused), std::vector<std::string>{Refusal(
                                     3, RecordRefusalKind::Gap,
                                     "it is record 3 of its station's chain, and the server's chain of this station ends at 1")});
    ExpectPushed(push(*store), 2, 1, 0);
    EXPECT_EQ(count("bh35q.records"), "3");
    EXPECT_EQ(breaks(), std::vector<std::string>{});
}
