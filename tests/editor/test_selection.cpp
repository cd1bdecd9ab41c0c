// The twenty selection buttons: what a click or an arrow key writes to the unit, what the
// record and the view make of it, the 3.5 mA rule and a write that gets no answer.
#include "editor_fixture.h"

#include <algorithm>

namespace {
// Channel 2's three buttons all enabled: a redraw always disables at least one of them
// (the kind of the channel allows either the current ranges or 0-10 V), so whether they
// are still all enabled after a click tells whether the handler redrew the view.
void enableAllChannel2Buttons(TFrmMain& w)
{
    for (TRadioButton* b : {w.RdBtnAI2_020, w.RdBtnAI2_420, w.RdBtnAI2_010})
        b->setEnabled(true);
}

bool allChannel2ButtonsEnabled(TFrmMain& w)
{
    return w.RdBtnAI2_020->isEnabled() && w.RdBtnAI2_420->isEnabled() && w.RdBtnAI2_010->isEnabled();
}

// No preset: the default unit (4-20 mA in, 4-20 mA out, add, no filter, no reaction)
// already leaves the button unchecked.
constexpr int NoPreset = -1;
}  // namespace

class TestSelection : public QObject {
    Q_OBJECT
private slots:
    void clickWritesTheChoice_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("presetAddress");  // a unit word that leaves the button unchecked
        QTest::addColumn<int>("presetWord");
        QTest::addColumn<bool>("redraws");

        QTest::newRow("AI1 0-20") << "RdBtnAI1_020" << 4 << 0 << NoPreset << 0 << true;
        QTest::newRow("AI1 4-20") << "RdBtnAI1_420" << 4 << 1 << 4 << 0 << true;
        QTest::newRow("AI1 0-10") << "RdBtnAI1_010" << 4 << 2 << NoPreset << 0 << true;
        QTest::newRow("AI2 0-20") << "RdBtnAI2_020" << 80 << 0 << NoPreset << 0 << false;
        QTest::newRow("AI2 4-20") << "RdBtnAI2_420" << 80 << 1 << 80 << 0 << false;
        // Only a kind the program does not know leaves 0-10 V both enabled and unchecked.
        QTest::newRow("AI2 0-10") << "RdBtnAI2_010" << 80 << 2 << 80 << 5 << false;
        QTest::newRow("AO 0-20") << "RdBtnAO_020" << 6 << 0 << NoPreset << 0 << true;
        QTest::newRow("AO 4-20") << "RdBtnAO_420" << 6 << 1 << 6 << 0 << true;
        QTest::newRow("AO 0-10") << "RdBtnAO_010" << 6 << 2 << NoPreset << 0 << true;
        QTest::newRow("add") << "RdBtnAdd" << 82 << 0 << 82 << 1 << true;
        QTest::newRow("sub") << "RdBtnSub" << 82 << 1 << NoPreset << 0 << true;
        QTest::newRow("avg") << "RdBtnAvg" << 82 << 2 << NoPreset << 0 << true;
        QTest::newRow("sqrt") << "RdBtnSQRT" << 82 << 3 << NoPreset << 0 << true;
        QTest::newRow("filter none") << "RdBtnFilt0" << 8 << 0 << 8 << 2 << false;
        QTest::newRow("moving average") << "RdBtnFilt1" << 8 << 1 << NoPreset << 0 << false;
        QTest::newRow("polynomial") << "RdBtnFilt2" << 8 << 2 << NoPreset << 0 << false;
        QTest::newRow("no reaction") << "RdBtnNoReaction" << 44 << 0 << 44 << 2 << false;
        QTest::newRow("zero drop") << "RdBtnZeroDrop" << 44 << 1 << NoPreset << 0 << false;
        QTest::newRow("max rise") << "RdBtnMaxRise" << 44 << 2 << NoPreset << 0 << false;
        QTest::newRow("3.5 mA with 4-20 mA out") << "RdBtn35mADrop" << 44 << 3 << NoPreset << 0 << false;
    }
    void clickWritesTheChoice()
    {
        QFETCH(QString, button);
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(int, presetAddress);
        QFETCH(int, presetWord);
        QFETCH(bool, redraws);
        const QByteArray name = button.toLatin1();

        EditorFixture f;
        if (presetAddress != NoPreset)
            f.unit().setWord(std::uint8_t(presetAddress), std::uint16_t(presetWord));
        QVERIFY(f.connect());
        TFrmMain& w = f.w();
        QVERIFY(!f.button(name)->isChecked());
        QVERIFY(f.button(name)->isEnabled());
        enableAllChannel2Buttons(w);

        f.click(name);

        QVERIFY(f.button(name)->isChecked());
        // One frame: the write. A redraw finds the rest of the view in place and writes nothing.
        const auto& frames = f.unit().framesReceived();
        QCOMPARE(frames.size(), size_t(1));
        const TLinkFrame sent = frames.back();
        QCOMPARE(sent, f.writeFrame(std::uint8_t(address), value));
        QCOMPARE(sent[0], std::uint8_t(0x34));
        QCOMPARE(sent[1], std::uint8_t(w.LinkAddress));
        QCOMPARE(sent[2], std::uint8_t(address));
        QCOMPARE(sent[3], std::uint8_t(0));
        QCOMPARE(sent[4], std::uint8_t(value));
        QCOMPARE(f.unit().word(std::uint8_t(address)), std::uint16_t(value));
        QCOMPARE(w.DeviceConfig.*ParamAt(std::uint8_t(address)).field, value);
        QCOMPARE(allChannel2ButtonsEnabled(w), !redraws);
        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
        QVERIFY(w.StatusText(2).endsWith(QLatin1String(" ms")));
    }

    // Channel 2 leaves the diagram only through the redraw of the operation handler.
    void squareRootHidesChannel2_data()
    {
        QTest::addColumn<QString>("back");
        QTest::addColumn<int>("value");
        QTest::newRow("add") << "RdBtnAdd" << 0;
        QTest::newRow("sub") << "RdBtnSub" << 1;
        QTest::newRow("avg") << "RdBtnAvg" << 2;
    }
    void squareRootHidesChannel2()
    {
        QFETCH(QString, back);
        QFETCH(int, value);
        EditorFixture f;
        // Neither square root nor the way back is the operation shown at the start.
        f.unit().setWord(82, value == opAvg ? opSub : opAvg);
        QVERIFY(f.connect());
        TFrmMain& w = f.w();
        const QList<QWidget*> channel2 = {w.GrpBxAI2, w.Bevel2, w.Bevel3, w.SpnEdtIN2ZERO, w.SpnEdtIN2END};
        auto channel2Shown = [&] {
            return std::all_of(channel2.begin(), channel2.end(), [&](QWidget* c) { return f.shownOnItsTab(c); });
        };
        auto channel2Hidden = [&] {
            return std::none_of(channel2.begin(), channel2.end(), [&](QWidget* c) { return f.shownOnItsTab(c); });
        };
        QVERIFY(channel2Shown());

        f.click("RdBtnSQRT");
        QVERIFY(channel2Hidden());
        QVERIFY(f.shownOnItsTab(w.GrpBxAI1));

        f.click(back.toLatin1());
        QVERIFY(channel2Shown());
        const UnitWrites expected = {{82, opSqrt}, {82, std::uint16_t(value)}};
        QCOMPARE(f.unit().writes(), expected);
        QVERIFY(f.boxes.empty());
    }

    void keyboardSelectionWrites_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::newRow("AI1 down") << "RdBtnAI1_420" << int(Qt::Key_Down) << "RdBtnAI1_010" << 4 << 2;
        QTest::newRow("AO up") << "RdBtnAO_420" << int(Qt::Key_Up) << "RdBtnAO_020" << 6 << 0;
        QTest::newRow("operation down") << "RdBtnAdd" << int(Qt::Key_Down) << "RdBtnSub" << 82 << 1;
        QTest::newRow("filter down") << "RdBtnFilt0" << int(Qt::Key_Down) << "RdBtnFilt1" << 8 << 1;
        QTest::newRow("reaction down") << "RdBtnNoReaction" << int(Qt::Key_Down) << "RdBtnZeroDrop" << 44 << 1;
    }
    void keyboardSelectionWrites()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        QFETCH(int, address);
        QFETCH(int, value);
        EditorFixture f;
        QVERIFY(f.connect());
        QVERIFY(f.button(from.toLatin1())->isChecked());

        f.arrowFrom(from.toLatin1(), Qt::Key(key));

        QVERIFY(f.button(to.toLatin1())->isChecked());
        QVERIFY(!f.button(from.toLatin1())->isChecked());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.button(to.toLatin1())));
        const UnitWrites expected = {{std::uint8_t(address), std::uint16_t(value)}};
        QCOMPARE(f.unit().writes(), expected);
        QCOMPARE(f.unit().framesReceived().size(), size_t(1));
        QCOMPARE(f.w().DeviceConfig.*ParamAt(std::uint8_t(address)).field, value);
    }

    // The buttons the default unit shows checked.
    void checkedButtonSendsNothing_data()
    {
        QTest::addColumn<QString>("button");
        for (const char* b : {"RdBtnAI1_420", "RdBtnAI2_420", "RdBtnAO_420", "RdBtnAdd", "RdBtnFilt0", "RdBtnNoReaction"})
            QTest::newRow(b) << b;
    }
    void checkedButtonSendsNothing()
    {
        QFETCH(QString, button);
        EditorFixture f;
        QVERIFY(f.connect());
        const TDeviceConfig before = f.w().DeviceConfig;
        QVERIFY(f.button(button.toLatin1())->isChecked());

        f.click(button.toLatin1());

        QVERIFY(f.button(button.toLatin1())->isChecked());
        QVERIFY(f.unit().framesReceived().empty());
        QVERIFY(f.w().DeviceConfig == before);
        QVERIFY(f.boxes.empty());
    }

    // While the view is being filled a click reaches neither the record nor the unit, and
    // does not redraw.
    void clickWhileLoadingSendsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("sqrt") << "RdBtnSQRT";
        QTest::newRow("AI1 0-10") << "RdBtnAI1_010";
        QTest::newRow("polynomial") << "RdBtnFilt2";
        QTest::newRow("3.5 mA with 4-20 mA out") << "RdBtn35mADrop";
    }
    void clickWhileLoadingSendsNothing()
    {
        QFETCH(QString, button);
        EditorFixture f;
        QVERIFY(f.connect());
        TFrmMain& w = f.w();
        const TDeviceConfig before = w.DeviceConfig;
        w.Loading = true;

        f.click(button.toLatin1());

        QVERIFY(f.unit().framesReceived().empty());
        QVERIFY(w.DeviceConfig == before);
        QVERIFY(f.shownOnItsTab(w.GrpBxAI2));
        QVERIFY(f.boxes.empty());
    }

    // The 3.5 mA reaction exists only for the 4-20 mA output: refused, nothing written, the
    // reaction in force shown again, and a later redraw does not write it either.
    void reactionRefusedWithoutCurrentOutput_data()
    {
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("storedButton");  // empty: the stored reaction has no button
        QTest::addColumn<QString>("otherOutput");
        QTest::newRow("0-20 mA, no reaction") << int(sr0_20mA) << int(slNoReaction) << "RdBtnNoReaction" << "RdBtnAO_010";
        QTest::newRow("0-10 V, max rise") << int(sr0_10V) << int(slMaxRise) << "RdBtnMaxRise" << "RdBtnAO_020";
        QTest::newRow("0-20 mA, unknown reaction") << int(sr0_20mA) << 7 << "" << "RdBtnAO_010";
    }
    void reactionRefusedWithoutCurrentOutput()
    {
        QFETCH(int, output);
        QFETCH(int, stored);
        QFETCH(QString, storedButton);
        QFETCH(QString, otherOutput);
        EditorFixture f;
        f.unit().setWord(6, std::uint16_t(output));
        f.unit().setWord(44, std::uint16_t(stored));
        QVERIFY(f.connect());
        TFrmMain& w = f.w();
        auto showsStoredReaction = [&] {
            for (const TChoice& c : ParamAt(44).choices)
                if (f.button(ButtonFor(ParamAt(44), c.value))->isChecked() !=
                    (storedButton == QLatin1String(ButtonFor(ParamAt(44), c.value))))
                    return false;
            return true;
        };
        QVERIFY(showsStoredReaction());

        f.click("RdBtn35mADrop");

        QCOMPARE(f.messages(), QStringList{w.Msg35mAOnly});
        QVERIFY(f.unit().framesReceived().empty());
        QVERIFY(!w.RdBtn35mADrop->isChecked());
        QVERIFY(showsStoredReaction());
        QCOMPARE(w.DeviceConfig.SignalLimit, stored);
        QCOMPARE(f.unit().word(44), std::uint16_t(stored));

        // The output handler redraws: only the output is written.
        f.click(otherOutput.toLatin1());
        const UnitWrites expected = {{6, std::uint16_t(w.DeviceConfig.AORange)}};
        QCOMPARE(f.unit().writes(), expected);
        QVERIFY(w.DeviceConfig.AORange != output);
        QVERIFY(showsStoredReaction());
        QCOMPARE(f.boxes.size(), size_t(1));
        QVERIFY(f.onConfigPanel());
    }

    // A unit that already holds the 3.5 mA reaction with another output: the person is
    // told once while connecting, the screen shows what the unit holds, nothing is written.
    void storedReactionRefusedDuringHandshake()
    {
        EditorFixture f;
        f.unit().setWord(6, sr0_20mA);
        f.unit().setWord(44, sl35mADrop);

        QVERIFY(f.connect(true));

        TFrmMain& w = f.w();
        QCOMPARE(f.messages(), QStringList{w.Msg35mAOnly});
        QVERIFY(f.shownOnItsTab(w.GrpBxSignalLimit));
        QVERIFY(w.RdBtn35mADrop->isChecked());
        QVERIFY(!w.RdBtnNoReaction->isChecked());
        QVERIFY(w.RdBtnAO_020->isChecked());
        QCOMPARE(w.DeviceConfig.SignalLimit, int(sl35mADrop));
        QVERIFY(f.unit().writes().empty());
        QVERIFY(!w.Loading);
    }

    // No answer to the write: the person is told, the connect panel comes back; the record
    // and the screen keep the choice.
    void failedWriteReturnsToConnect_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::newRow("redrawing handler") << "RdBtnAI1_010" << 4 << 2;
        QTest::newRow("plain handler") << "RdBtnFilt2" << 8 << 2;
    }
    void failedWriteReturnsToConnect()
    {
        QFETCH(QString, button);
        QFETCH(int, address);
        QFETCH(int, value);
        EditorFixture f;
        QVERIFY(f.connect());
        TFrmMain& w = f.w();
        const TLinkFrame expectedFrame = f.writeFrame(std::uint8_t(address), value);
        f.unit().faults.silent = true;

        f.click(button.toLatin1());

        QCOMPARE(f.messages(), QStringList{w.MsgLinkLost});
        QVERIFY(f.onConnectPanel());
        QCOMPARE(w.StatusText(0), w.MsgSelectPort);
        QCOMPARE(w.DeviceConfig.*ParamAt(std::uint8_t(address)).field, value);
        QVERIFY(f.button(button.toLatin1())->isChecked());
        QCOMPARE(f.unit().framesReceived().size(), size_t(1));
        QCOMPARE(f.unit().framesReceived().back(), expectedFrame);
    }
};

QTEST_MAIN(TestSelection)
#include "test_selection.moc"
