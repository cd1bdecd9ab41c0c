// File › Program a series on two slots, each an in-process virtual unit: a unit comes, is
// programmed and goes; a failed unit shows why and is not tried again while it stays; Stop
// in the middle of a unit lets it finish; the CSV holds the run; no start without a file or
// a slot. Everything waits on the run's own events, never on the clock.
#include "app/window_csv.h"
#include "default_locale.h"

#include "app/window_files.h"
#include "app/frm_main.h"
#include "series_window/series_dialog.h"
#include "core/files/config_file.h"
#include "core/history/history_json.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/history/sha256.h"
#include "core/serial/port_name.h"
#include "core/sim/virtual_port.h"
#include "widgets/error_box.h"
#include "widgets/port_combo_box.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

// Every setting differs from what a new unit holds.
PartialConfig allTwelve()
{
    return {{ParamForKey("ai1.range"), sr0_10V}, {ParamForKey("ai1.begin"), -100}, {ParamForKey("ai1.end"), 2000},
            {ParamForKey("ai2.range"), sr0_20mA}, {ParamForKey("ai2.begin"), 5}, {ParamForKey("ai2.end"), 29999},
            {ParamForKey("operation"), opSqrt}, {ParamForKey("ao.range"), sr0_20mA}, {ParamForKey("ao.begin"), -29999},
            {ParamForKey("ao.end"), 1}, {ParamForKey("filter"), ftPolynomial}, {ParamForKey("reaction"), slMaxRise}};
}

// A window whose port box lists COM1 and COM2, each a virtual unit; the series dialog open
// with short asks, its file and its history in a temporary folder. `adjust` changes the
// window's options before the window is made.
class SeriesFixture {
public:
    explicit SeriesFixture(bool paced = false, const std::function<void(TFrmMainOptions&)>& adjust = {})
    {
        std::vector<SerialPortInfo> listed;
        for (const char* name : {"COM1", "COM2"}) {
            auto line = std::make_shared<VirtualLine>();
            line->paced = paced;
            lines[name] = line;
            listed.push_back(SerialPortInfo{name, {}, std::nullopt, std::string("usb-bench-") + name, false, {}});
        }
        SetErrorBoxObserver([this](QMessageBox& box) { boxes << box.text(); });
        TFrmMainOptions options;
        std::map<std::string, std::shared_ptr<VirtualLine>> byDevice;
        for (const auto& [name, line] : lines)
            byDevice[DeviceNameFor(name).value()] = line;
        options.backendFactory = [byDevice](const std::string& device) -> std::unique_ptr<SerialBackend> {
            if (auto line = byDevice.find(device); line != byDevice.end())
                return std::make_unique<VirtualPort>(line->second);
            return nullptr;
        };
        historyPath = dir.filePath(QStringLiteral("history.sqlite"));
        options.historyFile = FilePath(historyPath);
        if (adjust)
            adjust(options);
        window = std::make_unique<TFrmMain>(options);
        static_cast<TPortComboBox*>(window->CmbBxPort)->SetPortLister([listed] { return listed; });
        ConfigFile file;
        file.settings = allTwelve();
        filePath = dir.filePath(QStringLiteral("series.json"));
        QFile out(filePath);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray::fromStdString(WriteConfigFile(file)));
        out.close();
        csvPath = dir.filePath(QStringLiteral("run.csv"));
    }
    ~SeriesFixture()
    {
        window.reset();
        SetErrorBoxObserver({});
    }

    // Opens the dialog from the menu and waits until the ports are checked.
    TSeriesDialog& open()
    {
        window->MFileSeries->trigger();
        TSeriesDialog& d = *window->SeriesDialog;
        d.AskEvery = std::chrono::milliseconds(20);
        d.RemovedAfter = std::chrono::milliseconds(300);
        d.SaveFileName = [this] { return csvPath; };
        if (d.Probing()) {
            QSignalSpy checked(&d, &TSeriesDialog::PortsChecked);
            checked.wait(10000);
        }
        return d;
    }

    template <class F>
    auto unit(const char* port, F f)
    {
        return lines.at(port)->withUnit(f);
    }

    QTemporaryDir dir;
    QString filePath, csvPath, historyPath;
    std::map<std::string, std::shared_ptr<VirtualLine>> lines;
    std::unique_ptr<TFrmMain> window;
    QStringList boxes;
};

// The states a tile shows, in order.
struct StateLog {
    explicit StateLog(TSeriesTile* tile)
    {
        QObject::connect(tile, &TSeriesTile::StateShown, [this](int s) { states.push_back(TTileState(s)); });
    }
    std::vector<TTileState> states;
};

int filterWrites(SeriesFixture& f, const char* port)
{
    const std::uint8_t filter = ParamForKey("filter")->address;
    return f.unit(port, [filter](VirtualUnit& u) {
        int n = 0;
        for (const auto& w : u.writes())
            n += w.first == filter;
        return n;
    });
}

}  // namespace

class TestSeries : public QObject {
    Q_OBJECT
private slots:
    // The menu item in both languages, offered only while no unit is connected; the dialog
    // refuses to start without a file or without a slot, and says why in itself.
    void refusesToStartWithoutFileOrSlot()
    {
        SeriesFixture f;
        TFrmMain& w = *f.window;
        QCOMPARE(w.MFileSeries->text(), QStringLiteral("Programovat sérii…"));
        QVERIFY(w.MFileSeries->isEnabled());
        w.CmbBxPort->setEditText(QStringLiteral("COM1"));
        w.Connect();
        QVERIFY(!w.MFileSeries->isEnabled());
        w.MCommEndClick();
        QVERIFY(w.MFileSeries->isEnabled());
        w.MLangENClick();
        QCOMPARE(w.MFileSeries->text(), QStringLiteral("Program a series…"));

        TSeriesDialog& d = f.open();
        // Both ports answer now: both are checked.
        QCOMPARE(d.SlotBoxes.size(), std::size_t(2));
        for (QCheckBox* box : d.SlotBoxes) {
            QVERIFY(box->isChecked());
            QVERIFY2(box->accessibleName().contains(QStringLiteral("an RD14 answers")) &&
                         box->accessibleName().endsWith(QStringLiteral("– checked")),
                     qPrintable(box->accessibleName()));
        }
        QTest::mouseClick(d.BtnStart, Qt::LeftButton);
        QVERIFY(!d.Running());
        QCOMPARE(d.LblMessage->text(), QStringLiteral("Cannot start: choose a configuration file first."));
        QVERIFY(d.Tile(QStringLiteral("COM1")) == nullptr);

        QVERIFY(d.SetFile(f.filePath));
        // The file's settings in the window's captions and values.
        QVERIFY2(d.LblSettings->text().contains(QStringLiteral("Channel 1")), qPrintable(d.LblSettings->text()));
        QVERIFY(d.LblFile->text().contains(QStringLiteral("settings: 12")));
        for (QCheckBox* box : d.SlotBoxes)
            box->setChecked(false);
        w.MLangCZClick();
        QTest::mouseClick(d.BtnStart, Qt::LeftButton);
        QVERIFY(!d.Running());
        QCOMPARE(d.LblMessage->text(), QStringLiteral("Nelze spustit: zaškrtněte alespoň jeden slot."));
        QVERIFY(d.BtnStart->accessibleName().endsWith(QStringLiteral("k dispozici")));
        // Nothing was ever written, and no box came.
        QCOMPARE(f.unit("COM1", [](VirtualUnit& u) { return u.writes().size(); }), std::size_t(0));
        QVERIFY(f.boxes.isEmpty());
    }

    // COM1: a unit comes, is programmed and goes; its tile passes through waiting,
    // programming, done and waiting again. COM2: a unit whose filter reads back different
    // fails, says so in words and is not tried again while it stays. Stop ends the run and
    // the CSV holds one row for each unit.
    void unitIsProgrammedAndGoesFailedUnitIsNotRetriedCsvHoldsTheRun()
    {
        SeriesFixture f;
        f.window->MLangENClick();
        f.unit("COM2", [](VirtualUnit& u) { u.faults.stuckWord = ParamForKey("filter")->address; });
        TSeriesDialog& d = f.open();
        QVERIFY(d.SetFile(f.filePath));
        d.StartRun();
        QVERIFY(d.Running());
        QVERIFY(!d.BtnFile->isEnabled());
        QVERIFY(!d.SlotBoxes[0]->isEnabled());
        QVERIFY(d.SlotBoxes[0]->accessibleName().endsWith(QStringLiteral("locked")));
        TSeriesTile* good = d.Tile(QStringLiteral("COM1"));
        TSeriesTile* bad = d.Tile(QStringLiteral("COM2"));
        QVERIFY(good && bad);
        QCOMPARE(good->LblAdapter->text(), QStringLiteral("usb-bench-COM1"));
        StateLog goodLog(good), badLog(bad);
        // When COM1's unit is done, it is taken off the bench.
        QObject::connect(good, &TSeriesTile::StateShown, [&f](int s) {
            if (TTileState(s) == TTileState::Done)
                f.unit("COM1", [](VirtualUnit& u) { u.onBench = false; });
        });

        QTRY_VERIFY_WITH_TIMEOUT(goodLog.states.size() >= 4, 10000);
        QCOMPARE(goodLog.states, (std::vector<TTileState>{TTileState::Waiting, TTileState::Programming,
                                                          TTileState::Done, TTileState::Waiting}));
        QCOMPARE(f.unit("COM1", [](VirtualUnit& u) { return u.writes().size(); }), std::size_t(12));
        QVERIFY(good->LblOutcome->text().startsWith(QStringLiteral("Unit #")));
        QVERIFY(good->accessibleName().startsWith(QStringLiteral("COM1: Waiting for a unit")));

        QTRY_VERIFY_WITH_TIMEOUT(bad->State() == TTileState::Failed, 10000);
        QVERIFY2(bad->LblOutcome->text().contains(QStringLiteral("“Filter type” was written as")),
                 qPrintable(bad->LblOutcome->text()));
        QVERIFY(bad->LblOutcome->text().contains(QStringLiteral("; written before it: ")));
        QCOMPARE(bad->accessibleName(), QStringLiteral("COM2: Failed, Take the unit off"));
        // The failed unit stays and keeps answering the slot's asks: it is not tried again.
        const int answered = f.unit("COM2", [](VirtualUnit& u) { return u.framesAnswered(); });
        QTRY_VERIFY_WITH_TIMEOUT(f.unit("COM2", [](VirtualUnit& u) { return u.framesAnswered(); }) >= answered + 10, 10000);
        QCOMPARE(filterWrites(f, "COM2"), 1);
        QCOMPARE(bad->State(), TTileState::Failed);
        QCOMPARE(badLog.states, (std::vector<TTileState>{TTileState::Waiting, TTileState::Programming,
                                                         TTileState::Failed}));
        QVERIFY2(d.LblCounters->text().startsWith(QStringLiteral("Programmed: 1     Failed: 1")),
                 qPrintable(d.LblCounters->text()));

        QSignalSpy ended(&d, &TSeriesDialog::RunEnded);
        QTest::mouseClick(d.BtnStop, Qt::LeftButton);
        QVERIFY(ended.count() > 0 || ended.wait(10000));
        QCOMPARE(good->State(), TTileState::Stopped);
        QVERIFY(d.BtnFile->isEnabled());
        // The CSV was asked for at the end of the run.
        QFile csv(f.csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(csv.readAll()).remove(QChar(0xFEFF)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], QStringLiteral("number,time,port,location,firmware,outcome,settings written,reason,record"));
        // The units in the order they ended, numbered so.
        const bool goodFirst = rows[1].contains(QStringLiteral(",COM1,"));
        const QStringList done = rows[goodFirst ? 1 : 2].split(QLatin1Char(','));
        const QString failed = rows[goodFirst ? 2 : 1];
        QCOMPARE(done[0], QString::number(goodFirst ? 1 : 2));
        QCOMPARE(done[2], QStringLiteral("COM1"));
        QCOMPARE(done[3], QStringLiteral("usb-bench-COM1"));
        QCOMPARE(done[4], QStringLiteral("1.101/120521"));
        QCOMPARE(done[5], QStringLiteral("done"));
        QCOMPARE(done[6].split(QLatin1Char(' ')).size(), 12);
        QVERIFY(done[7].isEmpty());
        const QString doneRecordInCsv = done[8];
        QVERIFY(failed.startsWith(QString::number(goodFirst ? 2 : 1) + QLatin1Char(',')));
        QVERIFY(failed.contains(QStringLiteral(",COM2,usb-bench-COM2,1.101/120521,failed,")));
        QVERIFY(failed.contains(QStringLiteral("Filter type")));
        QVERIFY(f.boxes.isEmpty());

        // Each unit is a record of its own: who, what file, the state found and left, each write.
        const HistoryStore::Opened history = HistoryStore::open(f.window->Options().historyFile);
        QVERIFY(history.store);
        std::vector<HistoryRecord> records;
        QVERIFY(!history.store->list(HistoryFilter{}, records));
        QCOMPARE(records.size(), std::size_t(2));
        std::map<std::string, const HistoryRecord*> byPort;
        for (const HistoryRecord& r : records) {
            byPort[r.context.port] = &r;
            QCOMPARE(r.context.tool, std::string("window"));
            QCOMPARE(r.context.command, std::string("series"));
            QCOMPARE(r.context.file, std::string("series.json"));
            QCOMPARE(r.context.fileSha256, FileSha256(FilePath(f.filePath)));
            QCOMPARE(r.context.location, "usb-bench-" + r.context.port);
            QCOMPARE(r.context.firmware, std::string("1.101/120521"));
            QCOMPARE(r.asFound.size(), std::size_t(12));
            QVERIFY(!r.ended.empty());
        }
        // The CSV names each unit's record.
        QCOMPARE(doneRecordInCsv, QString::number(byPort.at("COM1")->id));
        QVERIFY(failed.endsWith(QLatin1Char(',') + QString::number(byPort.at("COM2")->id)));
        const HistoryRecord& doneRecord = *byPort.at("COM1");
        QCOMPARE(doneRecord.result, HistoryResult::Done);
        QCOMPARE(doneRecord.writes.size(), std::size_t(12));
        for (const ConfigSetting& s : allTwelve())
            QCOMPARE(HistoryStateValue(doneRecord.asLeft, *s.param), std::optional<std::int32_t>(s.value));
        const HistoryRecord& failedRecord = *byPort.at("COM2");
        QCOMPARE(failedRecord.result, HistoryResult::ReadBackDiffers);
        QVERIFY2(failedRecord.error.find("filter was written as polynomial but reads back as none; written before it: ") == 0,
                 failedRecord.error.c_str());
        QCOMPARE(failedRecord.writes.back().outcome, HistoryOutcome::ReadBackDiffers);
        QCOMPARE(failedRecord.writes.size(), f.unit("COM2", [](VirtualUnit& u) { return u.writes().size(); }));
    }

    // A series must leave its record: with a history that cannot be written it does not
    // start and says why, naming the file, which stays as it was. Started with --no-history,
    // it runs and records nothing; a unit whose firmware lacks the reaction says it was
    // left alone, on its tile and in the CSV.
    void noStartWithoutAHistoryUnlessItIsOff()
    {
        const QByteArray notADatabase("these are a technician's notes, not a history\n");
        QString badHistory;
        {
            SeriesFixture f(false, [&](TFrmMainOptions& o) {
                badHistory = FilePathText(o.historyFile) + QStringLiteral(".notes");
                o.historyFile = FilePath(badHistory);
            });
            QFile notes(badHistory);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write(notADatabase);
            notes.close();
            f.window->MLangENClick();
            TSeriesDialog& d = f.open();
            QVERIFY(d.SetFile(f.filePath));
            d.StartRun();
            QVERIFY(!d.Running());
            QVERIFY2(d.LblMessage->text().startsWith(QStringLiteral("Cannot start: the commissioning history cannot be written (")) &&
                         d.LblMessage->text().contains(QStringLiteral("history.sqlite.notes")),
                     qPrintable(d.LblMessage->text()));
            QVERIFY(d.Tile(QStringLiteral("COM1")) == nullptr);
            QCOMPARE(f.unit("COM1", [](VirtualUnit& u) { return u.writes().size(); }), std::size_t(0));
            QFile again(badHistory);
            QVERIFY(again.open(QIODevice::ReadOnly));
            QCOMPARE(again.readAll(), notADatabase);
        }

        SeriesFixture f(false, [](TFrmMainOptions& o) { o.recordHistory = false; });
        f.window->MLangENClick();
        f.unit("COM1", [](VirtualUnit& u) { u.version = 1000000000; });  // no reaction on this firmware
        f.unit("COM2", [](VirtualUnit& u) { u.onBench = false; });
        TSeriesDialog& d = f.open();
        QVERIFY(d.SetFile(f.filePath));
        d.StartRun();
        QVERIFY(d.Running());
        TSeriesTile* tile = d.Tile(QStringLiteral("COM1"));
        QTRY_VERIFY_WITH_TIMEOUT(tile->State() == TTileState::Done, 10000);
        const QString reaction = f.window->SettingCaption(*ParamForKey("reaction"));
        QVERIFY2(tile->LblOutcome->text().endsWith(QStringLiteral("; ") + reaction +
                                                   QStringLiteral(": not on this unit's firmware, left alone")),
                 qPrintable(tile->LblOutcome->text()));
        QCOMPARE(f.unit("COM1", [](VirtualUnit& u) { return u.writes().size(); }), std::size_t(11));
        const QString csv = QString::fromStdString(d.Csv());
        QVERIFY(csv.contains(QStringLiteral(",done,")));
        // The reason holds a comma, so the field is quoted; no record was made (--no-history).
        QVERIFY2(csv.contains(QStringLiteral(",\"") + reaction + QStringLiteral(": not on this unit's firmware, left alone\",\r\n")),
                 qPrintable(csv));
        {
            // Where the user's locale writes decimals after a comma (Czech), the fields are parted
            // by ';' for the spreadsheet, and the reason, holding a comma, is quoted all the same.
            DefaultLocale czech(QLocale(QLocale::Czech, QLocale::Czechia));
            // (The caption writes its decimals as that locale does: "x<3,8 mA".)
            const QString czechCsv = QString::fromStdString(d.Csv()).remove(QChar(0xFEFF));
#ifdef _WIN32
            // Windows parts the fields as the user's list separator says, whatever the locale.
            const QString sep = QString(QLatin1Char(WindowCsvSeparator()));
#else
            const QString sep = QStringLiteral(";");
#endif
            QVERIFY2(czechCsv.startsWith(QStringLiteral("number;time;port;location;firmware;outcome;").replace(u';', sep)) &&
                         czechCsv.contains(sep + QStringLiteral("done") + sep) &&
                         czechCsv.contains(sep + QStringLiteral("\"") + f.window->SettingCaption(*ParamForKey("reaction")) +
                                           QStringLiteral(": not on this unit's firmware, left alone\"") + sep +
                                           QStringLiteral("\r\n")),
                     qPrintable(czechCsv));
        }
        d.StopRun();
        QTRY_VERIFY_WITH_TIMEOUT(!d.Running(), 10000);
        QVERIFY(!QFile::exists(f.historyPath));
    }

    // The history goes bad after Start: the unit is programmed all the same, and the message
    // line says once why it was not recorded, naming the file. No box waits for a click.
    void historyThatFailsMidRunIsToldOnceAndTheUnitsGoOn()
    {
        SeriesFixture f;
        f.window->MLangENClick();
        f.unit("COM1", [](VirtualUnit& u) { u.onBench = false; });
        f.unit("COM2", [](VirtualUnit& u) { u.onBench = false; });
        TSeriesDialog& d = f.open();
        QVERIFY(d.SetFile(f.filePath));
        d.SlotBoxes[0]->setChecked(true);
        d.StartRun();
        QVERIFY(d.Running());
        // The history's place is taken by a folder: the file can no longer be opened.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(f.historyPath + suffix);
        QVERIFY(QDir().mkdir(f.historyPath));
        f.unit("COM1", [](VirtualUnit& u) { u.onBench = true; });
        TSeriesTile* tile = d.Tile(QStringLiteral("COM1"));
        QTRY_VERIFY_WITH_TIMEOUT(tile->State() == TTileState::Done, 10000);
        QCOMPARE(f.unit("COM1", [](VirtualUnit& u) { return u.writes().size(); }), std::size_t(12));
        QVERIFY2(d.LblMessage->text().startsWith(QStringLiteral("The commissioning history cannot be written (")) &&
                     d.LblMessage->text().contains(QStringLiteral("history.sqlite")) &&
                     d.LblMessage->text().endsWith(QStringLiteral("The units are programmed all the same.")),
                 qPrintable(d.LblMessage->text()));
        QCOMPARE(d.Run()->Units().at(0).record, std::int64_t(0));
        QCOMPARE(d.Run()->Units().at(0).record, std::int64_t(0));
        QVERIFY(f.boxes.isEmpty());
        d.StopRun();
        QTRY_VERIFY_WITH_TIMEOUT(!d.Running(), 10000);
    }

    // A file and a CSV whose names have Czech letters: the file is read, shown and recorded
    // with the SHA-256 of its bytes, and the CSV is written. A file that then fails to load
    // leaves the one in force as it was: its captions, its settings and its record.
    void czechFileNamesAndAFailedLoadKeepTheFileInForce()
    {
        SeriesFixture f;
        f.window->MLangENClick();
        f.unit("COM2", [](VirtualUnit& u) { u.onBench = false; });
        const QString czech = f.dir.filePath(QStringLiteral("čerpadlo_š.json"));
        QVERIFY(QFile::copy(f.filePath, czech));
        QFile bytes(czech);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        const std::string sha256 = Sha256Hex(bytes.readAll().toStdString());
        TSeriesDialog& d = f.open();
        QVERIFY(d.SetFile(czech));
        const QString shown = d.LblFile->text(), settings = d.LblSettings->text();
        QVERIFY2(shown.contains(QStringLiteral("čerpadlo_š.json")), qPrintable(shown));

        QVERIFY(!d.SetFile(f.dir.filePath(QStringLiteral("chybí_ž.json"))));
        QVERIFY2(d.LblMessage->text().contains(QStringLiteral("chybí_ž.json")), qPrintable(d.LblMessage->text()));
        QCOMPARE(d.LblFile->text(), shown);
        QCOMPARE(d.LblSettings->text(), settings);

        f.csvPath = f.dir.filePath(QStringLiteral("série_č.csv"));
        d.SlotBoxes[1]->setChecked(false);
        d.StartRun();
        QVERIFY(d.Running());
        QTRY_VERIFY_WITH_TIMEOUT(d.Tile(QStringLiteral("COM1"))->State() == TTileState::Done, 10000);
        QSignalSpy ended(&d, &TSeriesDialog::RunEnded);
        d.StopRun();
        QVERIFY(ended.count() > 0 || ended.wait(10000));
        QVERIFY2(d.LblMessage->text().contains(QStringLiteral("série_č.csv")), qPrintable(d.LblMessage->text()));
        QFile csv(f.csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QVERIFY(csv.readAll().contains(",COM1,"));

        const HistoryStore::Opened history = HistoryStore::open(f.window->Options().historyFile);
        QVERIFY(history.store);
        std::vector<HistoryRecord> records;
        QVERIFY(!history.store->list(HistoryFilter{}, records));
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(records[0].context.file), QStringLiteral("čerpadlo_š.json"));
        QCOMPARE(records[0].context.fileSha256, sha256);
    }

    // The dialog takes what it needs from its host alone: the ports it offers, the folder
    // its file came from, and its words; no main window behind it.
    void dialogNeedsOnlyItsHost()
    {
        SeriesFixture f;
        f.window->MLangENClick();
        QString folder;
        TSeriesHost host;
        host.texts = &f.window->SeriesTexts;
        host.caption = [](const TParam& p) { return QString::fromLatin1(p.key); };
        host.valueText = [](const TParam&, std::int32_t v) { return QString::number(v); };
        host.fileMessage = [](const FileMessage&) { return QStringLiteral("unreadable"); };
        host.portRefusal = [](const OpenResult&) { return QStringLiteral("refused"); };
        host.probeAnswer = [](const ProbeResult&) { return QStringLiteral("no RD14"); };
        host.ports = [] { return std::vector<ProbeCandidate>{{"COM2", std::nullopt, "bench slot 2", false}}; };
        host.lastFolder = [&folder] { return folder; };
        host.setLastFolder = [&folder](const QString& f) { folder = f; };
        host.session.backends = f.window->Options().backendFactory;
        host.recordHistory = false;
        TSeriesDialog d(host, nullptr);
        QSignalSpy checked(&d, &TSeriesDialog::PortsChecked);
        QVERIFY(!d.Probing() || checked.wait(10000));
        QCOMPARE(d.SlotBoxes.size(), std::size_t(1));
        QVERIFY2(d.SlotBoxes[0]->text().startsWith(QStringLiteral("COM2 — an RD14 answers\nbench slot 2")),
                 qPrintable(d.SlotBoxes[0]->text()));
        QVERIFY(d.SetFile(f.filePath));
        QCOMPARE(folder, QFileInfo(f.filePath).absolutePath());
        QVERIFY(d.LblSettings->text().contains(QStringLiteral("ai1.range")));
        QVERIFY(f.window->LastFileFolder.isEmpty());
    }

    // Closing the window during a series asks first, in the window's language. Cancel keeps
    // both windows and the run; OK stops the run and the window closes once it has ended,
    // the close itself returning at once while the slots finish on their own threads.
    void closingTheWindowDuringASeriesAsksFirst()
    {
        SeriesFixture f(true);
        TFrmMain& w = *f.window;
        w.show();
        f.unit("COM2", [](VirtualUnit& u) { u.onBench = false; });
        TSeriesDialog& d = f.open();
        QVERIFY(d.SetFile(f.filePath));
        d.StartRun();
        QVERIFY(d.Running());
        QStringList asked;
        bool answer = false;
        w.Dialogs.confirm = [&](QMessageBox& box) {
            asked << box.text();
            return answer;
        };
        QVERIFY(!w.close());
        QCOMPARE(asked, QStringList{QStringLiteral("Běží série. Zastavit ji a zavřít?")});
        QVERIFY(w.isVisible() && d.isVisible() && d.Running());

        w.MLangENClick();
        answer = true;
        QSignalSpy ended(&d, &TSeriesDialog::RunEnded);
        QVERIFY(!w.close());  // returns while the slots finish: the window waits for the event
        QCOMPARE(asked.last(), QStringLiteral("A series is running. Stop it and close?"));
        QVERIFY(w.isVisible());
        QVERIFY(ended.count() > 0 || ended.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
        QVERIFY(!d.Running());
        QCOMPARE(asked.size(), 2);
        QVERIFY(f.boxes.isEmpty());
    }

    // Stop while a unit is being programmed: that unit finishes, with every setting written
    // and read back, and then the slot stops.
    void stopInTheMiddleOfAUnitFinishesIt()
    {
        SeriesFixture f(true);
        f.unit("COM2", [](VirtualUnit& u) { u.onBench = false; });
        TSeriesDialog& d = f.open();
        QVERIFY(d.SetFile(f.filePath));
        d.SlotBoxes[1]->setChecked(true);
        d.StartRun();
        TSeriesTile* tile = d.Tile(QStringLiteral("COM1"));
        QSignalSpy ended(&d, &TSeriesDialog::RunEnded);
        QObject::connect(tile, &TSeriesTile::StateShown, &d, [&d](int s) {
            if (TTileState(s) == TTileState::Programming)
                QTest::mouseClick(d.BtnStop, Qt::LeftButton);
        });
        QVERIFY(ended.wait(20000));
        QCOMPARE(f.unit("COM1", [](VirtualUnit& u) { return u.writes().size(); }), std::size_t(12));
        QCOMPARE(d.Run()->Units().size(), std::size_t(1));
        QVERIFY(!d.Run()->Units()[0].failed());
        QCOMPARE(tile->State(), TTileState::Stopped);
        QCOMPARE(d.Tile(QStringLiteral("COM2"))->State(), TTileState::Stopped);
        QVERIFY(d.LblCounters->text().startsWith(QStringLiteral("Naprogramováno: 1     Chybných: 0")));
    }

    // A unit that falls silent after two settings: the reason names the setting under way
    // and those written before it, in the window's language.
    void silentUnitSaysWhereItStopped()
    {
        SeriesFixture f;
        f.unit("COM2", [](VirtualUnit& u) { u.onBench = false; });
        TSeriesDialog& d = f.open();
        QVERIFY(d.SetFile(f.filePath));
        // The ask, version and temperature, the load, two settings with their read-backs.
        f.unit("COM1", [](VirtualUnit& u) { u.faults.silentAfterFrames = u.framesAnswered() + 3 + 12 + 4; });
        d.StartRun();
        TSeriesTile* tile = d.Tile(QStringLiteral("COM1"));
        QTRY_VERIFY_WITH_TIMEOUT(tile->State() == TTileState::Failed, 10000);
        const ApplyReport& report = d.Run()->Units().at(0).report;
        QCOMPARE(report.written.size(), std::size_t(2));
        QVERIFY(report.failure && report.failure->fault == ApplyFault::NoAnswer);
        const QString text = tile->LblOutcome->text();
        QVERIFY2(text.startsWith(QStringLiteral("Jednotka č. 1: Bez odpovědi při zápisu „")), qPrintable(text));
        // The word went out unconfirmed: it may be on the unit.
        QVERIFY(text.contains(QStringLiteral("“ mohlo být zapsáno: nový běh zapíše jen to, co se liší; zapsáno před tím: ")));
        f.window->MLangENClick();
        QVERIFY(d.ReasonText(report).startsWith(QStringLiteral("No answer while writing “")));
        QVERIFY(d.ReasonText(report).contains(QStringLiteral("” may have been written: a new run writes only what "
                                                             "differs; written before it: ") +
                                              f.window->SettingCaption(*report.written[0].param) +
                                              QStringLiteral(", ")));
        d.StopRun();
        QTRY_VERIFY_WITH_TIMEOUT(!d.Running(), 10000);
    }
};

QTEST_MAIN(TestSeries)
#include "test_series.moc"
