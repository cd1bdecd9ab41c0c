#pragma once
// Closed records written straight into a history file, for the tests of the History dialog.
#include "app/window_files.h"
#include "core/history/history_store.h"
#include "core/unit/config_words.h"

#include <QString>
#include <QTest>

#include <string>
#include <vector>

// `count` records in the history at `file`, the tags given in turn, each made on `host`.
inline void addRecords(const QString& file, int count, const std::vector<const char*>& tags,
                       const std::string& host = {})
{
    HistoryStore::Opened opened = HistoryStore::open(FilePath(file));
    QVERIFY(opened.store);
    const TParam& ao = *ParamForKey("ao.range");
    for (int n = 0; n < count; ++n) {
        HistoryContext c;
        c.tool = "cli";
        c.host = host;
        c.port = "ttyUSB0";
        c.firmware = "1.101/120521";
        c.tag = tags[std::size_t(n) % tags.size()];
        std::int64_t id = 0;
        QVERIFY(!opened.store->begin(c, {{&ao, sr4_20mA}}, id));
        QVERIFY(!opened.store->append(id, {&ao, sr4_20mA, sr0_10V, sr0_10V, HistoryOutcome::Written}));
        QVERIFY(!opened.store->close(id, {{&ao, sr0_10V}}, HistoryResult::Done));
    }
}
