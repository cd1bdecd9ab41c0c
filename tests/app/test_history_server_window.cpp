// The window and the history server, against a real PostgreSQL of the test's own with TLS: the
// History dialog switched to the server lists every bench's records with their host, the
// status bar counts the records that wait while the server is away and says what an address
// gives up, the setting refuses an address that holds a password, and a server that holds
// its records locked holds up neither the dialog nor the window's close.
#include "../editor/editor_fixture.h"
#include "history_records.h"

#include "app/window_files.h"
#include "core/files/config_file.h"
#include "core/serial/port_name.h"
#include "series_window/series_dialog.h"
#include "widgets/port_combo_box.h"
#include "core/history/history_push.h"
#include "history_window/history_dialog.h"
#include "history_window/server_link.h"
#include "history_window/server_setting_dialog.h"
#include "support/pg_server.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThreadPool>

namespace {
// How long a test waits for the pusher or a listing: far beyond what either takes.
constexpr int AnswerMs = 20000;

// The records of the dialog's newest query are shown.
bool listed(THistoryDialog& dialog)
{
    QSignalSpy spy(&dialog, &THistoryDialog::Listed);
    return !dialog.reading() || spy.wait(AnswerMs);
}

QStringList column(const QTableWidget* t, int col)
{
    QStringList cells;
    for (int row = 0; row < t->rowCount(); ++row)
        cells << t->item(row, col)->text();
    cells.sort();
    return cells;
}

constexpr int TagColumn = 1, HostColumn = 6;
}  // namespace

class TestHistoryServerWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPgServer> pg;
    QTemporaryDir settingsDir;
    std::string db, bench, address;

    // The sessions of the test's database waiting for a lock, by process id.
    QStringList waitingForLock() const
    {
        const std::string pids = pg->value("postgres", "SELECT string_agg(pid::text, ',') FROM pg_stat_activity "
                                                       "WHERE datname = '" + db + "' AND wait_event_type = 'Lock'");
        return QString::fromStdString(pids).split(u',', Qt::SkipEmptyParts);
    }
    // The server's log says it ended the statement of the session `pid` on a cancel request:
    // so a wait is known to have ended by the program's cancel, not by the server's own
    // bound on it (a lock timeout, which would end it too). The session leaves its wait just
    // before it writes the line: a test asks again until it is there.
    bool cancelled(const QString& pid) const
    {
        return pg->log().find("[" + pid.toStdString() + "] ERROR:  canceling statement due to user request") !=
               std::string::npos;
    }
    // No session of the test's database waits for a lock, within AnswerMs by the clock: the QTRY
    // macros count their pauses alone, not the queries between them, and so wait far longer.
    bool noneWaitingForLock() const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerMs);
        while (!waitingForLock().isEmpty())
            if (std::chrono::steady_clock::now() > end)
                return false;
        return true;
    }

    // A window on the virtual unit that records to `file` and pushes to `server`.
    static void serverWindow(EditorFixture& f, const std::filesystem::path& file, const std::string& server,
                             bool saved = false)
    {
        TFrmMainOptions options;
        options.demoLine = f.line;
        options.historyFile = file;
        options.historyServer = server;
        options.historyServerSaved = saved;
        f.window = std::make_unique<TFrmMain>(options);
    }
    static bool settled(TFrmMain& w)
    {
        HistoryPusher* pusher = w.ServerLink->pusher();
        return pusher && pusher->settle(std::chrono::milliseconds(AnswerMs));
    }

private slots:
    void initTestCase()
    {
        // The settings go to a folder of the test's, not the user's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        pg = std::make_unique<TestPgServer>(true);
        QVERIFY2(pg->started(), "the test's PostgreSQL did not start");
    }
    void cleanupTestCase() { pg.reset(); }

    // Each test its own database, made by `server init`, and a bench's login.
    void init()
    {
        static int n = 0;
        db = TestPgServer::name("window" + std::to_string(++n));
        bench = TestPgServer::name("wbench" + std::to_string(n));
        QCOMPARE(pg->database(db), std::string());
        ServerInitReport report;
        const ServerError made = HistoryServer::init(pg->admin(db), report);
        QVERIFY2(!made, ServerMessage(made, "").c_str());
        QCOMPARE(pg->login(bench, "pw-" + bench), std::string());
        QCOMPARE(TestPgServer::sql(pg->admin(db), "GRANT " + db + ServerBenchRoleSuffix + " TO " + bench), std::string());
        // As a site writes it: no sslmode (so verify-full), the site's authority named.
        address = pg->verified(bench, db);
    }

    // This computer: the file's records only. Server: every bench's, each with its host,
    // through the same filter; the status line names the server.
    void historyDialogReadsTheServer()
    {
        QTemporaryDir dir;
        const QString ours = dir.filePath(QStringLiteral("ours.sqlite"));
        const QString theirs = dir.filePath(QStringLiteral("theirs.sqlite"));
        addRecords(ours, 3, {"Pump 1", "Pump 2", "Fan 1"}, "BENCH-1");
        addRecords(theirs, 2, {"Pump 3", "Fan 2"}, "BENCH-2");
        {
            // The other bench pushes by the command line's way.
            HistoryStore::Opened other = HistoryStore::open(FilePath(theirs));
            HistoryServer::Connected c = HistoryServer::connect(address);
            QVERIFY2(c.server, ServerMessage(c.error, address).c_str());
            PushCount count;
            QVERIFY(!PushHistory(*other.store, *c.server, count));
            QCOMPARE(count.pushed, std::int64_t(2));
        }
        EditorFixture f;
        serverWindow(f, FilePath(ours), address);
        QVERIFY(settled(f.w()));  // the window pushes what waits in its file at start
        f.w().MLangEN->trigger();
        f.w().ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            QVERIFY(dialog.localChoice()->isChecked());
            QCOMPARE(dialog.localChoice()->text(), QStringLiteral("This computer"));
            QCOMPARE(dialog.table()->rowCount(), 3);
            QVERIFY(dialog.table()->isColumnHidden(HostColumn));

            QSignalSpy spy(&dialog, &THistoryDialog::Listed);
            dialog.serverChoice()->click();
            QVERIFY(spy.wait(AnswerMs));
            QTableWidget* t = dialog.table();
            QCOMPARE(t->rowCount(), 5);
            QVERIFY(!t->isColumnHidden(HostColumn));
            QCOMPARE(t->horizontalHeaderItem(HostColumn)->text(), QStringLiteral("Host"));
            QCOMPARE(column(t, HostColumn), QStringList({"BENCH-1", "BENCH-1", "BENCH-1", "BENCH-2", "BENCH-2"}));
            QCOMPARE(dialog.status()->text(), QString::fromStdString(ServerShownName(address)));

            dialog.filterBox()->setText(QStringLiteral("pump"));
            QVERIFY(spy.wait(AnswerMs));
            QCOMPARE(column(t, TagColumn), QStringList({"Pump 1", "Pump 2", "Pump 3"}));
            QCOMPARE(column(t, HostColumn), QStringList({"BENCH-1", "BENCH-1", "BENCH-2"}));
            dialog.filterBox()->setText(QStringLiteral("bench-2"));  // the host is filtered on too
            QVERIFY(spy.wait(AnswerMs));
            QCOMPARE(column(t, TagColumn), QStringList({"Fan 2", "Pump 3"}));

            // Back to this computer: the file, with the filter in force.
            dialog.localChoice()->click();
            QVERIFY(spy.wait(AnswerMs));
            QCOMPARE(t->rowCount(), 0);
            dialog.filterBox()->setText(QStringLiteral("fan"));
            QVERIFY(spy.wait(AnswerMs));
            QCOMPARE(column(t, TagColumn), QStringList({"Fan 1"}));
            QVERIFY(t->isColumnHidden(HostColumn));
        });
    }

    // The server away: the dialog says so in the window's language, and the file still reads.
    void historyDialogSaysTheServerIsAway()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        addRecords(file, 1, {"Pump 1"}, "BENCH-1");
        const std::string away = "postgresql://nobody@127.0.0.1:1/none?sslmode=disable&connect_timeout=5";
        EditorFixture f;
        serverWindow(f, FilePath(file), away);
        const QString shown = QString::fromStdString(ServerShownName(away));
        f.w().ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            QSignalSpy spy(&dialog, &THistoryDialog::Listed);
            dialog.serverChoice()->click();
            QVERIFY(spy.wait(AnswerMs));
            QCOMPARE(dialog.table()->rowCount(), 0);
            QVERIFY2(dialog.status()->text().startsWith(QStringLiteral("Server historie %1 není dostupný: ").arg(shown)),
                     qPrintable(dialog.status()->text()));
        });
    }

    // The status bar counts the records not yet on the server, and says nothing once none wait.
    void statusBarCountsRecordsNotOnTheServer()
    {
        QTemporaryDir dir;
        const std::filesystem::path file = FilePath(dir.filePath(QStringLiteral("h.sqlite")));
        EditorFixture f;
        serverWindow(f, file, address);
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        w.MLangEN->trigger();
        QVERIFY(w.StatusServer->isHidden());

        QCOMPARE(pg->stop(), 0);
        f.click("RdBtnSub");
        w.MCommEnd->trigger();  // the record closed: a push, to a server that is away
        QTRY_COMPARE_WITH_TIMEOUT(w.StatusServer->text(), QStringLiteral("1 record not yet on the server"), AnswerMs);
        QVERIFY(w.StatusServer->isVisibleTo(&w));
        QVERIFY(w.StatusServer->toolTip().contains(QStringLiteral("cannot be reached")));
        QVERIFY(w.StatusPanels[0]->geometry().right() < w.StatusServer->geometry().left());
        w.MLangCZ->trigger();
        QCOMPARE(w.StatusServer->text(), QStringLiteral("1 záznam ještě není na serveru"));
        w.MLangEN->trigger();

        // The server back, the next record closed: both go, and the text goes away.
        QCOMPARE(pg->restart(), 0);
        f.connectTo();
        QVERIFY(f.onConfigPanel());
        f.click("RdBtnAvg");
        w.MCommEnd->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(w.StatusServer->isHidden(), AnswerMs);
        QCOMPARE(w.StatusServer->text(), QString());
        QCOMPARE(w.StatusPanels[0]->width(), 493);  // panel 0 whole again
        std::vector<HistoryRecord> there;
        HistoryServer::Connected c = HistoryServer::connect(address);
        QVERIFY(c.server);
        QVERIFY(!c.server->list({}, {}, there));
        QCOMPARE(there.size(), std::size_t(2));
    }

    // File › Program a series: each unit's record, closed on its slot's thread, is pushed too.
    void seriesPushesEachUnitsRecord()
    {
        QTemporaryDir dir;
        auto line = std::make_shared<VirtualLine>();
        TFrmMainOptions options;
        options.backendFactory = [line, device = DeviceNameFor("COM1").value()](
                                     const std::string& asked) -> std::unique_ptr<SerialBackend> {
            return asked == device ? std::make_unique<VirtualPort>(line) : nullptr;
        };
        options.historyFile = FilePath(dir.filePath(QStringLiteral("h.sqlite")));
        options.historyServer = address;
        TFrmMain w(options);
        static_cast<TPortComboBox*>(w.CmbBxPort)->SetPortLister([] {
            return std::vector<SerialPortInfo>{{"COM1", {}, std::nullopt, "usb-bench-COM1", false, {}}};
        });
        const QString configPath = dir.filePath(QStringLiteral("series.json"));
        ConfigFile config;
        config.settings = {{ParamForKey("operation"), opSub}};
        QFile out(configPath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(WriteConfigFile(config)));
        out.close();

        w.MFileSeries->trigger();
        TSeriesDialog& d = *w.SeriesDialog;
        d.AskEvery = std::chrono::milliseconds(20);
        d.RemovedAfter = std::chrono::milliseconds(300);
        d.SaveFileName = [&dir] { return dir.filePath(QStringLiteral("run.csv")); };
        QSignalSpy checked(&d, &TSeriesDialog::PortsChecked);
        QVERIFY(!d.Probing() || checked.wait(AnswerMs));
        QVERIFY(d.SetFile(configPath));
        d.StartRun();
        QVERIFY(d.Running());
        TSeriesTile* tile = d.Tile(QStringLiteral("COM1"));
        QVERIFY(tile);
        QTRY_VERIFY_WITH_TIMEOUT(tile->State() == TTileState::Done, AnswerMs);
        line->withUnit([](VirtualUnit& u) { u.onBench = false; });  // taken off: the slot waits again
        QSignalSpy ended(&d, &TSeriesDialog::RunEnded);
        QTest::mouseClick(d.BtnStop, Qt::LeftButton);
        QVERIFY(ended.count() > 0 || ended.wait(AnswerMs));

        QVERIFY(settled(w));
        std::vector<HistoryRecord> there;
        HistoryServer::Connected c = HistoryServer::connect(address);
        QVERIFY(c.server);
        QVERIFY(!c.server->list({}, {}, there));
        QCOMPARE(there.size(), std::size_t(1));
        QCOMPARE(there[0].context.command, std::string("series"));
        QCOMPARE(there[0].result, HistoryResult::Done);
        QVERIFY(w.StatusServer->isHidden());
    }

    // Closing the window while its push waits on the server (another session holds the
    // records): the window goes at once, the server drops the statement, and the record waits
    // in the file for the next push.
    void closingTheWindowNeverWaitsForTheServer()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        addRecords(file, 1, {"Pump 1"}, "BENCH-1");
        // The push's own bound on a lock lifted: the server's wait then ends by the push's
        // cancel alone (or by its statement's bound, later than this test waits for it to end).
        QCOMPARE(TestPgServer::sql(pg->admin(db),
                                   "ALTER FUNCTION bh35q.push(uuid, text, json, json, json) SET lock_timeout = 0"),
                 std::string());
        HeldLock lock(pg->admin(db), "bh35q.records");
        QVERIFY2(lock.held(), lock.error().c_str());
        {
            EditorFixture f;
            serverWindow(f, FilePath(file), address);  // pushes what waits in its file at start
            QTRY_COMPARE_WITH_TIMEOUT(waitingForLock().size(), 1, AnswerMs);
            lock.releaseWithin(std::chrono::seconds(60));
            f.window.reset();
        }
        QVERIFY2(!lock.releasedByItself(), "the window's close waited for the lock's end");
        QVERIFY2(noneWaitingForLock(), "the server still runs the push's statement");
        lock.release();
        HistoryStore::Opened opened = HistoryStore::open(FilePath(file));
        QVERIFY(opened.store);
        std::int64_t waiting = 0;
        QVERIFY(!RecordsNotPushed(*opened.store, {}, waiting));
        QCOMPARE(waiting, std::int64_t(1));
        QCOMPARE(QString::fromStdString(pg->value(db, "SELECT count(*) FROM bh35q.records")), QStringLiteral("0"));
    }

    // The dialog reads the server on a thread of its own, not Qt's shared pool: a newer filter
    // cancels the query the server holds up (one waits at a time), and closing the dialog
    // cancels the last.
    void historyDialogCancelsWhatTheServerHoldsUp()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("h.sqlite"));
        addRecords(file, 1, {"Pump 1"}, "BENCH-1");
        EditorFixture f;
        serverWindow(f, FilePath(file), address);
        QVERIFY(settled(f.w()));
        HeldLock lock(pg->admin(db), "bh35q.records");
        QVERIFY2(lock.held(), lock.error().c_str());
        QString last;
        f.w().ShowHistory([&](QDialog& d) {
            auto& dialog = static_cast<THistoryDialog&>(d);
            QVERIFY(listed(dialog));
            dialog.serverChoice()->click();
            QTRY_COMPARE_WITH_TIMEOUT(waitingForLock().size(), 1, AnswerMs);
            const QString first = waitingForLock().front();
            dialog.filterBox()->setText(QStringLiteral("pump"));
            dialog.applyFilter();  // at once, not after the typing pause
            QTRY_VERIFY_WITH_TIMEOUT(!waitingForLock().isEmpty() && !waitingForLock().contains(first), AnswerMs);
            QTRY_VERIFY2_WITH_TIMEOUT(cancelled(first), "the older query was ended by the server's own bound, not cancelled",
                                      AnswerMs);
            QCOMPARE(waitingForLock().size(), 1);
            last = waitingForLock().front();
            QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
            QVERIFY(dialog.reading());
        });
        QTRY_VERIFY_WITH_TIMEOUT(waitingForLock().isEmpty(), AnswerMs);
        QTRY_VERIFY2_WITH_TIMEOUT(cancelled(last), "the last query was ended by the server's own bound, not cancelled",
                                  AnswerMs);
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    }

    // An address that gives something up says so in the status bar, its tooltip the whole of it.
    void statusBarSaysWhatTheAddressGivesUp_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tip");
        QTest::newRow("verified") << 1 << QString() << QString() << QString();
        QTest::newRow("require, English") << 1 << QStringLiteral("sslmode=require")
                                          << QStringLiteral("Server not verified")
                                          << QStringLiteral("is not verified (sslmode=require in its address)");
        QTest::newRow("require, Czech") << 0 << QStringLiteral("sslmode=require") << QStringLiteral("Server neověřen")
                                        << QStringLiteral("není ověřen (sslmode=require v jeho adrese)");
        QTest::newRow("prefer, English") << 1 << QStringLiteral("sslmode=prefer")
                                         << QStringLiteral("Server link not encrypted")
                                         << QStringLiteral("is not encrypted (sslmode=prefer in its address)");
        QTest::newRow("prefer, Czech") << 0 << QStringLiteral("sslmode=prefer")
                                       << QStringLiteral("Spojení se serverem nešifrované")
                                       << QStringLiteral("není šifrované (sslmode=prefer v jeho adrese)");
    }
    void statusBarSaysWhatTheAddressGivesUp()
    {
        QFETCH(int, language);
        QFETCH(QString, query);
        QFETCH(QString, label);
        QFETCH(QString, tip);
        QTemporaryDir dir;
        const std::string at = query.isEmpty() ? address : pg->bench(bench, db, "localhost", query.toStdString());
        EditorFixture f;
        serverWindow(f, FilePath(dir.filePath(QStringLiteral("h.sqlite"))), at);
        TFrmMain& w = f.w();
        w.SetLang(language);
        if (label.isEmpty()) {
            QVERIFY(w.StatusServer->isHidden());
            return;
        }
        QVERIFY(w.StatusServer->isVisibleTo(&w));
        QCOMPARE(w.StatusServer->text(), label);
        QVERIFY2(w.StatusServer->toolTip().contains(tip), qPrintable(w.StatusServer->toolTip()));
    }

    // The count in words: Czech has three forms.
    void waitingTextInBothLanguages_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 1 << 0 << QString();
        QTest::newRow("1 en") << 1 << 1 << QStringLiteral("1 record not yet on the server");
        QTest::newRow("3 en") << 1 << 3 << QStringLiteral("3 records not yet on the server");
        QTest::newRow("1 cz") << 0 << 1 << QStringLiteral("1 záznam ještě není na serveru");
        QTest::newRow("2 cz") << 0 << 2 << QStringLiteral("2 záznamy ještě nejsou na serveru");
        QTest::newRow("3 cz") << 0 << 3 << QStringLiteral("3 záznamy ještě nejsou na serveru");
        QTest::newRow("4 cz") << 0 << 4 << QStringLiteral("4 záznamy ještě nejsou na serveru");
        QTest::newRow("5 cz") << 0 << 5 << QStringLiteral("5 záznamů ještě není na serveru");
        QTest::newRow("22 cz") << 0 << 22 << QStringLiteral("22 záznamů ještě není na serveru");
    }
    void waitingTextInBothLanguages()
    {
        QFETCH(int, language);
        QFETCH(int, waiting);
        QFETCH(QString, text);
        TFrmMain w;
        w.SetLang(language);
        QCOMPARE(w.ServerWaitingText(waiting), text);
    }

    // An address holding a password is refused where it is typed, in the window's language,
    // and nothing is saved; one without is saved and, the window's server being the saved one,
    // in force at once.
    void settingRefusesAnAddressWithAPassword_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fault");
        const QString czech = QStringLiteral(
            "Adresa serveru obsahuje heslo; heslo do ní nepatří: uložte ho do ~/.pgpass (ve Windows "
            "%APPDATA%\\postgresql\\pgpass.conf).");
        const std::string uri = "postgresql://bench3:secret@qa-server/bh35q";
        QString english = QString::fromStdString(ServerMessage({ServerFault::PasswordInAddress, {}}, uri));
        english[0] = english[0].toUpper();
        QTest::newRow("URI, Czech") << 0 << QString::fromStdString(uri) << czech;
        QTest::newRow("keywords, Czech") << 0 << QStringLiteral("host=qa-server dbname=bh35q password=secret") << czech;
        QTest::newRow("URI, English") << 1 << QString::fromStdString(uri) << english;
    }
    void settingRefusesAnAddressWithAPassword()
    {
        QFETCH(int, language);
        QFETCH(QString, typed);
        QFETCH(QString, fault);
        SaveHistoryServer(QString());
        QTemporaryDir dir;
        EditorFixture f;
        serverWindow(f, FilePath(dir.filePath(QStringLiteral("h.sqlite"))), {}, true);
        TFrmMain& w = f.w();
        w.SetLang(language);
        QCOMPARE(w.MFileServer->text(), language == 0 ? QStringLiteral("Server historie…")
                                                        : QStringLiteral("History server…"));
        w.ShowServerSetting([&](QDialog& d) {
            auto& dialog = static_cast<TServerSettingDialog&>(d);
            dialog.show();
            QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            dialog.addressBox()->setText(typed);
            QTest::mouseClick(ok, Qt::LeftButton);
            QCOMPARE(dialog.fault()->text(), fault);
            QVERIFY(dialog.isVisible());
            QCOMPARE(SavedHistoryServer(), QString());
            QVERIFY(!w.ServerLink->pusher());

            dialog.addressBox()->setText(QString::fromStdString(address) + QStringLiteral("  "));
            QTest::mouseClick(ok, Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        });
        QCOMPARE(SavedHistoryServer(), QString::fromStdString(address));
        QCOMPARE(w.ServerLink->address(), address);
        QVERIFY(w.ServerLink->pusher());
    }
};

QTEST_MAIN(TestHistoryServerWindow)
#include "test_history_server_window.moc"
