// A record's canonical encoding and hash (docs/record-hash.md): the example of the document
// is what the code makes, texts are escaped as RFC 8785 has it, a text that is not UTF-8 is
// encoded all the same, and a row missing a declared column is refused, never taken as null.
#include "core/history/record_hash.h"
#include "core/history/stored_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Json = nlohmann::json;

// A row of `records` as a push sends it: every declared column, null unless given.
Json RecordRow(std::int64_t id, const Json& values)
{
    Json row = Json::object();
    for (const StoredColumn& c : RecordTableColumns)
        row[c.name] = nullptr;
    row["id"] = id;
    for (const auto& [key, value] : values.items())
        row[key] = value;
    return row;
}

// The record of the document's example, from its rows as a push batch holds them.
ChainedRecord ExampleRecord()
{
    const Json record = RecordRow(1, {{"started", "2026-12-17T08:31:02.004Z"},
                                      {"ended", "2026-12-17T08:31:03.120Z"},
                                      {"tool", "cli"},
                                      {"command", "set"},
                                      {"version", "1.0.0"},
                                      {"operator", "jana"},
                                      {"host", "bench3"},
                                      {"port", "ttyUSB0"},
                                      {"unit_type", 15},
                                      {"firmware", "1.101/120521"},
                                      {"temperature", 25},
                                      {"as_found", R"({"filter":"none"})"},
                                      {"as_left", R"({"filter":"polynomial"})"},
                                      {"result", "done"},
                                      {"chain_seq", 1}});
    const Json write = {{"record_id", 1}, {"seq", 1},           {"key", "filter"},          {"from_value", "none"},
                        {"to_value", "polynomial"}, {"outcome", "written"}, {"read_back", "polynomial"}};
    ChainedRecord r;
    const StoredRowError e = ChainedRecordOf("6f1c2a9e-0d3b-4c8e-9a57-1b2c3d4e5f60", record, {write}, {}, r);
    EXPECT_FALSE(e) << StoredRowMessage(e, "records");
    return r;
}

std::string DocumentText()
{
    std::ifstream in(BH35Q_RECORD_HASH_DOC, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RecordHash, TheDocumentsExampleIsWhatTheCodeMakes)
{
    const std::string doc = DocumentText();
    ASSERT_FALSE(doc.empty()) << BH35Q_RECORD_HASH_DOC;
    // The example's bytes: its code block, its lines joined (broken there for reading only).
    const std::size_t example = doc.find("### Example");
    ASSERT_NE(example, std::string::npos);
    const std::size_t open = doc.find("```\n", example), close = doc.find("\n```", open + 4);
    ASSERT_NE(close, std::string::npos);
    std::string bytes;
    for (char ch : doc.substr(open + 4, close - open - 4))
        if (ch != '\n')
            bytes += ch;
    const ChainedRecord record = ExampleRecord();
    EXPECT_EQ(RecordCanonicalText(record), bytes);
    // And the hash the document gives for it.
    const std::string hash = RecordHash(record);
    EXPECT_NE(doc.find("`" + hash + "`", close), std::string::npos) << "the document lacks its hash " << hash;
    EXPECT_EQ(ShortRecordHash(hash), hash.substr(0, 16) + "\xE2\x80\xA6");
}

TEST(RecordHash, TextsAreEscapedAsRfc8785Has)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"DEL \x7f and slash /", "\"DEL \x7f and slash /\""},
        {"čerpadlo 東京 😀", "\"čerpadlo 東京 😀\""},
        // Not UTF-8 (only an older file holds such a text): each ill-formed part as U+FFFD.
        {"\xe8" "erpadlo", "\"\xEF\xBF\xBD" "erpadlo\""},
        {"a\xF0\x9F\x98" "b\xC0\xAF", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& [text, encoded] : cases) {
        ChainedRecord r = ExampleRecord();
        r.values.texts["tag"] = text;
        const std::string canonical = RecordCanonicalText(r);
        EXPECT_NE(canonical.find("\"tag\":" + encoded + ","), std::string::npos) << canonical;
    }
}

// The hash covers every value, the record's station, id and place in the chain, and each of
// its writes and files; not the hash stored beside it.
TEST(RecordHash, EveryCoveredValueChangesTheHash)
{
    const ChainedRecord base = ExampleRecord();
    const std::string hash = RecordHash(base);
    struct Case {
        const char* name;
        void (*change)(ChainedRecord&);
    };
    const Case cases[] = {
        {"station", [](ChainedRecord& r) { r.station = "6f1c2a9e-0d3b-4c8e-9a57-1b2c3d4e5f61"; }},
        {"id", [](ChainedRecord& r) { r.localId = 2; }},
        {"place", [](ChainedRecord& r) { r.chainSeq = 2; }},
        {"the hash before", [](ChainedRecord& r) { r.chainPrev = std::string(64, '0'); }},
        {"a text", [](ChainedRecord& r) { r.values.texts["tag"] = "PS3"; }},
        {"an empty text is no null", [](ChainedRecord& r) { r.values.texts["tag"] = ""; }},
        {"an integer", [](ChainedRecord& r) { r.values.integers["temperature"] = 26; }},
        {"a write's value", [](ChainedRecord& r) { r.writes[0].texts["read_back"] = "none"; }},
        {"a write more", [](ChainedRecord& r) { r.writes.push_back(r.writes[0]); r.writes[1].integers["seq"] = 2; }},
        {"a file", [](ChainedRecord& r) { r.files.push_back({{{"name", "a.json"}, {"sha256", std::nullopt}}, {{"seq", 1}}}); }},
    };
    for (const Case& c : cases) {
        ChainedRecord changed = base;
        c.change(changed);
        EXPECT_NE(RecordHash(changed), hash) << c.name;
    }
    ChainedRecord stored = base;
    stored.hash = hash;
    EXPECT_EQ(RecordHash(stored), hash);
}

TEST(RecordHash, ARowMissingAColumnIsRefused)
{
    const Json row = RecordRow(1, {{"started", "x"}, {"tool", "cli"}, {"as_found", "{}"}});
    ChainedRecord r;
    for (const StoredColumn& c : RecordTableColumns) {
        Json lacking = row;
        lacking.erase(c.name);
        const StoredRowError e = ChainedRecordOf("s", lacking, {}, {}, r);
        EXPECT_EQ(e.kind, StoredRowFault::MissingColumn) << c.name;
        EXPECT_EQ(e.column, c.name);
    }
    Json wrong = row;
    wrong["temperature"] = "25";
    EXPECT_EQ(ChainedRecordOf("s", wrong, {}, {}, r).kind, StoredRowFault::WrongKind);
    const Json write = {{"record_id", 1}, {"seq", 1}, {"key", "filter"}, {"from_value", nullptr}, {"outcome", "written"}};
    const StoredRowError e = ChainedRecordOf("s", row, {write}, {}, r);
    EXPECT_EQ(e.kind, StoredRowFault::MissingColumn);
    EXPECT_EQ(StoredRowMessage(e, "writes"), "column to_value is missing from a row of writes");

    // A batch's parts of a record it does not hold.
    HistoryPushBatch batch;
    batch.records = Json::array({row}).dump();
    batch.writes = Json::array({{{"record_id", 2}}}).dump();
    batch.files = "[]";
    std::vector<ChainedRecord> records;
    EXPECT_EQ(ChainedRecordsOf("s", batch, records).kind, StoredRowFault::NoRecord);
}

}  // namespace
