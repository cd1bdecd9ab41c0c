#include "widgets/beep.h"
#include "widgets/spin_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

enum Step { UpKey, DownKey, UpButton, DownButton, PageUpKey, PageDownKey };

using Calls = QList<QPair<int, int>>; // (character, Tag) per OnKeyPress call

} // namespace

class TestSpinEdit : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    TSpinEdit* edit = nullptr;
    QLineEdit* other = nullptr;
    Calls calls;

    // Replaces the whole text by keystrokes, as a user would.
    void type(const QString& s) {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, s);
    }
    // Replaces the whole text by pasting: for texts the keyboard cannot type.
    void paste(const QString& s) {
        QGuiApplication::clipboard()->setText(s);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    // Logs every OnKeyPress from here on.
    void watchKeys() {
        calls.clear();
        edit->OnKeyPress = [this](QChar& key) { calls.append({key.unicode(), edit->Tag}); };
    }

private slots:
    void initTestCase() {
        // The decimal separator is taken from the default locale: ',' here.
        QLocale::setDefault(QLocale(QLocale::Czech));
    }

    void init() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        edit = new TSpinEdit(window.get());
        other = new QLineEdit(window.get());
        layout->addWidget(edit);
        layout->addWidget(other);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
        QVERIFY(edit->hasFocus());
    }

    void cleanup() { window.reset(); }

    void startsAtZero() {
        QCOMPARE(edit->text(), "0");
        QCOMPARE(edit->Value(), 0);
        QCOMPARE(edit->Tag, 0);
    }

    void characters_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("offered"); // the character OnKeyPress sees; -1 for a rejected one
        QTest::addColumn<QString>("after");
        const Qt::KeyboardModifiers none;
        QTest::newRow("digit") << int(Qt::Key_7) << none << int('7') << "127";
        QTest::newRow("plus") << int(Qt::Key_Plus) << none << int('+') << "12+";
        QTest::newRow("minus") << int(Qt::Key_Minus) << none << int('-') << "12-";
        QTest::newRow("locale separator") << int(Qt::Key_Comma) << none << int(',') << "12,";
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << none << 8 << "1";
        QTest::newRow("escape") << int(Qt::Key_Escape) << none << 27 << "12";
        QTest::newRow("ctrl+c") << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier) << 3 << "12";
        QTest::newRow("ctrl+v") << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier) << 22 << "1234";
        QTest::newRow("letter") << int(Qt::Key_A) << none << -1 << "12";
        QTest::newRow("point, not the separator") << int(Qt::Key_Period) << none << -1 << "12";
        QTest::newRow("space") << int(Qt::Key_Space) << none << -1 << "12";
    }
    void characters() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, offered);
        QFETCH(QString, after);
        QGuiApplication::clipboard()->setText("34");
        edit->SetValue(12);
        watchKeys();
        const int beeps = SystemBeepCount();

        QTest::keyClick(edit, Qt::Key(key), modifiers);
        QCOMPARE(edit->text(), after);
        QCOMPARE(SystemBeepCount() - beeps, offered < 0 ? 1 : 0);
        QCOMPARE(calls, offered < 0 ? Calls() : (Calls{{offered, 0}}));
    }

    void editingKeysAreNoCharacters() {
        edit->SetValue(12);
        watchKeys();
        const int beeps = SystemBeepCount();
        QTest::keyClick(edit, Qt::Key_Home);
        // Some platforms give Delete the text "\x7f"; it still only edits.
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Delete, QStringLiteral("\x7f"), Qt::NoModifier);
        QCOMPARE(edit->text(), "2");
        QCOMPARE(calls, Calls{});
        QCOMPARE(SystemBeepCount(), beeps);
    }

    void characterChangedByHandler() {
        edit->SetValue(12);
        // The handler may drop a character or type another in its place.
        edit->OnKeyPress = [](QChar& key) { key = key == u'5' ? QChar() : QChar(u'9'); };
        QTest::keyClick(edit, Qt::Key_5);
        QTest::keyClick(edit, Qt::Key_1);
        QCOMPARE(edit->text(), "129");
    }

    void enter_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("keypad enter") << int(Qt::Key_Enter);
    }
    void enter() {
        QFETCH(int, key);
        edit->SetValue(12);
        watchKeys();
        QSignalSpy finished(edit, &QAbstractSpinBox::editingFinished);
        const int beeps = SystemBeepCount();

        QTest::keyClick(edit, Qt::Key(key));
        QCOMPARE(calls, (Calls{{13, 0}, {0, 1}}));
        QCOMPARE(SystemBeepCount() - beeps, 1);
        QCOMPARE(edit->Tag, 1); // reset by the handler, not here
        // Enter never reaches the editor: no text, no selection, no editingFinished.
        QCOMPARE(edit->text(), "12");
        QVERIFY(!edit->findChild<QLineEdit*>()->hasSelectedText());
        QCOMPARE(finished.count(), 0);
    }

    void handlerMayDeleteTheField() {
        edit->OnKeyPress = [this](QChar&) { delete edit; };
        QPointer<TSpinEdit> watched(edit);
        QTest::keyPress(edit, Qt::Key_Return); // no release: there is no one left to get it
        QVERIFY(watched.isNull());
    }

    void reading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<std::optional<int>>("whole");
        const std::optional<int> none;
        QTest::newRow("empty") << "" << -29999 << none;
        QTest::newRow("minus") << "-" << -29999 << none;
        QTest::newRow("plus") << "+" << -29999 << none;
        QTest::newRow("leading blank") << " 12" << 12 << std::optional(12);
        QTest::newRow("trailing blank") << "12 " << -29999 << none;
        QTest::newRow("decimal") << "1,5" << -29999 << none;
        QTest::newRow("above max") << "40000" << 40000 << std::optional(29999);
        QTest::newRow("below min") << "-40000" << -40000 << std::optional(-29999);
        QTest::newRow("eleven digits") << "99999999999" << -29999 << std::optional(29999);
        QTest::newRow("eleven digits, negative") << "-99999999999" << -29999 << std::optional(-29999);
        QTest::newRow("beyond 32 bits") << "2147483648" << -29999 << std::optional(29999);
        QTest::newRow("32-bit min") << "-2147483648" << int(-2147483648LL) << std::optional(-29999);
        QTest::newRow("leading zeros") << "-0012" << -12 << std::optional(-12);
        QTest::newRow("two signs") << "+-1" << -29999 << none;
    }
    void reading() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(std::optional<int>, whole);
        paste(text);
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->Value(), value);
        QCOMPARE(edit->WholeNumber(), whole);
    }

    void setValue_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("changes");
        QTest::newRow("within") << "0" << 5 << "5" << 1;
        QTest::newRow("same text") << "0" << 0 << "0" << 0;
        QTest::newRow("above max") << "0" << 40000 << "29999" << 1;
        QTest::newRow("below min") << "0" << -40000 << "-29999" << 1;
        QTest::newRow("limited to the text shown") << "29999" << 30000 << "29999" << 0;
        QTest::newRow("same number, other text") << "-0012" << -12 << "-12" << 1;
        QTest::newRow("over a lone sign") << "-" << 7 << "7" << 1;
    }
    void setValue() {
        QFETCH(QString, before);
        QFETCH(int, value);
        QFETCH(QString, after);
        QFETCH(int, changes);
        type(before);
        QSignalSpy change(edit, &TSpinEdit::Change);
        edit->SetValue(value);
        QCOMPARE(edit->text(), after);
        QCOMPARE(change.count(), changes);
    }

    void typingSignalsChange() {
        QSignalSpy change(edit, &TSpinEdit::Change);
        QTest::keyClick(edit, Qt::Key_5);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(change.count(), 2);
    }

    void stepping_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("increment");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("after");
        QTest::newRow("up") << "5" << 1 << int(UpKey) << "6";
        QTest::newRow("down") << "5" << 1 << int(DownKey) << "4";
        QTest::newRow("up at max") << "29999" << 1 << int(UpKey) << "29999";
        QTest::newRow("down at min") << "-29999" << 1 << int(DownKey) << "-29999";
        QTest::newRow("up by increment, limited") << "29950" << 100 << int(UpKey) << "29999";
        QTest::newRow("up on a lone sign") << "-" << 1 << int(UpKey) << "-29998";
        QTest::newRow("down on a lone sign") << "-" << 1 << int(DownKey) << "-29999";
        QTest::newRow("up on a decimal") << "1,5" << 1 << int(UpKey) << "-29998";
        QTest::newRow("up button") << "5" << 1 << int(UpButton) << "6";
        QTest::newRow("down button") << "5" << 1 << int(DownButton) << "4";
        QTest::newRow("up button at max") << "29999" << 1 << int(UpButton) << "29999";
        QTest::newRow("up button on a lone sign") << "-" << 1 << int(UpButton) << "-29998";
        QTest::newRow("page up") << "5" << 1 << int(PageUpKey) << "5";
        QTest::newRow("page down") << "5" << 1 << int(PageDownKey) << "5";
    }
    void stepping() {
        QFETCH(QString, before);
        QFETCH(int, increment);
        QFETCH(int, step);
        QFETCH(QString, after);
        type(before);
        edit->Increment = increment;
        watchKeys();
        QSignalSpy change(edit, &TSpinEdit::Change);

        switch (Step(step)) {
        case UpKey: QTest::keyClick(edit, Qt::Key_Up); break;
        case DownKey: QTest::keyClick(edit, Qt::Key_Down); break;
        case PageUpKey: QTest::keyClick(edit, Qt::Key_PageUp); break;
        case PageDownKey: QTest::keyClick(edit, Qt::Key_PageDown); break;
        case UpButton:
        case DownButton: {
            QStyleOptionSpinBox opt;
            opt.initFrom(edit);
            opt.subControls = QStyle::SC_All;
            opt.buttonSymbols = edit->buttonSymbols();
            opt.frame = edit->hasFrame();
            const auto control = step == UpButton ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
            const QRect button = edit->style()->subControlRect(QStyle::CC_SpinBox, &opt, control, edit);
            QVERIFY(!button.isEmpty());
            QTest::mouseClick(edit, Qt::LeftButton, {}, button.center());
            break;
        }
        }
        QCOMPARE(edit->text(), after);
        QCOMPARE(change.count(), after == before ? 0 : 1);
        QCOMPARE(calls, Calls{});
    }

    void keepsTextUntilFocusLeaves_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("afterFocusOut");
        QTest::newRow("above max") << "40000" << "29999";
        QTest::newRow("below min") << "-40000" << "-29999";
        QTest::newRow("eleven digits") << "99999999999" << "29999";
        QTest::newRow("lone minus") << "-" << "-";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("decimal") << "1,5" << "1,5";
        QTest::newRow("leading zeros") << "-0012" << "-0012";
    }
    void keepsTextUntilFocusLeaves() {
        QFETCH(QString, typed);
        QFETCH(QString, afterFocusOut);
        type(typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(edit->text(), typed);

        QSignalSpy change(edit, &TSpinEdit::Change);
        other->setFocus();
        QVERIFY(!edit->hasFocus());
        QCOMPARE(edit->text(), afterFocusOut);
        QCOMPARE(change.count(), afterFocusOut == typed ? 0 : 1);
    }
};

QTEST_MAIN(TestSpinEdit)
#include "test_spin_edit.moc"
