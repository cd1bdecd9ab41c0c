// Connecting to the unit: the handshake on the wire, what the window shows afterwards,
// each way a connection can fail, and how a connection ends (window closed, line broken).
#include "support/window_fixture.h"

#include "core/serial/com_port.h"
#include "core/sim/virtual_port.h"
#ifdef Q_OS_UNIX
#include "core/sim/pty_unit.h"
#endif

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QProgressBar>
#include <QRegularExpression>

#include <optional>

namespace {
const QString PortName = QStringLiteral("DEMO");
const QString DefaultUnitText = QStringLiteral("Matematický člen RD14-I , firmware: 1.101/120521");
constexpr int ReadOrder[] = {4, 6, 8, 80, 94, 96, 98, 100, 102, 104, 82, 44};

// A request as it must leave the program: command, link address, 00 00, byte 4, check bytes.
TLinkFrame request(std::uint8_t command, int linkAddress, std::uint8_t byte4 = 0)
{
    TLinkFrame f;
    f[0] = command;
    f[1] = static_cast<std::uint8_t>(linkAddress);
    f[4] = byte4;
    f.seal();
    return f;
}

QList<int> commands(const VirtualUnit& unit)
{
    QList<int> codes;
    for (const TLinkFrame& f : unit.framesReceived())
        codes << f[0];
    return codes;
}

QStringList statusTexts(const TFrmMain& w)
{
    QStringList texts;
    for (int i = 0; i < 4; ++i)
        texts << w.StatusText(i);
    return texts;
}

// The status bar as ShowConnect leaves it.
bool showsSelectPort(const TFrmMain& w)
{
    return statusTexts(w) == QStringList{w.MsgSelectPort, QString(), QString(), QString()};
}

QList<QLabel*> marks(const TFrmMain& w)
{
    return {w.LblIN1ZEROCH, w.LblIN1ENDCH, w.LblIN2ZEROCH, w.LblIN2ENDCH, w.LblOUTZEROCH, w.LblOUTENDCH};
}

QStringList fieldTexts(const TFrmMain& w)
{
    QStringList texts;
    for (TSpinEdit* f : {w.SpnEdtIN1ZERO, w.SpnEdtIN1END, w.SpnEdtIN2ZERO, w.SpnEdtIN2END, w.SpnEdtOUTZERO,
                         w.SpnEdtOUTEND})
        texts << f->text();
    return texts;
}

QStringList checkedButtons(const TFrmMain& w)
{
    QStringList names;
    for (const TRadioButton* b : w.findChildren<TRadioButton*>())
        if (b->isChecked())
            names << b->objectName();
    names.sort();
    return names;
}

enum CloseSetup { Fresh, Connected, Ended, SilentUnit, HungUpLine };
}  // namespace

class TestHandshake : public QObject {
    Q_OBJECT
private slots:
    void everyBeginAndEndWordLoadsSigned()
    {
        // One of the six read unsigned would hold 35537 and up instead of a negative value.
        WindowFixture f;
        const std::pair<std::uint8_t, std::uint16_t> memory[] = {
            {94, 0x8AD1}, {96, 0xFFFF}, {98, 0xFF9C}, {100, 0x8000}, {102, 0xFC18}, {104, 0x8AD2}};
        for (auto [address, word] : memory)
            f.unit().setWord(address, word);

        f.connectTo(PortName);

        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
        const TDeviceConfig& c = f.w().DeviceConfig;
        QCOMPARE((QList<int>{c.IN1ZERO, c.IN1END, c.IN2ZERO, c.IN2END, c.OUTZERO, c.OUTEND}),
                 (QList<int>{-29999, -1, -100, -32768, -1000, -29998}));
        QCOMPARE(fieldTexts(f.w()), (QStringList{"-29999", "-1", "-100", "-29999", "-1000", "-29998"}));
    }

    void successfulConnect()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        const std::pair<std::uint8_t, std::uint16_t> memory[] = {
            {4, sr0_20mA}, {6, sr0_10V},   {8, ftPolynomial}, {80, sr4_20mA}, {94, 30000},    {96, 0x8000},
            {98, 123},     {100, 0xFFFF},  {102, 500},        {104, 20000},   {82, opAvg},    {44, slMaxRise}};
        for (auto [address, word] : memory)
            f.unit().setWord(address, word);

        f.connectTo(PortName);

        QVERIFY(f.boxes.empty());
        const int la = w.LinkAddress;
        QVERIFY2(la >= 1 && la <= 254, qPrintable(QString::number(la)));
        QStringList expected = {hex(request(cmdIdentify, la)), hex(request(cmdVersion, la)),
                                hex(request(cmdTemperature, la))};
        for (int address : ReadOrder)
            expected << hex(request(cmdReadParam, la, std::uint8_t(address)));
        QCOMPARE(hexFrames(f.unit()), expected);
        // DrawForm checked a button in every group, and none of them wrote.
        QVERIFY(f.unit().writes().empty());

        QCOMPARE(w.StatusText(0), DefaultUnitText);
        QCOMPARE(w.StatusText(1), PortName);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ ms$")).match(w.StatusText(2)).hasMatch(),
                 qPrintable(w.StatusText(2)));
        QCOMPARE(w.StatusText(3), QStringLiteral("25 °C"));

        TDeviceConfig record;
        record.AI1Range = sr0_20mA;
        record.AORange = sr0_10V;
        record.FilterType = ftPolynomial;
        record.AI2Range = sr4_20mA;
        record.IN1ZERO = 30000;
        record.IN1END = -32768;
        record.IN2ZERO = 123;
        record.IN2END = -1;
        record.OUTZERO = 500;
        record.OUTEND = 20000;
        record.Operation = opAvg;
        record.SignalLimit = slMaxRise;
        QVERIFY(w.DeviceConfig == record);
        // The fields stop at their bounds; the record keeps the words read.
        QCOMPARE(fieldTexts(w), (QStringList{"29999", "-29999", "123", "-1", "500", "20000"}));
        QStringList checked{"RdBtnAI1_020", "RdBtnAO_010", "RdBtnFilt2", "RdBtnAI2_420", "RdBtnAvg", "RdBtnMaxRise"};
        checked.sort();
        QCOMPARE(checkedButtons(w), checked);
        QVERIFY(w.RdBtnAI2_020->isEnabled());
        QVERIFY(!w.RdBtnAI2_010->isEnabled());
        for (QLabel* mark : marks(w))
            QVERIFY2(mark->isHidden(), qPrintable(mark->objectName()));

        QVERIFY(!w.Loading);
        QCOMPARE(w.PrgBarLoadEE->value(), 12);
        QVERIFY(!w.GrpBxSignalLimit->isHidden());
        QVERIFY(f.onConfigPanel());
        QVERIFY(w.ComPort.Active());
    }

    void enterInThePortBoxConnectsOnce()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.showWithFocusInPortBox());
        QLineEdit* edit = w.CmbBxPort->lineEdit();
        QCOMPARE(w.CmbBxPort->currentText(), PortName);

        QTest::keyClick(edit, Qt::Key_Return);

        QCOMPARE(commands(f.unit()).count(cmdIdentify), 1);
        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());

        // Keys now go to the configuration panel, not to the hidden port box; after End
        // connection they go to the port box again.
        QVERIFY(!w.PanelConnect->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(w.CmbBxPort->currentText(), PortName);
        w.MCommEnd->trigger();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(w.CmbBxPort->currentText(), PortName + QLatin1Char('x'));
    }

    void failedHandshake_data()
    {
        QTest::addColumn<int>("unitType");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("wrongEcho");
        QTest::addColumn<int>("silentAfterFrames");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<bool>("signalLimitShown");

        const int current = 1101120521;
        const QList<int> identify{cmdIdentify};
        const QList<int> upToVersion{cmdIdentify, cmdVersion};
        const QList<int> upToTemperature{cmdIdentify, cmdVersion, cmdTemperature};
        QTest::newRow("identify unanswered") << 15 << current << true << false << -1 << QByteArray("MsgLinkLost")
                                             << identify << false;
        QTest::newRow("identify echoes another address")
            << 15 << current << false << true << -1 << QByteArray("MsgNoConverter") << identify << false;
        QTest::newRow("version unanswered") << 15 << current << false << false << 1 << QByteArray("MsgLinkLost")
                                            << upToVersion << false;
        QTest::newRow("unit type 14") << 14 << 1100000000 << false << false << -1 << QByteArray("MsgNoConverter")
                                      << upToVersion << false;
        QTest::newRow("unit type 14, version unanswered")
            << 14 << current << false << false << 1 << QByteArray("MsgLinkLost") << upToVersion << false;
        // The version is taken in before the unit type is judged.
        QTest::newRow("unit type 14 with newer firmware")
            << 14 << 1100000001 << false << false << -1 << QByteArray("MsgNoConverter") << upToVersion << true;
        QTest::newRow("temperature unanswered")
            << 15 << current << false << false << 2 << QByteArray("MsgLinkLost") << upToTemperature << true;
    }
    void failedHandshake()
    {
        QFETCH(int, unitType);
        QFETCH(int, version);
        QFETCH(bool, silent);
        QFETCH(bool, wrongEcho);
        QFETCH(int, silentAfterFrames);
        QFETCH(QByteArray, message);
        QFETCH(QList<int>, sent);
        QFETCH(bool, signalLimitShown);

        WindowFixture f;
        TFrmMain& w = f.w();
        VirtualUnit& u = f.unit();
        u.unitType = static_cast<std::uint8_t>(unitType);
        u.version = version;
        u.faults.silent = silent;
        u.faults.wrongEcho = wrongEcho;
        u.faults.silentAfterFrames = silentAfterFrames;

        f.connectTo(PortName);

        QCOMPARE(f.messages(), QStringList{windowMessage(w, QString::fromLatin1(message))});
        QVERIFY(f.onConnectPanel());
        QVERIFY(showsSelectPort(w));
        QVERIFY(!w.Loading);
        QCOMPARE(!w.GrpBxSignalLimit->isHidden(), signalLimitShown);
        QCOMPARE(commands(u), sent);
        for (const TLinkFrame& frame : u.framesReceived())
            QCOMPARE(int(frame[1]), w.LinkAddress);
    }

    void portThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("no such path") << "/dev/does-not-exist";
        QTest::newRow("empty") << "";
        QTest::newRow("no such name") << "nosuchtty";
    }
    void portThatCannotBeOpened()
    {
        QFETCH(QString, port);
        WindowFixture f;
        TFrmMain& w = f.w();
        const QStringList before = statusTexts(w);

        f.connectTo(port);

        QCOMPARE(f.messages(), QStringList{w.MsgInvalidPort});
        QVERIFY(f.onConnectPanel());
        QCOMPARE(statusTexts(w), before);
        QVERIFY(f.unit().framesReceived().empty());
    }

    void portHeldByAnotherProgram_data()
    {
        QTest::addColumn<bool>("pseudoTerminal");
        QTest::newRow("in-process line") << false;
#ifdef Q_OS_UNIX
        QTest::newRow("pseudo-terminal") << true;
#endif
    }
    void portHeldByAnotherProgram()
    {
        QFETCH(bool, pseudoTerminal);
        WindowFixture f;
        TFrmMain& w = f.w();
        QString port = PortName;
#ifdef Q_OS_UNIX
        std::optional<PtyUnit> pty;  // outlives its holder
#endif
        // The other program: a second opening of the same line or device.
        std::optional<TComPort> holder;
#ifdef Q_OS_UNIX
        if (pseudoTerminal) {
            PtyUnitOptions options;
            options.paced = false;
            pty.emplace(options);
            port = QString::fromStdString(pty->path());
            holder.emplace();  // the system's ports
        }
#endif
        if (!holder) {
            auto line = f.line;
            holder.emplace([line](const std::string&) { return std::make_unique<VirtualPort>(line); });
        }
        holder->SetDeviceName(port.toStdString());
        holder->SetActive(true);
        const QStringList before = statusTexts(w);

        f.connectTo(port);

        QCOMPARE(f.messages(), QStringList{w.MsgInvalidPort});
        QVERIFY(f.onConnectPanel());
        QCOMPARE(statusTexts(w), before);
        QVERIFY(holder->Active());
        QVERIFY(f.unit().framesReceived().empty());
#ifdef Q_OS_UNIX
        if (pty)
            QVERIFY(pty->withUnit([](VirtualUnit& u) { return u.framesReceived().empty(); }));
#endif
    }

    void everyReadFailing()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        VirtualUnit& u = f.unit();
        f.connectTo(PortName);
        QVERIFY(f.onConfigPanel());
        const TDeviceConfig loaded = w.DeviceConfig;
        // A change typed but not committed: its mark shows.
        QTest::keyClicks(w.SpnEdtOUTEND, QStringLiteral("5"));
        QVERIFY(!w.LblOUTENDCH->isHidden());
        const QStringList shown = fieldTexts(w);
        w.MCommEnd->trigger();

        // Different words everywhere, which only a failed read can keep off the screen.
        for (int address : ReadOrder)
            u.setWord(std::uint8_t(address), std::uint16_t(u.word(std::uint8_t(address)) ^ 1));
        u.clearLog();
        // The unit answers the handshake, then only with corrupt replies once the load starts.
        connect(w.PrgBarLoadEE, &QProgressBar::valueChanged, w.PrgBarLoadEE, [&u](int step) {
            if (step == 1)
                u.faults.badCrc = true;
        });
        f.connectTo(PortName);

        QVERIFY(f.boxes.empty());
        // After the first corrupt reply, each word's read waits for an identify that settles
        // the line; with no valid answer to it, the read is not sent.
        QCOMPARE(commands(u).count(cmdReadParam), 1);
        QCOMPARE(commands(u).count(cmdIdentify), 1 + 11);
        QVERIFY(w.DeviceConfig == loaded);
        QCOMPARE(fieldTexts(w), shown);
        QCOMPARE(w.PrgBarLoadEE->value(), 12);
        for (QLabel* mark : marks(w))
            QVERIFY2(mark->isHidden(), qPrintable(mark->objectName()));
        QVERIFY(!w.Loading);
        QVERIFY(f.onConfigPanel());
        QCOMPARE(w.StatusText(0), DefaultUnitText);
    }

    void signalLimitGroupFollowsTheFirmware_data()
    {
        QTest::addColumn<int>("previous");  // the unit of the connection before
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("shown");
        QTest::newRow("1100000000") << 1100000001 << 1100000000 << false;
        QTest::newRow("1100000001") << 1100000000 << 1100000001 << true;
        QTest::newRow("negative") << 1100000001 << -1101120521 << false;
    }
    void signalLimitGroupFollowsTheFirmware()
    {
        QFETCH(int, previous);
        QFETCH(int, version);
        QFETCH(bool, shown);
        WindowFixture f;
        TFrmMain& w = f.w();

        f.unit().version = previous;
        f.connectTo(PortName);
        QCOMPARE(!w.GrpBxSignalLimit->isHidden(), !shown);
        w.MCommEnd->trigger();
        f.unit().version = version;
        f.connectTo(PortName);

        QCOMPARE(!w.GrpBxSignalLimit->isHidden(), shown);
        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
    }

    void secondUnitOfTheOtherChannel2Kind()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        f.unit().setWord(80, sr0_10V);
        f.connectTo(PortName);
        QVERIFY(w.RdBtnAI2_010->isChecked());
        QVERIFY(w.RdBtnAI2_010->isEnabled());
        QVERIFY(!w.RdBtnAI2_020->isEnabled());
        QVERIFY(!w.RdBtnAI2_420->isEnabled());
        QCOMPARE(w.StatusText(0), QStringLiteral("Matematický člen RD14-U , firmware: 1.101/120521"));

        w.MCommEnd->trigger();
        f.unit().setWord(80, sr0_20mA);
        f.connectTo(PortName);

        QVERIFY(w.RdBtnAI2_020->isChecked());
        QVERIFY(w.RdBtnAI2_020->isEnabled());
        QVERIFY(w.RdBtnAI2_420->isEnabled());
        QVERIFY(!w.RdBtnAI2_010->isEnabled());
        QVERIFY(!w.RdBtnAI2_010->isChecked());
        QCOMPARE(w.StatusText(0), DefaultUnitText);
        QVERIFY(f.unit().writes().empty());
        QVERIFY(f.boxes.empty());
    }

    void lineErrorDuringTheLoad()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        // The line breaks after the fourth word has been read.
        connect(w.PrgBarLoadEE, &QProgressBar::valueChanged, w.PrgBarLoadEE, [&f](int step) {
            if (step == 5)
                f.line->raiseLineError();
        });

        f.connectTo(PortName);

        QCOMPARE(f.messages(), QStringList{w.MsgCableLost});
        QVERIFY(f.onConnectPanel());
        QVERIFY(showsSelectPort(w));
        QVERIFY(!w.Loading);
        const int la = w.LinkAddress;
        QCOMPARE(hexFrames(f.unit()), (QStringList{hex(request(cmdIdentify, la)), hex(request(cmdVersion, la)),
                                              hex(request(cmdTemperature, la)), hex(request(cmdReadParam, la, 4)),
                                              hex(request(cmdReadParam, la, 6)), hex(request(cmdReadParam, la, 8)),
                                              hex(request(cmdReadParam, la, 80))}));
        // The watcher's report of the same error finds the port closed.
        QCoreApplication::processEvents();
        QCOMPARE(f.boxes.size(), size_t(1));
    }

    void closingTheWindow_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<int>("closingFrames");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("connected") << int(Connected) << 1 << QStringList{};
        QTest::newRow("after End connection") << int(Ended) << 0 << QStringList{};
        QTest::newRow("right after start") << int(Fresh) << 0 << QStringList{};
        QTest::newRow("connected to a silent unit") << int(SilentUnit) << 1 << QStringList{};
        QTest::newRow("line hung up") << int(HungUpLine) << 0 << QStringList{"MsgCableLost"};
    }
    void closingTheWindow()
    {
        QFETCH(int, setup);
        QFETCH(int, closingFrames);
        QFETCH(QStringList, boxes);
        WindowFixture f;
        TFrmMain& w = f.w();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (setup != Fresh) {
            f.connectTo(PortName);
            QVERIFY(f.onConfigPanel());
        }
        if (setup == Ended)
            w.MCommEnd->trigger();
        if (setup == SilentUnit)
            f.unit().faults.silent = true;
        if (setup == HungUpLine)
            f.line->hangUp();  // closed before the watcher's report is handled
        f.unit().clearLog();
        const int la = w.LinkAddress;

        QVERIFY(w.close());

        QVERIFY(!w.isVisible());
        QVERIFY(!w.ComPort.Active());
        QVERIFY(!f.line->isOpen());
        QStringList expectedWire;
        for (int i = 0; i < closingFrames; ++i)
            expectedWire << hex(request(cmdClosing, la));
        QCOMPARE(hexFrames(f.unit()), expectedWire);
        QStringList expectedBoxes;
        for (const QString& name : boxes)
            expectedBoxes << windowMessage(w, name);
        QCOMPARE(f.messages(), expectedBoxes);
    }

    void hangUpWhileIdle()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        f.connectTo(PortName);
        QVERIFY(f.onConfigPanel());
        f.unit().clearLog();

        f.line->hangUp();

        QTRY_COMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.messages(), QStringList{w.MsgCableLost});
        QVERIFY(f.onConnectPanel());
        QVERIFY(showsSelectPort(w));
        QCoreApplication::processEvents();
        QCOMPARE(f.boxes.size(), size_t(1));
        QVERIFY(f.unit().framesReceived().empty());
    }
};

QTEST_MAIN(TestHandshake)
#include "test_handshake.moc"
