// Records as CSV: the columns the command line and the window's export share, and RFC 4180
// quoting of the texts a technician types (a tag with a comma, a quote, a line break).
#include "core/history/history_csv.h"
#include "history/history_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(HistoryCsv, FieldsAreQuotedOnlyWhenTheyNeedIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Pump station 3", "Pump station 3"},
        {"Boiler, line 2", "\"Boiler, line 2\""},
        {"the \"old\" pump", "\"the \"\"old\"\" pump\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(HistoryCsvField(text), field) << text;
}

TEST(HistoryCsv, OneLineARecordUnderTheHeader)
{
    const TParam& ao = *ParamForKey("ao.range");
    const TParam& end = *ParamForKey("ao.end");
    HistoryRecord r;
    r.id = 7;
    r.started = "2026-12-17T06:00:00.000Z";
    r.ended = "2026-12-17T06:01:00.000Z";
    r.context.tool = "window";
    r.context.command = "connection";
    r.context.port = "ttyUSB0";
    r.context.unitType = 15;
    r.context.temperature = 25;
    r.context.tag = "Boiler, line 2";
    r.writes = {{&ao, sr4_20mA, sr0_10V, sr0_10V, HistoryOutcome::Written},
                {&end, 10000, 5000, std::nullopt, HistoryOutcome::Failed}};
    r.result = HistoryResult::Failed;
    r.error = "writing ao.end: no reply in time";

    const std::string csv = HistoryCsv({r});
    EXPECT_EQ(csv, std::string(HistoryCsvHeader) +
                       "7,2026-12-17T06:00:00.000Z,2026-12-17T06:01:00.000Z,window,connection,,,,ttyUSB0,,,15,,,25,"
                       "\"Boiler, line 2\",,,failed,writing ao.end: no reply in time,2,ao.range=0-10V\n");
    // As many fields in each line as in the header.
    const auto commas = [](const std::string& line) { return std::count(line.begin(), line.end(), ','); };
    EXPECT_EQ(commas(HistoryCsvHeader), commas(HistoryCsvLine(HistoryRecord{})));
    EXPECT_EQ(HistoryCsv({}), HistoryCsvHeader);
}

// The window's technician may give the tag after the first write: an open record takes it,
// a closed one is never changed.
using HistoryStoreTag = HistoryFolder;
TEST_F(HistoryStoreTag, AnOpenRecordTakesItAClosedOneRefuses)
{
    std::unique_ptr<HistoryStore> store = openStore();
    ASSERT_TRUE(store);
    std::int64_t id = 0;
    ASSERT_FALSE(store->begin(HistoryContext{}, {}, id));
    EXPECT_FALSE(store->setTag(id, "PS3"));
    ASSERT_FALSE(store->close(id, {}, HistoryResult::Done));
    EXPECT_EQ(store->setTag(id, "other").kind, HistoryFault::RecordClosed);
    EXPECT_EQ(store->setTag(id + 1, "none").kind, HistoryFault::NoHistory);
    HistoryRecord r;
    ASSERT_FALSE(store->record(id, r));
    EXPECT_EQ(r.context.tag, "PS3");
}
