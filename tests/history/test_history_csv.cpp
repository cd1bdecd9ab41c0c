// Records as CSV: the columns the command line and the window's export share, written by the
// one CSV writer; what a newer version wrote is given as stored.
#include "core/history/history_csv.h"
#include "history/history_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(HistoryCsv, OneRowARecordUnderTheHeader)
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
    r.context.temperature = -5;
    r.context.tag = "=Boiler, line 2";
    r.context.file = "a.json";
    r.files = {{"a.json", "aa11"}, {"čerpadlo.json", "bb22"}};
    r.writes = {{&ao, sr4_20mA, sr0_10V, sr0_10V, HistoryOutcome::Written},
                {&end, 10000, 5000, std::nullopt, HistoryOutcome::Failed}};
    r.result = HistoryResult::Failed;
    r.error = "writing ao.end: no reply in time";

    const std::string csv = HistoryCsv({r});
    EXPECT_EQ(csv, "\xEF\xBB\xBF" + std::string(HistoryCsvHeader) +
                       "7,2026-12-17T06:00:00.000Z,2026-12-17T06:01:00.000Z,window,connection,,,,ttyUSB0,,,15,,,-5,"
                       "\"'=Boiler, line 2\",a.json,,failed,writing ao.end: no reply in time,2,ao.range=0-10V,"
                       "\"a.json aa11; čerpadlo.json bb22\"\r\n");
    // The window's export in a Czech spreadsheet: the same fields parted by ';'.
    EXPECT_EQ(HistoryCsv({r}, false, ';'),
              "\xEF\xBB\xBFid;started;ended;tool;command;operator;host;version;port;usb;location;type;firmware;"
              "channel2;temperature;tag;file;file_sha256;result;error;writes;changes;files\r\n"
              "7;2026-12-17T06:00:00.000Z;2026-12-17T06:01:00.000Z;window;connection;;;;ttyUSB0;;;15;;;-5;"
              "\"'=Boiler, line 2\";a.json;;failed;writing ao.end: no reply in time;2;ao.range=0-10V;"
              "\"a.json aa11; čerpadlo.json bb22\"\r\n");
    // As many fields in each row as in the header.
    EXPECT_EQ(HistoryCsvHeaderRow().size(), HistoryCsvRow(HistoryRecord{}).size());
    EXPECT_EQ(CsvLine(HistoryCsvHeaderRow()), HistoryCsvHeader);
    EXPECT_EQ(HistoryCsv({}), "\xEF\xBB\xBF" + std::string(HistoryCsvHeader));
}

TEST(HistoryCsv, WritesOfANewerVersionCountAndShowAsStored)
{
    const TParam& end = *ParamForKey("ao.end");
    HistoryRecord r;
    r.writes = {{&end, 10000, 5000, 5000, HistoryOutcome::Written}};
    r.otherWrites = {{1, "ai3.range", "4-20mA", "0-10V", "written", "0-10V"},
                     {3, "ao.end", "5000", "6000", "skipped", ""}};
    const CsvRow row = HistoryCsvRow(r);
    EXPECT_EQ(row.at(20), "3");
    EXPECT_EQ(row.at(21), "ai3.range=0-10V ao.end=5000");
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
