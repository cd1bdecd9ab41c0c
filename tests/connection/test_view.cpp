// How the configuration view shows the record: the checked buttons, channel 2's kind,
// the square root taking channel 2 off the diagram, and values outside a group's set.
// Each case connects twice, so the second unit's record meets the view the first left.
#include "support/window_fixture.h"

#include <QAction>
#include <QGroupBox>

#include <set>
#include <string>

namespace {
const QString PortName = QStringLiteral("DEMO");

// Every selection button: checked, enabled.
QStringList buttonStates(const TFrmMain& w)
{
    QStringList states;
    for (const TRadioButton* b : w.findChildren<TRadioButton*>())
        states << QStringLiteral("%1 %2 %3")
                      .arg(b->objectName(), b->isChecked() ? QStringLiteral("checked") : QStringLiteral("-"),
                           b->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    return states;
}

// Whether channel 2's group and its two lines to the operation are shown.
QList<bool> channel2Parts(const TFrmMain& w)
{
    return {!w.GrpBxAI2->isHidden(), !w.Bevel2->isHidden(), !w.Bevel3->isHidden()};
}

QList<bool> all(bool shown) { return {shown, shown, shown}; }

// Connects to a unit with word `first` at the address, ends the connection, and connects
// again with word `second` there.
bool connectTwice(WindowFixture& f, std::uint8_t address, int first, int second)
{
    f.unit().setWord(address, std::uint16_t(first));
    f.connectTo(PortName);
    if (!f.onConfigPanel())
        return false;
    f.w().MCommEnd->trigger();
    f.unit().setWord(address, std::uint16_t(second));
    f.connectTo(PortName);
    return f.onConfigPanel();
}
}  // namespace

class TestView : public QObject {
    Q_OBJECT
private slots:
    // Every button stands for one value of one word, and the window has each of them.
    void twentyButtonsEachInOneGroup()
    {
        WindowFixture fx;
        fx.w().EnsureConfigPanel();
        std::set<std::string> buttons;
        for (const TParam& p : ParamMap())
            for (const TChoice& c : p.choices) {
                const char* name = ButtonFor(p, c.value);
                buttons.insert(name);
                QCOMPARE(ParamForButton(name), &p);
                QVERIFY(fx.button(name));
            }
        QCOMPARE(buttons.size(), std::size_t(20));
        QCOMPARE(ParamForButton("RdBtnAO_420")->address, std::uint8_t(6));
        QVERIFY(RedrawsView(*ParamForButton("RdBtnAO_420")));
        QVERIFY(!RedrawsView(*ParamForButton("RdBtnFilt1")));
    }

    void operationDecidesChannel2_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("channel2");
        QTest::addColumn<QString>("checked");
        QTest::newRow("add after sqrt") << int(opSqrt) << int(opAdd) << true << "RdBtnAdd";
        QTest::newRow("sub after sqrt") << int(opSqrt) << int(opSub) << true << "RdBtnSub";
        QTest::newRow("avg after sqrt") << int(opSqrt) << int(opAvg) << true << "RdBtnAvg";
        QTest::newRow("sqrt after add") << int(opAdd) << int(opSqrt) << false << "RdBtnSQRT";
        QTest::newRow("7 after sqrt") << int(opSqrt) << 7 << false << "RdBtnSQRT";
        QTest::newRow("7 after avg") << int(opAvg) << 7 << true << "RdBtnAvg";
    }
    void operationDecidesChannel2()
    {
        QFETCH(int, before);
        QFETCH(int, operation);
        QFETCH(bool, channel2);
        QFETCH(QString, checked);
        WindowFixture f;
        TFrmMain& w = f.w();

        QVERIFY(connectTwice(f, 82, before, operation));

        QCOMPARE(w.DeviceConfig.Operation, operation);
        QCOMPARE(channel2Parts(w), all(channel2));
        for (TRadioButton* b : {w.RdBtnAdd, w.RdBtnSub, w.RdBtnAvg, w.RdBtnSQRT})
            QCOMPARE(b->isChecked(), b->objectName() == checked);
        QVERIFY(f.unit().writes().empty());
        QVERIFY(f.boxes.empty());
    }

    // A word the program does not know leaves its group, and every other button, as the
    // connection before left them.
    void valueOutsideTheGroupsSet_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("word");
        QTest::newRow("channel 1 range 3") << 4 << 3;
        QTest::newRow("output range 3") << 6 << 3;
        QTest::newRow("filter 3") << 8 << 3;
        QTest::newRow("channel 2 range 3") << 80 << 3;
        QTest::newRow("operation 7") << 82 << 7;
        QTest::newRow("reaction 4") << 44 << 4;
        QTest::newRow("channel 1 range 65535") << 4 << 65535;
    }
    void valueOutsideTheGroupsSet()
    {
        QFETCH(int, address);
        QFETCH(int, word);
        WindowFixture f;
        TFrmMain& w = f.w();
        // No group starts on its first button, so a view that fell back to it would show.
        const std::pair<std::uint8_t, std::uint16_t> memory[] = {
            {4, sr4_20mA}, {6, sr4_20mA}, {8, ftPolynomial}, {80, sr0_10V}, {82, opAvg}, {44, slMaxRise}};
        for (auto [a, v] : memory)
            f.unit().setWord(a, v);
        f.connectTo(PortName);
        QVERIFY(f.onConfigPanel());
        const QStringList before = buttonStates(w);
        const QList<bool> channel2 = channel2Parts(w);
        w.MCommEnd->trigger();
        f.unit().setWord(std::uint8_t(address), std::uint16_t(word));

        f.connectTo(PortName);

        QVERIFY(f.onConfigPanel());
        QCOMPARE(w.DeviceConfig.*ParamAt(std::uint8_t(address)).field, word);
        QCOMPARE(buttonStates(w), before);
        QCOMPARE(channel2Parts(w), channel2);
        QVERIFY(f.unit().writes().empty());
        QVERIFY(f.boxes.empty());
    }

    void channel2Kind_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("range");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QStringList>("enabled");
        QTest::newRow("4-20 mA after 0-10 V") << int(sr0_10V) << int(sr4_20mA) << "RdBtnAI2_420"
                                              << QStringList{"RdBtnAI2_020", "RdBtnAI2_420"};
        QTest::newRow("0-10 V after 0-20 mA") << int(sr0_20mA) << int(sr0_10V) << "RdBtnAI2_010"
                                              << QStringList{"RdBtnAI2_010"};
        QTest::newRow("0-20 mA after 4-20 mA") << int(sr4_20mA) << int(sr0_20mA) << "RdBtnAI2_020"
                                               << QStringList{"RdBtnAI2_020", "RdBtnAI2_420"};
    }
    void channel2Kind()
    {
        QFETCH(int, before);
        QFETCH(int, range);
        QFETCH(QString, checked);
        QFETCH(QStringList, enabled);
        WindowFixture f;
        TFrmMain& w = f.w();

        QVERIFY(connectTwice(f, 80, before, range));

        for (TRadioButton* b : {w.RdBtnAI2_020, w.RdBtnAI2_420, w.RdBtnAI2_010}) {
            QCOMPARE(b->isChecked(), b->objectName() == checked);
            QCOMPARE(b->isEnabled(), enabled.contains(b->objectName()));
        }
        QVERIFY(f.unit().writes().empty());
    }

    // A redraw of a view that already shows the record checks nothing new, so no handler
    // writes, though nothing holds them back.
    void redrawOfAViewShowingTheRecordWritesNothing()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        const std::pair<std::uint8_t, std::uint16_t> memory[] = {
            {4, sr0_10V}, {6, sr0_20mA}, {8, ftMovingAverage}, {80, sr0_10V}, {82, opSqrt}, {44, slZeroDrop}};
        for (auto [address, word] : memory)
            f.unit().setWord(address, word);
        f.connectTo(PortName);
        QVERIFY(f.onConfigPanel());
        QVERIFY(!w.Loading);
        const QStringList before = buttonStates(w);
        f.unit().clearLog();

        w.DrawForm();

        QVERIFY(f.unit().framesReceived().empty());
        QCOMPARE(buttonStates(w), before);
        QCOMPARE(channel2Parts(w), all(false));
        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
    }
};

QTEST_MAIN(TestView)
#include "test_view.moc"
