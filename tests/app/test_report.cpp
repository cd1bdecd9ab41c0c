// The report of File > Save report (PDF): what a person reads in it, checked with
// pdftotext, and what the window is left showing.
#include "../editor/editor_fixture.h"
#include "core/history/history_store.h"
#include "../support/poppler_tool.h"

#include <QAction>
#include <QDate>
#include <QRegularExpression>
#include <QTemporaryDir>

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void reportInTheWindowsLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("lines");  // each must appear, in this order
        // The connection wrote: the settings as found and as left side by side, the history's
        // record and the tag given in the save dialog; lines to sign on at the foot.
        QTest::newRow("Czech") << 0
                               << QStringList{"Protokol o nastavení matematického členu RD14",
                                              "Program Nastavovací program BH35_Q pro RD14 ver. 1.0.0.0",
                                              "Datum a čas " + QDate::currentDate().toString(Qt::ISODate),
                                              "Port DEMO",
                                              "Matematický člen Matematický člen RD14-I , firmware: 1.101/120521",
                                              "Teplota 25 °C",
                                              "Označení PS3 FT-101",
                                              "Záznam v historii č. 1",
                                              "Otisk záznamu",
                                              "Nastavení Původní stav Ponechaný stav",
                                              "Kanál 1 4 - 20 mA DC 0 - 20 mA DC",
                                              "Kanál 1 – Počátek 0 0",
                                              "Kanál 1 – Konec 10000 10000",
                                              "Kanál 2 4 - 20 mA DC 4 - 20 mA DC",
                                              "Kanál 2 – Počátek 0 0",
                                              "Kanál 2 – Konec 10000 10000",
                                              "Operace Součet Rozdíl",
                                              "Výstup 4 - 20 mA DC 4 - 20 mA DC",
                                              "Výstup – Počátek 0 0",
                                              "Výstup – Konec 10000 -1234",
                                              "Typ filtru Bez filtru",  // long texts wrap in their columns
                                              "Polynomický filtr",
                                              "Chybové hlášení 4mA - 20mA",
                                              "Bez reakce Bez reakce",
                                              "Nastavení signálů",
                                              "Technik – jméno, datum a podpis",
                                              "Zákazník – jméno, datum a podpis"};
        QTest::newRow("English") << 1
                                 << QStringList{"Configuration report of the RD14 mathematical unit",
                                                "Program Configuration program BH35_Q for RD14 ver. 1.0.0.0",
                                                "Date and time " + QDate::currentDate().toString(Qt::ISODate),
                                                "Port DEMO",
                                                "Unit Matematický člen RD14-I , firmware: 1.101/120521",
                                                "Temperature 25 °C",
                                                "Tag PS3 FT-101",
                                                "History record no. 1",
                                                "Record hash",
                                                "Settings As found As left",
                                                "Channel 1 4 - 20 mA DC 0 - 20 mA DC",
                                                "Channel 1 – Zero 0 0",
                                                "Channel 1 – End 10000 10000",
                                                "Channel 2 4 - 20 mA DC 4 - 20 mA DC",
                                                "Channel 2 – Zero 0 0",
                                                "Channel 2 – End 10000 10000",
                                                "Operation Add Subtract",
                                                "Output 4 - 20 mA DC 4 - 20 mA DC",
                                                "Output – Zero 0 0",
                                                "Output – End 10000 -1234",
                                                "Filter type Without filter",
                                                "Polynomial filter",
                                                "Incorrect input 4mA - 20mA",
                                                "Without reaction Without reaction",
                                                "Signal Configuration",
                                                "Technician – name, date and signature",
                                                "Customer – name, date and signature"};
    }
    void reportInTheWindowsLanguage()
    {
        QFETCH(int, language);
        QFETCH(QStringList, lines);

        QTemporaryDir dir;
        EditorFixture f(false, dir.filePath(QStringLiteral("history.sqlite")).toStdString());
        TFrmMain& w = f.w();
        (language ? w.MLangEN : w.MLangCZ)->trigger();
        QVERIFY(f.connect());
        f.click("RdBtnAI1_020");
        f.click("RdBtnSub");
        // Changed behind the window's back: the report reads the unit afresh.
        f.unit().setWord(ParamForKey("filter")->address, ftPolynomial);
        f.unit().setWord(ParamForKey("ao.end")->address, std::uint16_t(-1234));
        // Typed and not written: not in the report, and still on the screen afterwards.
        f.type("SpnEdtIN1ZERO", QStringLiteral("4444"));
        f.w().PgControl->setCurrentWidget(w.TbOptions);  // the picture is taken from the hidden tab

        QStringList asked;
        w.Dialogs.saveFileName = [&](const QString& caption, const QString& proposed, const QString& filter) {
            asked = {caption, proposed, filter};
            return dir.filePath(QStringLiteral("report"));
        };
        w.Dialogs.tag = [](const QString& proposed) { return proposed + QStringLiteral("PS3 FT-101"); };
        f.unit().clearLog();
        w.MFileSaveReport->trigger();

        QCOMPARE(asked.value(0), w.MFileSaveReport->text().chopped(1));
        QCOMPARE(QFileInfo(asked.value(1)).fileName(),
                 QStringLiteral("RD14_1.101-120521_%1.pdf").arg(QDate::currentDate().toString(Qt::ISODate)));
        QVERIFY(asked.value(2).contains(QStringLiteral("(*.pdf)")));
        QVERIFY(f.boxes.empty());
        QVERIFY(f.unit().writes().empty());
        QCOMPARE(int(f.unit().framesReceived().size()), 12);

        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        bool ok = false;
        // Every run of white space made one space: a column gap or a wrapped line does not matter.
        const QString text =
            RunPopplerTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}, &ok).simplified();
        QVERIFY2(ok, qPrintable(text));
        qsizetype at = 0;
        for (const QString& line : lines) {
            const qsizetype found = text.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" not found after position %2 in: %3").arg(line).arg(at).arg(text)));
            at = found + line.size();
        }
        QVERIFY2(!text.contains(QStringLiteral("4444")), qPrintable(text));
        // The report certifies the record: closed, its hash printed shortened after its number.
        {
            HistoryStore::Options reader;
            reader.readOnly = true;
            auto opened = HistoryStore::open(dir.filePath(QStringLiteral("history.sqlite")).toStdString(), reader);
            QVERIFY(opened.store);
            HistoryRecord record;
            QVERIFY(!opened.store->record(1, record));
            QVERIFY(record.result == HistoryResult::Done);
            QCOMPARE(int(record.hash.size()), 64);
            const QString hashLine = (language ? QStringLiteral("Record hash ") : QStringLiteral("Otisk záznamu ")) +
                                     QString::fromStdString(record.hash.substr(0, 16)) + QChar(0x2026);
            QVERIFY2(text.contains(hashLine), qPrintable(hashLine + QStringLiteral(" not in: ") + text));
        }

        // One A4 page, and the picture of the signal path in it.
        const QString info = RunPopplerTool(QStringLiteral("pdfinfo"), {pdf}, &ok);
        QVERIFY2(ok, qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("(A4)")), qPrintable(info));
        const QStringList images = RunPopplerTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &ok)
                                                  .split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(ok);
        QCOMPARE(images.size(), 3);  // two heading lines, one image
        const QStringList columns = images[2].simplified().split(u' ');
        QCOMPARE(columns.value(3).toInt(), w.TbSignals->width() * 4);
        QCOMPARE(columns.value(4).toInt(), w.TbSignals->height() * 4);

        // The screen is as it was: the typed value and its mark, the tab in front.
        QCOMPARE(f.text("SpnEdtIN1ZERO"), QStringLiteral("4444"));
        QVERIFY(f.markShown("LblIN1ZEROCH"));
        QVERIFY(!f.markShown("LblOUTENDCH"));
        QCOMPARE(f.w().PgControl->currentWidget(), w.TbOptions);
        QVERIFY(f.button("RdBtnFilt2")->isChecked());  // the view follows what was read
        QVERIFY(f.onConfigPanel());
    }

    // A unit whose firmware has no reaction: the report leaves it out, whatever word 44 holds.
    // (Its file's name has Czech letters.)
    void reportLeavesOutWhatTheFirmwareLacks()
    {
        EditorFixture f;
        TFrmMain& w = f.w();
        f.unit().version = 1000000000;
        f.unit().setWord(ParamForKey("reaction")->address, slMaxRise);
        QVERIFY(f.connect());
        QTemporaryDir dir;
        w.Dialogs.saveFileName = [&](const QString&, const QString&, const QString&) {
            return dir.filePath(QStringLiteral("zpráva_čerpadla.pdf"));
        };
        w.MFileSaveReport->trigger();
        QVERIFY(f.boxes.empty());
        bool ok = false;
        const QString text = RunPopplerTool(QStringLiteral("pdftotext"),
                                            {QStringLiteral("-layout"), dir.filePath(QStringLiteral("zpráva_čerpadla.pdf")), QStringLiteral("-")},
                                            &ok).simplified();
        QVERIFY2(ok, qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("firmware: 1.000/000000")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Typ filtru Bez filtru")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("Chybové hlášení")) && !text.contains(QStringLiteral("21 mA")),
                 qPrintable(text));
    }

    // A connection that wrote nothing: one column of settings, no record, no tag; the lines
    // to sign on all the same.
    void reportWithoutWritesHasOneState()
    {
        QTemporaryDir dir;
        EditorFixture f(false, dir.filePath(QStringLiteral("history.sqlite")).toStdString());
        TFrmMain& w = f.w();
        w.MLangEN->trigger();
        QVERIFY(f.connect());
        w.Dialogs.saveFileName = [&](const QString&, const QString&, const QString&) {
            return dir.filePath(QStringLiteral("report.pdf"));
        };
        w.MFileSaveReport->trigger();
        bool ok = false;
        const QString text = RunPopplerTool(QStringLiteral("pdftotext"),
                                            {QStringLiteral("-layout"), dir.filePath(QStringLiteral("report.pdf")), QStringLiteral("-")},
                                            &ok).simplified();
        QVERIFY2(ok, qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Settings Channel 1 4 - 20 mA DC Channel 1 – Zero 0")), qPrintable(text));
        for (const char* absent : {"As found", "As left", "History record", "Tag "})
            QVERIFY2(!text.contains(QLatin1String(absent)), absent);
        QVERIFY(text.contains(QStringLiteral("Technician – name, date and signature")));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("history.sqlite"))));  // opened at the first write only
    }

    // The unit does not answer the fresh read: no file, the link is lost.
    void noReportWithoutTheUnit()
    {
        EditorFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        QTemporaryDir dir;
        w.Dialogs.saveFileName = [&](const QString&, const QString&, const QString&) {
            return dir.filePath(QStringLiteral("report.pdf"));
        };
        f.unit().faults.silentAfterFrames = f.unit().framesAnswered() + 3;
        w.MFileSaveReport->trigger();
        QCOMPARE(f.messages(), QStringList{w.MsgLinkLost});
        QVERIFY(f.onConnectPanel());
        QCOMPARE(int(f.unit().framesReceived().size()), 4);  // stopped at the first read that failed
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("report.pdf"))));
    }
};

QTEST_MAIN(TestReport)
#include "test_report.moc"
