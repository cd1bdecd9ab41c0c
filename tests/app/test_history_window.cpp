// The window's commissioning history: each connection that writes becomes one record, begun
// with the state found and closed when the connection ends; File > History lists, filters,
// shows and exports the records.
#include "../editor/editor_fixture.h"
#include "app/window_csv.h"
#include "default_locale.h"
#include "history_records.h"

#include "app/window_files.h"
#include "history_window/history_dialog.h"
#include "core/files/config_file.h"
#include "core/history/history_csv.h"
#include "core/history/history_json.h"
#include "core/history/sha256.h"
#include "core/unit/unit_info.h"

#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {
std::vector<HistoryRecord> records(const QString& file)
{
    std::vector<HistoryRecord> list;
    HistoryStore::Options o;
    o.create = false;
    HistoryStore::Opened opened = HistoryStore::open(file.toStdString(), o);
    if (opened.store)
        opened.store->list(HistoryFilter{}, list);
    return list;
}

std::string value(const PartialConfig& state, const char* key)
{
    return HistoryValueText(*ParamForKey(key), HistoryStateValue(state, *ParamForKey(key)));
}

// The dialog's records are in: at once when its query has answered, else at its Listed.
bool listed(THistoryDialog& dialog)
{
    QSignalSpy spy(&dialog, &THistoryDialog::Listed);
    return !dialog.reading() || spy.wait(10000);
}

// The filter typed by `typing`, and the records it gives shown.
template <class Typing>
bool filtered(THistoryDialog& dialog, Typing typing)
{
    QSignalSpy spy(&dialog, &THistoryDialog::Listed);
    typing();
    return spy.wait(10000);
}

// A shown window on the virtual unit that records to a history file of its own.
struct HistoryWindow {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("history.sqlite"));
    EditorFixture f{false, file.toStdString()};
    TFrmMain& w = f.w();
};
}  // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    // Clicks and values make one record: the state found, each write, the state left.
    void connectionWithWritesIsRecorded()
    {
        HistoryWindow h;
        QVERIFY(h.f.connect());
        QVERIFY(!QFileInfo::exists(h.file));  // nothing opened before the first write
        h.f.click("RdBtnAI1_020");
        h.f.type("SpnEdtIN1ZERO", QStringLiteral("250"));
        h.f.enter("SpnEdtIN1ZERO");
        QVERIFY(h.f.boxes.empty());
        const std::int64_t id = h.w.History.recordId();
        QCOMPARE(id, 1);
        // Open while the connection lasts, its writes already in.
        std::vector<HistoryRecord> list = records(h.file);
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0].result, HistoryResult::Open);
        QCOMPARE(list[0].writes.size(), std::size_t(2));

        h.w.MCommEnd->trigger();
        list = records(h.file);
        QCOMPARE(list.size(), std::size_t(1));
        const HistoryRecord& r = list[0];
        QCOMPARE(r.result, HistoryResult::Done);
        QVERIFY(!r.ended.empty());
        QCOMPARE(r.context.tool, std::string("window"));
        QCOMPARE(r.context.port, std::string("DEMO"));
        QCOMPARE(r.context.firmware, std::string("1.101/120521"));
        QCOMPARE(r.context.temperature, std::optional<int>(25));
        QCOMPARE(r.context.unitType, std::optional<int>(MathUnitType));
        QCOMPARE(r.asFound.size(), std::size_t(12));
        QCOMPARE(value(r.asFound, "ai1.range"), std::string("4-20mA"));
        QCOMPARE(value(r.asLeft, "ai1.range"), std::string("0-20mA"));
        QCOMPARE(value(r.asFound, "ai1.begin"), std::string("0"));
        QCOMPARE(value(r.asLeft, "ai1.begin"), std::string("250"));
        QCOMPARE(r.writes[0].param, ParamForKey("ai1.range"));
        QCOMPARE(HistoryValueText(*r.writes[0].param, r.writes[0].from), std::string("4-20mA"));
        QCOMPARE(HistoryValueText(*r.writes[0].param, r.writes[0].to), std::string("0-20mA"));
        QCOMPARE(r.writes[1].param, ParamForKey("ai1.begin"));
        QCOMPARE(r.writes[1].to, std::optional<std::int32_t>(250));
        for (const HistoryWrite& w : r.writes)
            QCOMPARE(w.outcome, HistoryOutcome::Written);

        // A second connection without writes adds nothing.
        h.f.connectTo();
        QVERIFY(h.f.onConfigPanel());
        h.w.MCommEnd->trigger();
        QCOMPARE(records(h.file).size(), std::size_t(1));
    }

    // A write to a word that holds no setting (a bare exchange) is not a setting written.
    void connectionWithoutWritesIsNotRecorded()
    {
        HistoryWindow h;
        QVERIFY(h.f.connect());
        h.w.SendEE(cmdWriteParam, 200, 1);
        h.w.MCommEnd->trigger();
        QVERIFY(!QFileInfo::exists(h.file));
        QCOMPARE(h.w.History.recordId(), 0);
    }

    // How the connection ends: the record is closed each way, with what the writes did.
    void theEndClosesTheRecord_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("writes");
        QTest::newRow("End connection") << "end" << int(HistoryResult::Done) << 1;
        QTest::newRow("window closed") << "close" << int(HistoryResult::Done) << 1;
        // The unit stops answering: the write that got no reply is the record's last.
        QTest::newRow("no reply") << "silent" << int(HistoryResult::Failed) << 2;
        // The cable pulled: the line error comes while the write waits for its reply.
        QTest::newRow("line error") << "lineError" << int(HistoryResult::Failed) << 2;
    }
    void theEndClosesTheRecord()
    {
        QFETCH(QString, end);
        QFETCH(int, result);
        QFETCH(int, writes);
        HistoryWindow h;
        QVERIFY(h.f.connect());
        h.f.click("RdBtnSub");
        if (end == QLatin1String("end")) {
            h.w.MCommEnd->trigger();
        } else if (end == QLatin1String("close")) {
            h.w.close();
        } else {
            if (end == QLatin1String("silent"))
                h.f.unit().faults.silentAfterFrames = h.f.unit().framesAnswered();
            else
                h.f.unit().faults.lineError = true;
            h.f.click("RdBtnAvg");
            QVERIFY(h.f.onConnectPanel());
        }
        const std::vector<HistoryRecord> list = records(h.file);
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(int(list[0].result), result);
        QVERIFY(!list[0].ended.empty());
        QCOMPARE(int(list[0].writes.size()), writes);
        QCOMPARE(value(list[0].asLeft, "operation"), HistoryValueText(*ParamForKey("operation"), opSub));
        if (writes == 2) {
            QCOMPARE(list[0].writes[1].outcome, HistoryOutcome::Failed);
            QVERIFY2(list[0].error.find("writing operation") == 0, list[0].error.c_str());
        }
    }

    // A file loaded through File > Load: its name, its SHA-256 and the tag of the dialog;
    // a name with Czech letters too, whatever the locale's encoding.
    void loadedFileIsRecordedWithItsTag_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("pump3.json");
        QTest::newRow("Czech") << QStringLiteral("čerpadlo_š.json");
    }
    void loadedFileIsRecordedWithItsTag()
    {
        QFETCH(QString, name);
        HistoryWindow h;
        QVERIFY(h.f.connect());
        const std::string text = fileWith({{ParamForKey("ao.end"), 5000}, {ParamForKey("filter"), ftMovingAverage}});
        const QString path = h.dir.filePath(name);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text.data(), qint64(text.size()));
        out.close();
        h.w.Dialogs.openFileName = [&](const QString&, const QString&, const QString&) { return path; };
        h.w.Dialogs.tag = [](const QString& proposed) {
            return proposed.isEmpty() ? QStringLiteral("Pump station 3 FT-101") : QStringLiteral("wrong");
        };
        h.w.Dialogs.confirm = [](QMessageBox&) { return true; };
        h.w.MFileLoadConfig->trigger();
        QVERIFY2(h.f.boxes.empty(), qPrintable(h.f.boxes.empty() ? QString() : h.f.boxes[0].text));
        h.w.close();

        const std::vector<HistoryRecord> list = records(h.file);
        QCOMPARE(list.size(), std::size_t(1));
        const HistoryRecord& r = list[0];
        QCOMPARE(r.result, HistoryResult::Done);
        QCOMPARE(r.context.tag, std::string("Pump station 3 FT-101"));
        QCOMPARE(QString::fromStdString(r.context.file), name);
        QCOMPARE(r.context.fileSha256, Sha256Hex(text));
        QCOMPARE(r.writes.size(), std::size_t(2));
        QCOMPARE(value(r.asLeft, "ao.end"), std::string("5000"));
        QCOMPARE(r.writes[0].readBack.has_value(), true);  // the load reads each write back
    }

    // A click begins the record; a file loaded after it goes into the same record, and a
    // second file after that one too, each with its name and SHA-256.
    void filesLoadedAfterTheRecordWasBegunAreInIt()
    {
        HistoryWindow h;
        QVERIFY(h.f.connect());
        h.f.click("RdBtnAvg");
        QCOMPARE(h.w.History.recordId(), 1);
        std::vector<HistoryFile> loaded;
        for (const auto& [name, end] : {std::pair{"first.json", 5000}, std::pair{"druhý.json", 6000}}) {
            const std::string text = fileWith({{ParamForKey("ao.end"), end}});
            const QString path = h.dir.filePath(QString::fromUtf8(name));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text.data(), qint64(text.size()));
            out.close();
            h.w.Dialogs.openFileName = [path](const QString&, const QString&, const QString&) { return path; };
            h.w.Dialogs.confirm = [](QMessageBox&) { return true; };
            h.w.MFileLoadConfig->trigger();
            QVERIFY(h.f.boxes.empty());
            loaded.push_back({name, Sha256Hex(text)});
        }
        h.w.MCommEnd->trigger();
        const std::vector<HistoryRecord> list = records(h.file);
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0].files, loaded);
        QCOMPARE(value(list[0].asLeft, "ao.end"), std::string("6000"));
    }

    // A tag given after the first write still reaches the open record.
    void tagOfTheReportReachesTheOpenRecord()
    {
        HistoryWindow h;
        QVERIFY(h.f.connect());
        h.f.click("RdBtnAvg");
        h.w.Dialogs.saveFileName = [&](const QString&, const QString&, const QString&) {
            return h.dir.filePath(QStringLiteral("report.pdf"));
        };
        h.w.Dialogs.tag = [](const QString&) { return QStringLiteral("PS3"); };
        h.w.MFileSaveReport->trigger();
        h.w.MCommEnd->trigger();
        QCOMPARE(records(h.file).at(0).context.tag, std::string("PS3"));
    }

    // The history cannot be written: one box in the run, and the unit gets its writes.
    void unwritableHistoryWarnsOnceAndTheWorkGoesOn()
    {
        QTemporaryDir dir;
        const QString notADatabase = dir.filePath(QStringLiteral("history.sqlite"));
        QFile junk(notADatabase);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        EditorFixture f(false, notADatabase.toStdString());
        TFrmMain& w = f.w();
        w.MLangEN->trigger();
        QVERIFY(f.connect());
        f.click("RdBtnSub");
        f.click("RdBtnAvg");
        w.MCommEnd->trigger();
        f.connectTo();
        f.click("RdBtnAdd");
        QCOMPARE(f.boxes.size(), std::size_t(1));
        QCOMPARE(f.boxes[0].text, w.MsgHistoryNotWritten);
        QCOMPARE(f.boxes[0].icon, QMessageBox::Warning);
        QVERIFY2(f.boxes[0].informative.contains(notADatabase), qPrintable(f.boxes[0].informative));
        QCOMPARE(f.unit().writes().size(), std::size_t(3));
        QVERIFY(f.onConfigPanel());
        QCOMPARE(QFile(notADatabase).size(), 4096);  // never overwritten
    }

    // File > History: newest first, a filter, the record in detail, the export to CSV.
    void historyDialogListsFiltersShowsAndExports()
    {
        HistoryWindow h;
        addRecords(h.file, 3, {"Pump station 3", "Boiler, line 2", "Pump station 4"});
        h.w.MLangEN->trigger();
        QVERIFY(h.w.MFileHistory->isEnabled());
        QByteArray bytes;
        h.w.ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            QTableWidget* t = dialog.table();
            QCOMPARE(t->rowCount(), 3);
            QCOMPARE(t->item(0, 1)->text(), QStringLiteral("Pump station 4"));  // newest first
            QCOMPARE(t->item(2, 1)->text(), QStringLiteral("Pump station 3"));
            QCOMPARE(t->item(0, 4)->text(), QStringLiteral("done"));
            QCOMPARE(t->item(0, 5)->text(), QStringLiteral("ao.range=0-10V"));
            QCOMPARE(t->horizontalHeaderItem(0)->text(), QStringLiteral("Time"));

            // The record chosen: as found and as left side by side, in the window's words.
            QTableWidget* states = dialog.stateTable();
            QCOMPARE(states->rowCount(), 12);
            int aoRow = -1;
            for (int row = 0; row < 12; ++row)
                if (states->item(row, 0)->text() == h.w.SettingCaption(*ParamForKey("ao.range")))
                    aoRow = row;
            QVERIFY(aoRow >= 0);
            QCOMPARE(states->item(aoRow, 1)->text(), QStringLiteral("4 - 20 mA DC"));
            QCOMPARE(states->item(aoRow, 2)->text(), QStringLiteral("0 - 10 V DC"));
            QCOMPARE(dialog.writeTable()->rowCount(), 1);

            QVERIFY(filtered(dialog, [&] { QTest::keyClicks(dialog.filterBox(), QStringLiteral("pump")); }));
            QCOMPARE(int(dialog.shownRecords().size()), 2);
            QVERIFY(dialog.summary()->text().contains(QStringLiteral("Pump station 4")));
            QVERIFY(filtered(dialog, [&] { dialog.filterBox()->setText(QStringLiteral("BOILER")); }));
            QCOMPARE(int(dialog.shownRecords().size()), 1);
            QVERIFY(dialog.summary()->text().contains(QStringLiteral("Boiler, line 2")));
            QVERIFY(filtered(dialog, [&] { dialog.filterBox()->setText(QStringLiteral("nowhere")); }));
            QCOMPARE(int(dialog.shownRecords().size()), 0);
            QCOMPARE(dialog.stateTable()->rowCount(), 0);

            // The export holds the records the filter shows, as the command line gives them.
            QVERIFY(filtered(dialog, [&] { dialog.filterBox()->setText(QStringLiteral("pump")); }));
            dialog.exportFileName = [&](const QString&, const QString& filter) {
                [&] { QVERIFY(filter.contains(QStringLiteral("*.csv"))); }();
                return h.dir.filePath(QStringLiteral("export"));
            };
            dialog.exportClicked();
            QFile file(h.dir.filePath(QStringLiteral("export.csv")));
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        });
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));  // the same table as the command line's
        const QString csv = QString::fromUtf8(bytes.mid(3));
        const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0] + QStringLiteral("\r\n"), QString::fromLatin1(HistoryCsvHeader));
        QVERIFY2(lines[1].startsWith(QStringLiteral("3,")) && lines[1].contains(QStringLiteral(",Pump station 4,")),
                 qPrintable(lines[1]));
        QVERIFY(lines[2].startsWith(QStringLiteral("1,")));
        QVERIFY(!csv.contains(QStringLiteral("Boiler")));
    }

    // The export is for a spreadsheet: its fields are parted by the separator of the user's
    // locale (';' in a Czech one, where a comma writes the decimals), and a tag holding either
    // separator stays in its cell, so that what follows a ';' never begins a cell as a formula.
    void exportHasTheLocalesSeparatorAndKeepsTagsInTheirCells_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("separator");
        QTest::newRow("Czech") << QLocale(QLocale::Czech, QLocale::Czechia) << QStringLiteral(";");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral(",");
    }
    void exportHasTheLocalesSeparatorAndKeepsTagsInTheirCells()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, separator);
        DefaultLocale shown(locale);
#ifdef _WIN32
        // Windows parts the fields as the user's list separator says, whatever the locale.
        separator = QString(QLatin1Char(WindowCsvSeparator()));
#endif
        HistoryWindow h;
        addRecords(h.file, 2, {"x;=HYPERLINK(\"http://x\",\"y\")", "Pump, line 2"});
        QByteArray bytes;
        h.w.ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            dialog.exportFileName = [&](const QString&, const QString&) {
                return h.dir.filePath(QStringLiteral("export.csv"));
            };
            dialog.exportClicked();
            QFile file(h.dir.filePath(QStringLiteral("export.csv")));
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        });
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0] + QStringLiteral("\r\n"), QString::fromLatin1(HistoryCsvHeader).replace(u',', separator));
        const QString sep = separator;
        QVERIFY2(lines[1].startsWith(QStringLiteral("2") + sep) &&
                     lines[1].contains(sep + QStringLiteral("\"Pump, line 2\"") + sep),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(QStringLiteral("1") + sep) &&
                     lines[2].contains(sep + QStringLiteral("\"x;=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"") + sep),
                 qPrintable(lines[2]));
    }

    // Another program holds the history locked. The dialog opens all the same and the
    // window's events go on: the event that lets the lock go runs while the dialog waits for
    // its records, and they come once it has.
    void historyHeldByAnotherProgramKeepsTheWindowResponsive()
    {
        HistoryWindow h;
        addRecords(h.file, 3, {"Pump station 3"});
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(h.file.toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                     "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
        HistoryStore::Options now;
        now.readOnly = true;
        now.busyTimeout = std::chrono::milliseconds(0);
        {
            // The lock holds: a reader that does not wait is turned away.
            std::vector<HistoryRecord> none;
            HistoryStore::Opened probe = HistoryStore::open(FilePath(h.file), now);
            QVERIFY(!probe.store || probe.store->list(HistoryFilter{}, none));
        }
        auto letGo = [&other] {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            other = nullptr;
        };
        QTimer::singleShot(0, &h.w, letGo);
        h.w.ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            QVERIFY(!other);
            QCOMPARE(dialog.table()->rowCount(), 3);
            QCOMPARE(dialog.status()->text(), h.file);
        });
        if (other)
            letGo();
    }

    // More records match than are shown: the dialog says how many, in the window's
    // language; the filter runs over the whole file, not over the records shown.
    void cutListingSaysHowManyMatch()
    {
        HistoryWindow h;
        addRecords(h.file, 1, {"Boiler, line 2"});  // the oldest: not among those shown unfiltered
        addRecords(h.file, THistoryDialog::ShownRecords + 3, {"Pump station 3", "Pump station 4"});
        h.w.MLangEN->trigger();
        h.w.ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            QCOMPARE(dialog.table()->rowCount(), THistoryDialog::ShownRecords);
            QCOMPARE(dialog.status()->text(), QStringLiteral("2,000 of 2,004 shown – ") + h.file);
            QVERIFY(filtered(dialog, [&] { dialog.filterBox()->setText(QStringLiteral("station 4")); }));
            QCOMPARE(dialog.table()->rowCount(), 1001);
            QCOMPARE(dialog.status()->text(), h.file);
        });
        h.w.MLangCZ->trigger();
        h.w.ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            QString status = dialog.status()->text();
            status.replace(QChar(0x00A0), u' ').replace(QChar(0x202F), u' ');
            QCOMPARE(status, QStringLiteral("zobrazeno 2 000 z 2 004 – ") + h.file);
            QVERIFY(filtered(dialog, [&] { dialog.filterBox()->setText(QStringLiteral("BOILER")); }));
            QCOMPARE(int(dialog.shownRecords().size()), 1);
        });
    }

    void historyDialogWithoutAFile()
    {
        HistoryWindow h;
        h.w.ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            QCOMPARE(dialog.table()->rowCount(), 0);
            QVERIFY(dialog.status()->text().startsWith(HistoryTexts(0).noRecords));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Historie nastavení"));
            QCOMPARE(dialog.filterBox()->accessibleName(), QStringLiteral("Filtr"));
        });
        QVERIFY(!QFileInfo::exists(h.file));  // looking creates nothing
        // Without a history at all the command is off.
        EditorFixture none;
        QVERIFY(!none.w().MFileHistory->isEnabled());
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"
