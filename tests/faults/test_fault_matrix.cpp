// Every fault of the unit or the line, met while connecting, while writing a selection
// and while idle: the boxes the user sees, where the window ends up, how long it took,
// and what the unit's memory holds. After each, a clean connect must work again.
#include "../editor/editor_fixture.h"

#include <QAction>
#include <QElapsedTimer>
#include <QProgressBar>

#include <map>

namespace {
enum class Phase { Connect, Write, Idle };
enum class Fault { Silent, SixBytes, BadCrc, WrongCommand, WrongEcho, StrayByte, LateReply, HangUp, LineError };

const char* const ClickedButton = "RdBtnAI1_020";  // the unit starts with 4-20 mA there

// While connecting or writing, the fault is in the unit's reply (the line drops or reports
// an error with the next reply); while idle, the line itself breaks.
void inject(EditorFixture& f, Phase phase, Fault fault)
{
    VirtualUnitFaults& u = f.unit().faults;
    switch (fault) {
    case Fault::Silent: u.silent = true; break;
    case Fault::SixBytes: u.shortReply = true; break;
    case Fault::BadCrc: u.badCrc = true; break;
    case Fault::WrongCommand: u.wrongCommand = true; break;
    case Fault::WrongEcho: u.wrongEcho = true; break;
    case Fault::StrayByte: u.strayByte = true; break;
    case Fault::LateReply: u.replyDelayMs = 1000; break;
    case Fault::HangUp:
        if (phase == Phase::Idle)
            f.line->hangUp();
        else
            u.hangUpAfterFrames = f.unit().framesAnswered();
        break;
    case Fault::LineError:
        if (phase == Phase::Idle)
            f.line->raiseLineError();
        else
            u.lineError = true;
        break;
    }
}

QString messageNamed(const TFrmMain& w, const QString& name)
{
    static const std::map<QString, QString TFrmMain::*> vars = {
        {QStringLiteral("MsgLinkLost"), &TFrmMain::MsgLinkLost},
        {QStringLiteral("MsgCableLost"), &TFrmMain::MsgCableLost},
        {QStringLiteral("MsgNoConverter"), &TFrmMain::MsgNoConverter}};
    return w.*vars.at(name);
}
}  // namespace

Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Fault)

class TestFaultMatrix : public QObject {
    Q_OBJECT
private slots:
    void faultMatrix_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("messages");   // the boxes, in order
        QTest::addColumn<bool>("connected");         // still on the configuration panel
        QTest::addColumn<int>("requests");           // frames the unit received
        QTest::addColumn<bool>("unitTookWrite");     // the clicked value reached the unit

        const QStringList none, linkLost{"MsgLinkLost"}, noConverter{"MsgNoConverter"},
            cableLost{"MsgCableLost"}, cableThenLink{"MsgCableLost", "MsgLinkLost"};
        struct Row {
            const char* name;
            Phase phase;
            Fault fault;
            QStringList messages;
            bool connected;
            int requests;
            bool took;
        };
        const Row rows[] = {
            // Connecting: the first failed exchange ends the handshake, nothing is written.
            {"connect/silent unit", Phase::Connect, Fault::Silent, linkLost, false, 1, false},
            {"connect/6 bytes only", Phase::Connect, Fault::SixBytes, linkLost, false, 1, false},
            {"connect/bad CRC", Phase::Connect, Fault::BadCrc, linkLost, false, 1, false},
            {"connect/wrong command byte", Phase::Connect, Fault::WrongCommand, linkLost, false, 1, false},
            {"connect/wrong echo", Phase::Connect, Fault::WrongEcho, noConverter, false, 1, false},
            {"connect/stray byte", Phase::Connect, Fault::StrayByte, linkLost, false, 1, false},
            {"connect/late reply", Phase::Connect, Fault::LateReply, linkLost, false, 1, false},
            {"connect/hang-up", Phase::Connect, Fault::HangUp, cableThenLink, false, 1, false},
            {"connect/line error", Phase::Connect, Fault::LineError, cableThenLink, false, 1, false},
            // Writing: the unit may have stored the value before its reply went wrong.
            {"write/silent unit", Phase::Write, Fault::Silent, linkLost, false, 1, true},
            {"write/6 bytes only", Phase::Write, Fault::SixBytes, linkLost, false, 1, true},
            {"write/bad CRC", Phase::Write, Fault::BadCrc, linkLost, false, 1, true},
            {"write/wrong command byte", Phase::Write, Fault::WrongCommand, linkLost, false, 1, true},
            {"write/wrong echo", Phase::Write, Fault::WrongEcho, none, true, 1, true},  // identify only
            {"write/stray byte", Phase::Write, Fault::StrayByte, linkLost, false, 1, true},
            {"write/late reply", Phase::Write, Fault::LateReply, linkLost, false, 1, true},
            {"write/hang-up", Phase::Write, Fault::HangUp, cableThenLink, false, 1, false},
            {"write/line error", Phase::Write, Fault::LineError, cableThenLink, false, 1, true},
            // Idle: a reply fault shows only in an exchange; a broken line shows at once.
            {"idle/silent unit", Phase::Idle, Fault::Silent, none, true, 0, false},
            {"idle/6 bytes only", Phase::Idle, Fault::SixBytes, none, true, 0, false},
            {"idle/bad CRC", Phase::Idle, Fault::BadCrc, none, true, 0, false},
            {"idle/wrong command byte", Phase::Idle, Fault::WrongCommand, none, true, 0, false},
            {"idle/wrong echo", Phase::Idle, Fault::WrongEcho, none, true, 0, false},
            {"idle/stray byte", Phase::Idle, Fault::StrayByte, none, true, 0, false},
            {"idle/late reply", Phase::Idle, Fault::LateReply, none, true, 0, false},
            {"idle/hang-up", Phase::Idle, Fault::HangUp, cableLost, false, 0, false},
            {"idle/line error", Phase::Idle, Fault::LineError, cableLost, false, 0, false},
        };
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.phase << r.fault << r.messages << r.connected << r.requests << r.took;
    }

    void faultMatrix()
    {
        QFETCH(Phase, phase);
        QFETCH(Fault, fault);
        QFETCH(QStringList, messages);
        QFETCH(bool, connected);
        QFETCH(int, requests);
        QFETCH(bool, unitTookWrite);

        EditorFixture f;
        const VirtualUnit factory;  // the unit's memory as delivered
        const TParam* clickedParam = ParamForButton(ClickedButton);
        QCOMPARE(f.unit().word(clickedParam->address), std::uint16_t(sr4_20mA));

        QElapsedTimer step;
        if (phase == Phase::Connect) {
            f.window->show();
            QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
            f.unit().clearLog();
            inject(f, phase, fault);
            step.start();
            f.connectTo();
        } else {
            QVERIFY(f.connect());
            QVERIFY(f.boxes.empty());
            inject(f, phase, fault);
            step.start();
            if (phase == Phase::Write)
                f.click(ClickedButton);
            else
                QCoreApplication::sendPostedEvents();  // the in-process line's watcher posted at once
        }
        const qint64 elapsedMs = step.elapsed();
        const int received = int(f.unit().framesReceived().size());

        QStringList expected;
        for (const QString& name : messages)
            expected << messageNamed(f.w(), name);
        QCOMPARE(f.messages(), expected);
        QVERIFY(!f.w().Loading);
        if (connected) {
            QVERIFY(f.onConfigPanel());
            QVERIFY(f.w().ComPort.Active());
            QVERIFY(!f.w().SpdBtnConnect->isEnabled());
        } else {
            QVERIFY(f.onConnectPanel());
            QCOMPARE(f.w().StatusText(0), f.w().MsgSelectPort);
        }
        // One attempt per exchange, and no exchange beyond its write and read limits.
        QCOMPARE(received, requests);
        QVERIFY2(elapsedMs <= std::max(received, 1) * 1600 + 1000, qPrintable(QString::number(elapsedMs)));

        for (int a = 0; a < 256; ++a) {
            const auto address = std::uint8_t(a);
            std::uint16_t want = factory.word(address);
            if (unitTookWrite && address == clickedParam->address)
                want = std::uint16_t(sr0_20mA);
            QVERIFY2(f.unit().word(address) == want, qPrintable(QStringLiteral("address %1").arg(a)));
        }

        // The fault cleared, a fresh connect works: nothing of the fault is left behind.
        f.unit().faults = {};
        if (f.onConfigPanel())
            f.w().MCommEnd->trigger();
        f.boxes.clear();
        f.connectTo();
        QVERIFY(f.onConfigPanel());
        QVERIFY(f.boxes.empty());
        QCOMPARE(f.w().DeviceConfig.AI1Range, unitTookWrite ? std::int32_t(sr0_20mA) : std::int32_t(sr4_20mA));
        QVERIFY(f.button(unitTookWrite ? ClickedButton : "RdBtnAI1_420")->isChecked());
    }

    // The line drops just after a reply has fully arrived, so the drop is found at the end
    // of that read (as a pulled USB adapter is, on a real line): the exchange fails like
    // any other, and the window ends on a clean connect panel.
    void lineDropsAfterAReply_data()
    {
        QTest::addColumn<int>("replies");  // answered before the line drops
        QTest::addColumn<bool>("writing"); // the drop follows a write's reply, not the handshake's
        QTest::addColumn<QStringList>("messages");
        for (int k = 1; k <= 15; ++k) {
            // Up to the temperature the handshake reports the failed exchange; the load
            // skips unreadable words silently.
            const QStringList messages = k <= 3 ? QStringList{"MsgCableLost", "MsgLinkLost"}
                                                : QStringList{"MsgCableLost"};
            QTest::newRow(qPrintable(QStringLiteral("handshake reply %1").arg(k))) << k << false << messages;
        }
        QTest::newRow("write reply") << 1 << true << QStringList{"MsgCableLost", "MsgLinkLost"};
    }

    void lineDropsAfterAReply()
    {
        QFETCH(int, replies);
        QFETCH(bool, writing);
        QFETCH(QStringList, messages);

        EditorFixture f;
        if (writing)
            QVERIFY(f.connect());
        f.window->show();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.unit().clearLog();
        f.unit().faults.replyDelayMs = 20;
        f.unit().faults.hangUpAfterFrames = f.unit().framesAnswered() + replies;
        if (writing)
            f.click(ClickedButton);
        else
            f.connectTo();

        QStringList expected;
        for (const QString& name : messages)
            expected << messageNamed(f.w(), name);
        QCOMPARE(f.messages(), expected);
        QCOMPARE(int(f.unit().framesReceived().size()), replies);  // nothing sent after the drop
        QVERIFY(f.onConnectPanel());
        QVERIFY(!f.w().Loading);
        QVERIFY(f.w().PrgBarLoadEE->isHidden());
        QCOMPARE(f.w().StatusText(0), f.w().MsgSelectPort);
        for (int panel = 1; panel < 4; ++panel)
            QCOMPARE(f.w().StatusText(panel), QString());

        f.unit().faults = {};
        f.boxes.clear();
        f.connectTo();
        QVERIFY(f.onConfigPanel());
        QVERIFY(f.boxes.empty());
    }
};

QTEST_MAIN(TestFaultMatrix)
#include "test_fault_matrix.moc"
