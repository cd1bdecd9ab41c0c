// Request and reply with the unit over a pseudo-terminal: the frame on the wire, what a
// reply must be, how long an exchange may take, the response time in status panel 2,
// and a line that drops. The window's Send, SendEE and DA are called directly. A line
// error of its own (no hang-up) can't be made on a pty: that one uses the in-process line.
#include "support/window_fixture.h"
#include "core/sim/pty_unit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QRegularExpression>

#include <chrono>

namespace {

constexpr std::uint8_t LA = 0x5A;
const QString IdentifyFrame = QStringLiteral("FF 5A 00 00 00 F9 33");
const QString WriteFrame = QStringLiteral("34 5A 5E 8A D1 9A 0D");  // word 94 := -29999
const QString ClosingFrame = QStringLiteral("29 5A 00 00 00 B0 E1");
// What panel 2 holds before an exchange that must not show a time.
const QString Untouched = QStringLiteral("untouched");

enum Exchange { ExSend, ExSendEE };

// The identify request for Send, the write of -29999 to word 94 for SendEE.
int runExchange(TFrmMain& w, Exchange e)
{
    if (e == ExSend) {
        TLinkFrame reply;
        return w.Send(cmdIdentify, 0, reply);
    }
    return w.SendEE(cmdWriteParam, 94, -29999);
}

// The milliseconds panel 2 shows, -1 when it shows no time.
int shownMs(const TFrmMain& w)
{
    static const QRegularExpression time(QStringLiteral("^(\\d+) ms$"));
    const auto m = time.match(w.StatusText(2));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The unit on a pty and a window with its boxes recorded. The unit outlives the window,
// so the window's port never sees the unit go away at the end of a test.
struct Bench {
    PtyUnit pty;
    WindowFixture fx;

    explicit Bench(bool paced = false) : pty(optionsPaced(paced)) {}

    static PtyUnitOptions optionsPaced(bool paced)
    {
        PtyUnitOptions o;
        o.paced = paced;
        return o;
    }

    TFrmMain& w() { return fx.w(); }
    void open()
    {
        w().ComPort.SetDeviceName(pty.path());
        w().ComPort.SetActive(true);
        w().LinkAddress = LA;
    }
    // Through the handshake, so the window is on the configuration panel.
    void connect() { fx.connectTo(QString::fromStdString(pty.path())); }
    template <class F>
    void faults(F f)
    {
        pty.withUnit([&](VirtualUnit& u) { f(u.faults); });
    }
    void heal()
    {
        pty.withUnit([](VirtualUnit& u) {
            u.faults = {};
            u.clearLog();
        });
    }
    QStringList frames()
    {
        return pty.withUnit([](VirtualUnit& u) { return hexFrames(u); });
    }
};

struct FaultRow {
    const char* name;
    void (*apply)(VirtualUnitFaults&);
    bool sendShowsTime;  // 7 bytes were read
    bool waitsForLimit;  // fewer than 7 bytes arrive
};

const FaultRow FaultRows[] = {
    {"silent unit", [](VirtualUnitFaults& f) { f.silent = true; }, false, true},
    {"6 bytes only", [](VirtualUnitFaults& f) { f.shortReply = true; }, false, true},
    {"bad CRC", [](VirtualUnitFaults& f) { f.badCrc = true; }, true, false},
    {"wrong command", [](VirtualUnitFaults& f) { f.wrongCommand = true; }, true, false},
    {"stray byte first", [](VirtualUnitFaults& f) { f.strayByte = true; }, true, false},
};

}  // namespace

class TestExchange : public QObject {
    Q_OBJECT

private slots:
    void sendIdentifiesTheUnit()
    {
        Bench b;
        b.open();
        b.w().SetStatusText(2, Untouched);
        TLinkFrame reply;
        QCOMPARE(b.w().Send(cmdIdentify, 0, reply), 1);
        QCOMPARE(b.frames(), QStringList{IdentifyFrame});
        QCOMPARE(reply[0], std::uint8_t(cmdIdentify));
        QCOMPARE(reply[3], LA);
        QCOMPARE(reply[4], std::uint8_t(15));
        QVERIFY2(shownMs(b.w()) >= 0, qPrintable(b.w().StatusText(2)));
    }

    void sendEEWritesTheWord()
    {
        Bench b;
        b.open();
        b.w().SetStatusText(2, Untouched);
        QCOMPARE(b.w().SendEE(cmdWriteParam, 94, -29999), 1);
        QCOMPARE(b.frames(), QStringList{WriteFrame});
        QCOMPARE(b.pty.withUnit([](VirtualUnit& u) { return u.word(94); }), std::uint16_t(0x8AD1));
        QVERIFY2(shownMs(b.w()) >= 0, qPrintable(b.w().StatusText(2)));
    }

    void failedExchange_data()
    {
        QTest::addColumn<int>("exchange");
        QTest::addColumn<int>("fault");
        for (int e : {ExSend, ExSendEE})
            for (int i = 0; i < int(std::size(FaultRows)); ++i)
                QTest::addRow("%s, %s", e == ExSend ? "Send" : "SendEE", FaultRows[i].name) << e << i;
    }

    void failedExchange()
    {
        QFETCH(int, exchange);
        QFETCH(int, fault);
        const auto e = Exchange(exchange);
        const FaultRow& row = FaultRows[fault];
        const QString request = e == ExSend ? IdentifyFrame : WriteFrame;

        Bench b;
        b.open();
        b.faults(row.apply);
        b.w().SetStatusText(2, Untouched);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runExchange(b.w(), e), 0);
        const qint64 elapsed = timer.elapsed();

        QCOMPARE(b.frames(), QStringList{request});  // one attempt, no retry
        if (e == ExSendEE || row.sendShowsTime)
            QVERIFY2(shownMs(b.w()) >= 0, qPrintable(b.w().StatusText(2)));
        else
            QCOMPARE(b.w().StatusText(2), Untouched);
        if (row.waitsForLimit) {
            // The read limit (800 ms for 7 bytes) plus a write that goes out at once.
            QVERIFY2(elapsed >= 700 && elapsed < 2000, qPrintable(QString::number(elapsed)));
            if (e == ExSendEE)
                QVERIFY2(shownMs(b.w()) >= 700, qPrintable(b.w().StatusText(2)));
        } else {
            QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
        }
        QVERIFY(b.w().ComPort.Active());
        QVERIFY(b.fx.boxes.empty());

        // Whatever the bad reply left on the line must not spoil the next exchange: an
        // identify settles the line first.
        b.heal();
        QCOMPARE(runExchange(b.w(), e), 1);
        QCOMPARE(b.frames(), (QStringList{IdentifyFrame, request}));
    }

    void closedPort()
    {
        Bench b;
        b.w().LinkAddress = LA;
        b.w().SetStatusText(2, Untouched);
        TLinkFrame reply;
        QCOMPARE(b.w().Send(cmdIdentify, 0, reply), 0);
        QCOMPARE(b.w().StatusText(2), Untouched);

        QCOMPARE(b.w().SendEE(cmdWriteParam, 94, 1), 0);
        QVERIFY2(shownMs(b.w()) >= 0, qPrintable(b.w().StatusText(2)));

        QVERIFY_THROWS_NO_EXCEPTION(b.w().DA(cmdClosing, 0));
        QVERIFY(b.frames().isEmpty());
        QVERIFY(b.fx.boxes.empty());
    }

    void lateReplyIsDroppedBeforeTheNextExchange()
    {
        Bench b;
        b.open();
        b.faults([](VirtualUnitFaults& f) { f.replyDelayMs = 1000; });
        b.w().SetStatusText(2, Untouched);
        TLinkFrame reply;
        QCOMPARE(b.w().Send(cmdIdentify, 0, reply), 0);
        QCOMPARE(b.w().StatusText(2), Untouched);

        // The unit answers no closing frame and takes it only once the late reply is out,
        // so from then on the late identify reply waits on the line.
        b.w().DA(cmdClosing, 0);
        QTRY_COMPARE_WITH_TIMEOUT(b.frames(), (QStringList{IdentifyFrame, ClosingFrame}), 5000);
        b.heal();
        // Read instead of being dropped, the identify reply would fail the version request.
        QCOMPARE(b.w().Send(cmdVersion, 0, reply), 1);
        QCOMPARE(static_cast<std::int32_t>(reply.data32()), 1101120521);
    }

    void responseTimeOnPacedLine()
    {
        Bench b(true);
        b.open();
        b.faults([](VirtualUnitFaults& f) { f.replyDelayMs = 600; });
        QCOMPARE(b.w().SendEE(cmdWriteParam, 94, -29999), 1);
        const int ms = shownMs(b.w());
        QVERIFY2(ms >= 600 && ms < 1600, qPrintable(b.w().StatusText(2)));
    }

    void responseTimeCountsWholeSeconds()
    {
        // An exchange on a live line ends within 800 ms of its read, so one that lasts over a
        // second is one whose error box waited for OK: here 1.2 s.
        Bench b;
        b.connect();
        QVERIFY(b.fx.onConfigPanel());
        b.pty.hangUp();
        // The box stays open, as for a user reading it, until the exchange has lasted 1.2 s
        // by the clock it is timed with.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        b.fx.onBox = [start](QMessageBox&) {
            QVERIFY(QTest::qWaitFor([start] { return Clock::now() - start >= std::chrono::milliseconds(1200); }));
        };
        QCOMPARE(b.w().SendEE(cmdWriteParam, 94, 1), 0);
        QCOMPARE(b.fx.messages(), QStringList{b.w().MsgCableLost});
        const int ms = shownMs(b.w());
        QVERIFY2(ms >= 1200 && ms < 2500, qPrintable(b.w().StatusText(2)));
    }

    void hangUpDuringExchange_data()
    {
        QTest::addColumn<int>("exchange");
        QTest::addColumn<bool>("unitDropsOnRequest");
        QTest::newRow("Send, line down before") << int(ExSend) << false;
        QTest::newRow("Send, unit drops the line on the request") << int(ExSend) << true;
        QTest::newRow("SendEE, line down before") << int(ExSendEE) << false;
        QTest::newRow("SendEE, unit drops the line on the request") << int(ExSendEE) << true;
    }

    void hangUpDuringExchange()
    {
        QFETCH(int, exchange);
        QFETCH(bool, unitDropsOnRequest);
        Bench b;
        b.connect();
        QVERIFY(b.fx.onConfigPanel());
        if (unitDropsOnRequest)
            b.pty.withUnit([](VirtualUnit& u) { u.faults.hangUpAfterFrames = u.framesAnswered(); });
        else
            b.pty.hangUp();

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runExchange(b.w(), Exchange(exchange)), 0);
        QVERIFY2(timer.elapsed() < 700, qPrintable(QString::number(timer.elapsed())));  // no wait for the limit
        QCOMPARE(b.fx.messages(), QStringList{b.w().MsgCableLost});
        QVERIFY(b.fx.onConnectPanel());
        if (exchange == ExSend)
            QVERIFY(b.w().StatusText(2).isEmpty());
        else
            QVERIFY2(shownMs(b.w()) >= 0, qPrintable(b.w().StatusText(2)));

        QVERIFY(runWatcherReports(b.w()));  // the watcher's report of the same hang-up, if it made one
        QCOMPARE(b.fx.boxes.size(), std::size_t(1));
    }

    void hangUpWhileIdle()
    {
        Bench b;
        b.connect();
        QVERIFY(b.fx.onConfigPanel());
        b.pty.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(b.fx.boxes.size(), std::size_t(1), 5000);
        QCOMPARE(b.fx.messages(), QStringList{b.w().MsgCableLost});
        QVERIFY(b.fx.onConnectPanel());
        QVERIFY(runWatcherReports(b.w()));
        QCOMPARE(b.fx.boxes.size(), std::size_t(1));
    }

    void daReturnsOnceTheFrameIsOut()
    {
        Bench b;
        b.open();
        b.faults([](VirtualUnitFaults& f) { f.silent = true; });
        QElapsedTimer timer;
        timer.start();
        b.w().DA(cmdClosing, 0);
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(b.frames(), QStringList{ClosingFrame}, 3000);
        QVERIFY(b.w().ComPort.Active());
    }

    void inProcessLineErrorAtWrite_data()
    {
        QTest::addColumn<int>("exchange");
        QTest::newRow("Send") << int(ExSend);
        QTest::newRow("SendEE") << int(ExSendEE);
    }

    void inProcessLineErrorAtWrite()
    {
        QFETCH(int, exchange);
        WindowFixture fx;
        fx.connectTo();
        QVERIFY(fx.onConfigPanel());
        fx.unit().clearLog();
        fx.line->raiseLineError();
        QCOMPARE(runExchange(fx.w(), Exchange(exchange)), 0);
        QCOMPARE(fx.messages(), QStringList{fx.w().MsgCableLost});
        QVERIFY(fx.onConnectPanel());
        QVERIFY(fx.unit().framesReceived().empty());  // found before anything went out
        QVERIFY(runWatcherReports(fx.w()));
        QCOMPARE(fx.boxes.size(), std::size_t(1));
    }

    void oneLineErrorBoxWhileErrorsKeepComing()
    {
        // The real modal box, its event loop running: while it is open the line keeps
        // reporting errors, and the watcher's reports of this opening keep being posted.
        WindowFixture fx;
        fx.connectTo();
        QVERIFY(fx.onConfigPanel());
        SetErrorBoxObserver({});

        struct ShowCounter : QObject {
            int shown = 0;
            bool eventFilter(QObject* o, QEvent* e) override
            {
                if (e->type() == QEvent::Show && qobject_cast<QMessageBox*>(o))
                    ++shown;
                return false;
            }
        } counter;
        qApp->installEventFilter(&counter);

        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            if (ticks <= 30) {
                fx.line->raiseLineError(ticks % 2 ? ceFrame : ceParity);
                return;
            }
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                    box->done(QMessageBox::Ok);
        });
        tick.start(2);
        fx.line->raiseLineError();
        QTRY_VERIFY_WITH_TIMEOUT(ticks > 40 && fx.onConnectPanel(), 10000);
        tick.stop();
        QVERIFY(runWatcherReports(fx.w()));
        qApp->removeEventFilter(&counter);
        QCOMPARE(counter.shown, 1);
    }
};

QTEST_MAIN(TestExchange)
#include "test_exchange.moc"
