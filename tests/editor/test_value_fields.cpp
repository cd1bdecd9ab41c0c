// The six value fields: typing marks a change, Enter writes a whole number (limited to
// -29999..29999), anything else is left pending; arrows and leaving the field never write.
#include "editor_fixture.h"

#include "widgets/beep.h"

#include <QLocale>

#include <algorithm>

// Drives the value fields against an in-process unit and compares three things after a gesture:
// the text in the field, the change mark beside it, and the frames the unit received. Each test
// builds its own EditorFixture and connects before touching a field, so no test depends on what
// another wrote. The slots ending in _data fill a table, and the slot of the same name runs once
// per row. Most expectations come in pairs, the state before the key and the state after it, so a
// mark or frame caused by typing is not mistaken for one caused by the key.
class TestValueFields : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, so the locale is in place before any window is
    // built. The "1,5" rows depend on it: they expect the comma to stay in the field.
    void initTestCase()
    {
        // The comma is the decimal separator, as on a Czech system: the fields take it.
        QLocale::setDefault(QLocale(QLocale::Czech));
    }

    void enterWritesWholeNumber_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("written");
        QTest::newRow("lowest") << "SpnEdtIN1ZERO" << 94 << "-29999" << -29999;
        QTest::newRow("above the top") << "SpnEdtIN1END" << 96 << "40000" << 29999;
        QTest::newRow("below the bottom") << "SpnEdtIN2ZERO" << 98 << "-40000" << -29999;
        // Too large for a 32-bit int (at most 2147483647), yet it must still end at the upper
        // bound instead of wrapping or being refused.
        QTest::newRow("eleven digits") << "SpnEdtIN2END" << 100 << "12345678901" << 29999;
        // The sign is accepted but not kept: after Enter the field reads "15".
        QTest::newRow("plus sign") << "SpnEdtOUTZERO" << 102 << "+15" << 15;
        QTest::newRow("in range") << "SpnEdtOUTEND" << 104 << "1234" << 1234;
    }
    void enterWritesWholeNumber()
    {
        QFETCH(QString, field);
        QFETCH(int, address);
        QFETCH(QString, typed);
        QFETCH(int, written);
        const QByteArray name = field.toLatin1();
        const QByteArray mark = "Lbl" + name.mid(6) + "CH";  // SpnEdtIN1ZERO -> LblIN1ZEROCH
        EditorFixture f;
        QVERIFY(f.connect());
        TFrmMain& w = f.w();
        // A copy, not a reference; otherwise the comparison at the end would compare the record
        // with itself.
        const TDeviceConfig loaded = w.DeviceConfig;
        QVERIFY(!f.markShown(mark));

        f.type(name, typed);
        QVERIFY(f.markShown(mark));
        // The count starts at zero because connect() leaves no handshake frames in the log; the
        // tests below rely on that too.
        QVERIFY(f.unit().framesReceived().empty());

        // The counter keeps running, so only the difference means anything. It is read after
        // typing, so that only the beep of Enter is counted.
        const int beeps = SystemBeepCount();
        f.enter(name);

        QCOMPARE(SystemBeepCount(), beeps + 1);
        QCOMPARE(f.unit().framesReceived().size(), size_t(1));
        QCOMPARE(f.unit().framesReceived().back(), f.writeFrame(std::uint8_t(address), written));
        // The unit stores 16-bit words, so a negative number is compared in two's complement:
        // -29999 becomes 65536 - 29999 = 35537.
        QCOMPARE(f.unit().word(std::uint8_t(address)), std::uint16_t(written));
        // The field is rewritten with the number that was sent, so a typed "40000" now reads
        // "29999".
        QCOMPARE(f.text(name), QString::number(written));
        QVERIFY(!f.markShown(mark));
        // The record keeps what was loaded.
        QVERIFY(w.DeviceConfig == loaded);
        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
    }

    // The bytes on the wire for the lowest value: 34 LA 5E 8A D1 and the check bytes.
    void lowestValueOnTheWire()
    {
        EditorFixture f;
        QVERIFY(f.connect());
        f.type("SpnEdtIN1ZERO", QStringLiteral("-29999"));
        f.enter("SpnEdtIN1ZERO");
        QCOMPARE(f.unit().framesReceived().size(), size_t(1));
        const TLinkFrame sent = f.unit().framesReceived().back();
        // 0x5E is 94, the address of this field, and the value follows high byte first: 35537 is
        // 0x8AD1.
        const std::uint8_t head[] = {0x34, std::uint8_t(f.w().LinkAddress), 0x5E, 0x8A, 0xD1};
        // Compares only the five leading bytes; the check bytes after them are verified separately
        // below.
        QVERIFY(std::equal(std::begin(head), std::end(head), sent.bytes.begin()));
        QVERIFY(sent.checkBytesValid());
    }

    void enterOnNonNumberWritesNothing_data()
    {
        QTest::addColumn<QString>("typed");
        // Clearing the loaded field counts as a change as well, so this row expects the mark like
        // the others.
        QTest::newRow("empty") << "";
        QTest::newRow("minus") << "-";
        QTest::newRow("plus") << "+";
        QTest::newRow("decimal") << "1,5";
    }
    void enterOnNonNumberWritesNothing()
    {
        QFETCH(QString, typed);
        EditorFixture f;
        QVERIFY(f.connect());
        f.type("SpnEdtIN1ZERO", typed);
        QCOMPARE(f.text("SpnEdtIN1ZERO"), typed);
        QVERIFY(f.markShown("LblIN1ZEROCH"));

        f.enter("SpnEdtIN1ZERO");

        QVERIFY(f.unit().framesReceived().empty());
        QVERIFY(f.markShown("LblIN1ZEROCH"));
        QCOMPARE(f.text("SpnEdtIN1ZERO"), typed);
        QCOMPARE(f.field("SpnEdtIN1ZERO")->Tag, 0);
        QVERIFY(f.boxes.empty());

        // Still pending: a whole number typed over it is written.
        f.type("SpnEdtIN1ZERO", QStringLiteral("7"));
        f.enter("SpnEdtIN1ZERO");
        // The log was not cleared in between, so a single entry also proves that the first Enter
        // wrote nothing.
        const UnitWrites expected = {{94, 7}};
        QCOMPARE(f.unit().writes(), expected);
        QVERIFY(!f.markShown("LblIN1ZEROCH"));
    }

    // Arrows step by one within the bounds and never write.
    void arrowsStepWithoutWriting_data()
    {
        QTest::addColumn<QString>("committed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("marked");
        // At a bound the step has nowhere to go: the text stays the same, and so no mark may
        // appear.
        QTest::newRow("up at the top") << "29999" << int(Qt::Key_Up) << "29999" << false;
        QTest::newRow("down at the bottom") << "-29999" << int(Qt::Key_Down) << "-29999" << false;
        QTest::newRow("up") << "5" << int(Qt::Key_Up) << "6" << true;
        QTest::newRow("down") << "5" << int(Qt::Key_Down) << "4" << true;
    }
    void arrowsStepWithoutWriting()
    {
        QFETCH(QString, committed);
        QFETCH(int, key);
        QFETCH(QString, shown);
        QFETCH(bool, marked);
        EditorFixture f;
        QVERIFY(f.connect());
        f.type("SpnEdtOUTEND", committed);
        f.enter("SpnEdtOUTEND");
        QVERIFY(!f.markShown("LblOUTENDCH"));
        // Committing the start value sent a frame of its own; without this the check for no frames
        // below would fail.
        f.unit().clearLog();

        QTest::keyClick(f.field("SpnEdtOUTEND"), Qt::Key(key));

        QCOMPARE(f.text("SpnEdtOUTEND"), shown);
        QCOMPARE(f.markShown("LblOUTENDCH"), marked);
        QVERIFY(f.unit().framesReceived().empty());
    }

    // Leaving the field pulls a number beyond the bounds back, shown as a pending change.
    void focusOutLimitsWithoutWriting_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("above the top") << "40000" << "29999";
        QTest::newRow("below the bottom") << "-40000" << "-29999";
        QTest::newRow("in range") << "123" << "123";
        QTest::newRow("not a number") << "1,5" << "1,5";
    }
    void focusOutLimitsWithoutWriting()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        EditorFixture f;
        QVERIFY(f.connect());
        f.type("SpnEdtIN1ZERO", typed);

        QTest::keyClick(f.field("SpnEdtIN1ZERO"), Qt::Key_Tab);

        // Both focus checks are needed: they prove that Tab really left the field, so the limiting
        // was put to the test.
        QVERIFY(!f.field("SpnEdtIN1ZERO")->hasFocus());
        QVERIFY(f.field("SpnEdtIN1END")->hasFocus());
        QCOMPARE(f.text("SpnEdtIN1ZERO"), shown);
        QVERIFY(f.markShown("LblIN1ZEROCH"));
        QVERIFY(f.unit().framesReceived().empty());
        // The record still holds the loaded 0, even when the field now shows 29999.
        QCOMPARE(f.w().DeviceConfig.IN1ZERO, 0);
    }

    void rejectedLetterBeeps_data()
    {
        QTest::addColumn<QString>("typed");  // empty: the field as loaded
        QTest::addColumn<int>("letter");
        QTest::newRow("loaded field") << "" << int(Qt::Key_A);
        QTest::newRow("pending change") << "12" << int(Qt::Key_X);
    }
    void rejectedLetterBeeps()
    {
        QFETCH(QString, typed);
        QFETCH(int, letter);
        EditorFixture f;
        QVERIFY(f.connect());
        TSpinEdit* field = f.field("SpnEdtIN2END");
        f.showTabOf(field);
        field->setFocus();
        // Typing an empty text would clear the field and set the mark, which is not the loaded
        // state this row needs.
        if (!typed.isEmpty())
            f.type("SpnEdtIN2END", typed);
        const QString before = f.text("SpnEdtIN2END");
        // Remembered rather than fixed, because the rows differ: unmarked as loaded, marked after
        // typing "12".
        const bool marked = f.markShown("LblIN2ENDCH");
        const int beeps = SystemBeepCount();

        QTest::keyClick(field, Qt::Key(letter));

        QCOMPARE(SystemBeepCount(), beeps + 1);
        QCOMPARE(f.text("SpnEdtIN2END"), before);
        QCOMPARE(f.markShown("LblIN2ENDCH"), marked);
        QVERIFY(f.unit().framesReceived().empty());
    }

    // A key that reaches the field without changing its text leaves a pending change
    // marked, and a written value unmarked.
    void keysThatChangeNothingKeepTheMark_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("copy") << int(Qt::Key_C) << int(Qt::ControlModifier);
    }
    void keysThatChangeNothingKeepTheMark()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        EditorFixture f;
        QVERIFY(f.connect());
        TSpinEdit* field = f.field("SpnEdtOUTZERO");
        f.showTabOf(field);
        field->setFocus();
        f.type("SpnEdtOUTZERO", QStringLiteral("77"));
        QVERIFY(f.markShown("LblOUTZEROCH"));
        // First pass, with 77 typed but not written: the key must not drop the mark.
        QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(f.markShown("LblOUTZEROCH"));
        QCOMPARE(f.text("SpnEdtOUTZERO"), QStringLiteral("77"));
        f.enter("SpnEdtOUTZERO");
        QVERIFY(!f.markShown("LblOUTZEROCH"));
        // Second pass, after Enter has written 77: the same key must not bring the mark back.
        QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!f.markShown("LblOUTZEROCH"));
        QCOMPARE(f.unit().word(102), 77);
    }

    // No answer to the write: the person is told and the connect panel comes back.
    void failedWriteReturnsToConnect()
    {
        EditorFixture f;
        QVERIFY(f.connect());
        TFrmMain& w = f.w();
        f.type("SpnEdtOUTZERO", QStringLiteral("123"));
        // Set only after connecting, since a silent unit would already fail the handshake.
        f.unit().faults.silent = true;

        f.enter("SpnEdtOUTZERO");

        QCOMPARE(f.messages(), QStringList{w.MsgLinkLost});
        QVERIFY(f.onConnectPanel());
        // The mark goes away although the write failed, because the window has left the
        // configuration panel.
        QVERIFY(!f.markShown("LblOUTZEROCH"));
        // Exactly one frame: the write is not repeated when no answer comes.
        QCOMPARE(f.unit().framesReceived().size(), size_t(1));
        QCOMPARE(f.unit().framesReceived().back(), f.writeFrame(102, 123));
        QCOMPARE(w.DeviceConfig.OUTZERO, 0);
    }
};

QTEST_MAIN(TestValueFields)
#include "test_value_fields.moc"
