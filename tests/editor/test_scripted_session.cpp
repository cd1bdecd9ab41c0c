// A person's session on the configuration panel, mouse and keyboard: at the end the unit
// holds exactly what the person chose, written in the order it was chosen.
#include "editor_fixture.h"

#include <QLocale>

#include <map>
#include <optional>

namespace {
enum class Gesture {
    Click,  // mouse on a selection button
    Arrow,  // arrow key on a selection button that has the focus
    Type,   // select the field's text and type over it
    Key,    // one key in a value field (Enter, Tab, arrows)
};

struct Step {
    Gesture gesture;
    const char* target;
    QString text;         // Type: what is typed
    Qt::Key key;          // Arrow, Key
    int address;          // the write this step chooses; -1: nothing reaches the unit
    int value;
};

constexpr int None = -1;

Step click(const char* button, int address, int value) { return {Gesture::Click, button, {}, Qt::Key_unknown, address, value}; }
Step arrow(const char* button, Qt::Key key, int address, int value) { return {Gesture::Arrow, button, {}, key, address, value}; }
Step type(const char* field, const char* text) { return {Gesture::Type, field, QString::fromUtf8(text), Qt::Key_unknown, None, 0}; }
Step press(const char* field, Qt::Key key, int address = None, int value = 0) { return {Gesture::Key, field, {}, key, address, value}; }
}  // namespace

class TestScriptedSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Czech)); }

    void unitHoldsWhatWasChosen()
    {
        const Step script[] = {
            click("RdBtnAI1_020", 4, sr0_20mA),
            type("SpnEdtIN1ZERO", "-500"), press("SpnEdtIN1ZERO", Qt::Key_Return, 94, -500),
            type("SpnEdtIN1END", "20000"), press("SpnEdtIN1END", Qt::Key_Enter, 96, 20000),
            click("RdBtnSQRT", 82, opSqrt),
            arrow("RdBtnSQRT", Qt::Key_Up, 82, opAvg),
            click("RdBtnAI2_020", 80, sr0_20mA),
            type("SpnEdtIN2END", "40000"), press("SpnEdtIN2END", Qt::Key_Return, 100, 29999),
            // Not a whole number: stays pending until a number is typed over it.
            type("SpnEdtIN2ZERO", "1,5"), press("SpnEdtIN2ZERO", Qt::Key_Return),
            type("SpnEdtIN2ZERO", "-15"), press("SpnEdtIN2ZERO", Qt::Key_Return, 98, -15),
            // Leaving the field limits the number on the screen only.
            type("SpnEdtOUTEND", "-40000"), press("SpnEdtOUTEND", Qt::Key_Tab),
            click("RdBtnAO_010", 6, sr0_10V),
            click("RdBtn35mADrop", None, 0),  // refused: the output is not 4-20 mA
            arrow("RdBtnFilt0", Qt::Key_Down, 8, ftMovingAverage),
            click("RdBtnAO_420", 6, sr4_20mA),
            click("RdBtn35mADrop", 44, sl35mADrop),
            type("SpnEdtOUTZERO", "250"), press("SpnEdtOUTZERO", Qt::Key_Up), press("SpnEdtOUTZERO", Qt::Key_Up),
            press("SpnEdtOUTZERO", Qt::Key_Return, 102, 252),
            click("RdBtnAI1_020", None, 0),  // already chosen
            click("RdBtnFilt2", 8, ftPolynomial),
            arrow("RdBtn35mADrop", Qt::Key_Up, 44, slMaxRise),
        };

        EditorFixture f;
        std::map<std::uint8_t, std::uint16_t> chosen;  // the unit's words as the person left them
        for (const TParam& p : ParamMap())
            chosen[p.address] = f.unit().word(p.address);
        UnitWrites chosenInOrder;
        QVERIFY(f.connect());
        TFrmMain& w = f.w();

        int n = 0;
        for (const Step& s : script) {
            ++n;
            switch (s.gesture) {
            case Gesture::Click: f.click(s.target); break;
            case Gesture::Arrow: f.arrowFrom(s.target, s.key); break;
            case Gesture::Type: f.type(s.target, s.text); break;
            case Gesture::Key: QTest::keyClick(f.field(s.target), s.key); break;
            }
            if (s.address != None) {
                chosen[std::uint8_t(s.address)] = std::uint16_t(s.value);
                chosenInOrder.emplace_back(std::uint8_t(s.address), std::uint16_t(s.value));
            }
            if (f.unit().writes() != chosenInOrder)
                QFAIL(qPrintable(QStringLiteral("step %1 (%2): %3 writes, %4 chosen")
                                     .arg(n).arg(QLatin1String(s.target))
                                     .arg(f.unit().writes().size()).arg(chosenInOrder.size())));
            QVERIFY2(f.onConfigPanel(), qPrintable(QStringLiteral("step %1").arg(n)));
        }

        for (const auto& [address, word] : chosen)
            QVERIFY2(f.unit().word(address) == word, qPrintable(QStringLiteral("address %1: %2, chosen %3")
                                                                    .arg(address).arg(f.unit().word(address)).arg(word)));
        QCOMPARE(f.unit().writes(), chosenInOrder);
        QCOMPARE(f.unit().word(104), std::uint16_t(10000));  // OUTEND was only left, never entered
        QCOMPARE(f.messages(), QStringList{w.Msg35mAOnly});

        // The screen agrees with the choices.
        for (const char* b : {"RdBtnAI1_020", "RdBtnAI2_020", "RdBtnAO_420", "RdBtnAvg", "RdBtnFilt2", "RdBtnMaxRise"})
            QVERIFY2(f.button(b)->isChecked(), b);
        QVERIFY(f.shownOnItsTab(w.GrpBxAI2));
        QCOMPARE(f.text("SpnEdtOUTEND"), QStringLiteral("-29999"));
        QVERIFY(f.markShown("LblOUTENDCH"));
        for (const char* mark : {"LblIN1ZEROCH", "LblIN1ENDCH", "LblIN2ZEROCH", "LblIN2ENDCH", "LblOUTZEROCH"})
            QVERIFY2(!f.markShown(mark), mark);
        QCOMPARE(f.text("SpnEdtIN2END"), QStringLiteral("29999"));
        QCOMPARE(f.text("SpnEdtOUTZERO"), QStringLiteral("252"));
    }
};

QTEST_MAIN(TestScriptedSession)
#include "test_scripted_session.moc"
