// The window at start, its two languages, the menu commands and the error boxes.
#include "../support/window_fixture.h"
#include "widgets/application.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QRegularExpression>
#include <QTimer>

#include <stdexcept>

namespace {
// The visible text of a named control, whatever its kind.
QString textOf(TFrmMain& w, const QString& name)
{
    // Three names stand for texts that no findChild lookup gives: the window's title and the two
    // tab captions, which the tab widget holds by index.
    if (name == QLatin1String("caption"))
        return w.windowTitle();
    // PgControl is null until the configuration panel is built, so a caller that walks LangTable
    // must have the panel built first, through EnsureConfigPanel or by connecting.
    if (name == QLatin1String("TbSignals"))
        return w.PgControl->tabText(0);
    if (name == QLatin1String("TbOptions"))
        return w.PgControl->tabText(1);
    // An unknown name gives null here. Each qobject_cast below then gives null too, so the lookup
    // falls through to the placeholder instead of crashing. None of the five classes derives from
    // another, so the order of the casts does not matter.
    QObject* o = w.findChild<QObject*>(name);
    if (auto* g = qobject_cast<QGroupBox*>(o))
        return g->title();
    if (auto* m = qobject_cast<QMenu*>(o))
        return m->title();
    if (auto* a = qobject_cast<QAction*>(o))
        return a->text();
    if (auto* b = qobject_cast<QAbstractButton*>(o))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(o))
        return l->text();
    // The placeholder carries the name and matches no row of the table, so a renamed or missing
    // control fails its comparison with a message that says which one it was.
    return QStringLiteral("<no control %1>").arg(name);
}

// One text in both languages. The strings are UTF-8 and must go through QString::fromUtf8 before
// they are compared. The name is looked up by textOf for LangTable and by windowMessage for
// MessageTable.
struct LangRow {
    const char* name;
    const char* czech;
    const char* english;
};

// The caption must stay the first row: several tests take LangTable[0] as the window title. The
// spaces around the group box titles are part of the expected text.
const LangRow LangTable[] = {
    {"caption", "Nastavovací program pro matematický člen RD14 - KALDUR®",
     "Configuration program for RD14 mathematical unit - KALDUR®"},
    {"GrpBxFilter", " Typ filtru ", " Filter type "},
    {"LblProgVersion", "Nastavovací program BH35_Q pro RD14 ver. 1.0.0.0",
     "Configuration program BH35_Q for RD14 ver. 1.0.0.0"},
    {"MCommEnd", "Ukončit spojení", "Close connection"},
    {"MenuComm", "Komunikace", "Communication"},
    {"MenuFile", "Soubor", "File"},
    {"MenuHelp", "Nápověda", "Help"},
    {"MFileClose", "Konec", "Close"},
    {"RdBtnFilt0", "Bez filtru ( jednotkový skok cca. 180ms )", "Without filter ( Output response cca. 180ms )"},
    {"RdBtnFilt1", "Klouzavý průměr ( jednotkový skok cca. 600ms )", "Moving average ( Output response cca. 600ms )"},
    {"RdBtnFilt2", "Polynomický filtr ( jednotkový skok cca. 400ms )", "Polynomial filter ( Output response cca. 400ms )"},
    {"SpdBtnConnect", "Navázat spojení", "Establish conn."},
    {"TbOptions", "Rozšířené nastavení", "Advanced settings"},
    {"TbSignals", "Nastavení signálů", "Signal Configuration"},
    {"GrpBxSignalLimit", " Chybové hlášení 4mA - 20mA (x<3,8mA nebo x>20,2mA) ",
     " Incorrect input 4mA - 20mA (x<3,8 mA or x>20,2 mA) "},
    {"RdBtnNoReaction", "Bez reakce", "Without reaction"},
    {"RdBtnZeroDrop", "Výstup nastaven na 0 mA nebo 0 V", "Output set to 0 mA or 0 V"},
    {"RdBtnMaxRise", "Výstup nastaven na 21 mA nebo 10,4 V", "Output over 21 mA or 10,4 V"},
    {"RdBtn35mADrop", "Výstup nastaven na 3,5 mA", "Output set to 3,5 mA"},
    {"LblIN1ZERO", "Počátek", "Zero"}, {"LblIN1END", "Konec", "End"},
    {"LblIN2ZERO", "Počátek", "Zero"}, {"LblIN2END", "Konec", "End"},
    {"LblOUTZERO", "Počátek", "Zero"}, {"LblOUTEND", "Konec", "End"},
    {"RdBtnAdd", "Součet", "Add"}, {"RdBtnSub", "Rozdíl", "Subtract"}, {"RdBtnAvg", "Průměr", "Average"},
    {"GrpBxOper1", " Operace ", " Operation "}, {"RdBtnSQRT", "Odmocnina", "Square root"},
    {"GrpBxAI1", " Kanál 1 ", " Channel 1 "}, {"GrpBxAI2", " Kanál 2 ", " Channel 2 "},
    {"GrpBxAO", " Výstup ", " Output "},
    {"LblComPort", "Vyberte port:", "Choose port :"},
    // Fixed texts, the same in both languages.
    {"RdBtnAI1_020", "0 - 20 mA DC", "0 - 20 mA DC"}, {"RdBtnAO_420", "4 - 20 mA DC", "4 - 20 mA DC"},
    {"RdBtnAI2_010", "0 - 10 V DC", "0 - 10 V DC"}, {"LblOUTENDCH", "*", "*"},
    {"MenuLang", "Jazyk / Language", "Jazyk / Language"}, {"MLangCZ", "Česky", "Česky"},
    {"MLangEN", "English", "English"},
};

// Rows 0 and 4 are also used by index, as MsgLinkLost and MsgSelectPort, so a new row belongs at
// the end. These texts sit in members of the window and not in controls, which is why they have a
// table of their own.
const LangRow MessageTable[] = {
    {"MsgLinkLost", "Spojení s matematickým členem bylo přerušeno a nebo není matematický člen připojen.",
     "Connection with RD14 math. unit was terminated or no converter is connected."},
    {"MsgInvalidPort", "Vybrali jste neplatný COM port.", "Invalid COM Port selected."},
    {"MsgCableLost", "Komunikační kabel byl odpojen nebo došlo k výpadku napájení převodníku.",
     "Communication cable was disconected or power-cut appeared."},
    {"MsgNoConverter", "Na lince není připojen převodník ZEK41.", "ZEK41 converter is not connected."},
    {"MsgSelectPort", "Vyberte příslušný COM port, na kterém je připojen matematický člen RD14.",
     "Select COM port, which is RD14 mathematical unit connected to."},
    {"Msg35mAOnly", "Hlášení poklesem výstupu na 3,5 mA je možné pouze pro proudový výstup 4 - 20mA.",
     "Output signal drop to 3,5 mA is only possible when 4 - 20mA current output is selected."},
};

// A widget whose key handler throws, standing in for any handler that fails unexpectedly.
class ThrowingWidget : public QWidget {
protected:
    // The message has no full stop, so the test that catches it also sees whether the box adds
    // one.
    void keyPressEvent(QKeyEvent*) override { throw std::runtime_error("Something went wrong"); }
};
}  // namespace

// No window passes from one test to the next: a test that needs one builds its own, so each starts
// in Czech, unconnected and with no boxes recorded. The slots ending in _data give the rows for
// the test of the same name.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startState()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        w.show();
        // Qt reports a focus widget only while one of the program's windows is active, so the
        // focus check below needs more than an exposed window.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Building the panel here makes the checks independent of whether the build that follows
        // the first paint has run yet.
        w.EnsureConfigPanel();
        QVERIFY(f.onConnectPanel());
        // isVisibleTo asks about hiding below the window itself, so the answer does not depend on
        // whether the window is on the screen.
        QVERIFY(!w.GrpBxSignalLimit->isVisibleTo(&w));
        QVERIFY(!w.PrgBarLoadEE->isVisibleTo(&w));
        QCOMPARE(w.PrgBarLoadEE->value(), 0);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(w.StatusText(i), QString());
        // The port box is editable, so the focus may be reported on the box or on the line edit
        // inside it; both mean that the user can type a port at once.
        QVERIFY(QApplication::focusWidget() == w.CmbBxPort || QApplication::focusWidget() == w.CmbBxPort->lineEdit());
        QVERIFY(w.MLangCZ->isChecked());
        QVERIFY(!w.MLangEN->isChecked());
        QCOMPARE(w.windowTitle(), QString::fromUtf8(LangTable[0].czech));
        QVERIFY(f.boxes.empty());
        // The demo port is offered and put in the box; nothing else was typed.
        QCOMPARE(w.CmbBxPort->currentText(), QStringLiteral("DEMO"));
    }

    // The configuration panel costs the start nothing: it is built once the window has
    // been painted, hidden, in the language in force, and is there before anyone can act.
    void configPanelBuiltRightAfterTheFirstPaint()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        // The language is changed while the panel does not exist, so the panel has to pick it up
        // when it is built; no later SetLang call would correct its texts.
        w.MLangEN->trigger();
        QVERIFY(!w.PgControl);
        QVERIFY(!w.findChild<TRadioButton*>());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Delivers the calls queued for the window now, so the test does not depend on whether the
        // event loop reached the panel's build while waiting for the exposure.
        QCoreApplication::sendPostedEvents(&w, QEvent::MetaCall);
        QVERIFY(w.PgControl);
        // No radio button existed before the window was shown, so all twenty come from the build.
        // Adding one to the panel changes this number.
        QCOMPARE(w.findChildren<TRadioButton*>().size(), qsizetype(20));
        QVERIFY(f.onConnectPanel());
        QVERIFY(!w.GrpBxSignalLimit->isVisibleTo(&w));
        QCOMPARE(w.PgControl->currentIndex(), 0);
        for (const LangRow& row : LangTable)
            QCOMPARE(textOf(w, QLatin1String(row.name)), QString::fromUtf8(row.english));
        // Building the panel must not take the focus away from the port box, where the user may
        // already be typing.
        QVERIFY(QApplication::focusWidget() == w.CmbBxPort || QApplication::focusWidget() == w.CmbBxPort->lineEdit());
    }

    // Connecting before the panel is built builds it, in the language chosen meanwhile.
    void connectBuildsThePanelInTheLanguageInForce()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        w.MLangEN->trigger();
        // The window is never shown in this test, so no paint can have built the panel: connecting
        // has to do it.
        f.connectTo();
        QVERIFY(f.onConfigPanel());
        QVERIFY(f.boxes.empty());
        for (const LangRow& row : LangTable)
            QCOMPARE(textOf(w, QLatin1String(row.name)), QString::fromUtf8(row.english));
        // The panel must also be filled by the time connectTo returns, not just built and
        // translated.
        QVERIFY(w.RdBtnAO_420->isChecked());
        QCOMPARE(w.SpnEdtIN1END->text(), QStringLiteral("10000"));
    }

    void noDemoPortWithoutTheVirtualUnit()
    {
        // The window is made directly, without the fixture and its virtual unit, so DEMO must be
        // neither in the list nor in the box. findText gives -1 for a text it does not find.
        TFrmMain w;
        QVERIFY(w.CmbBxPort->findText(QStringLiteral("DEMO")) < 0);
        QCOMPARE(w.CmbBxPort->currentText(), QString());
    }

    void geometry()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.EnsureConfigPanel();
        QCOMPARE(w.centralWidget()->size(), QSize(643, 242));
        QCOMPARE(w.statusBar()->height(), 18);
        QCOMPARE(w.width(), 643);
        // Equal minimum and maximum sizes are what keeps the user from resizing the window; the
        // fixed positions below rely on that.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        const int widths[] = {493, 50, 50, 50};
        // The status panels must adjoin without gaps: they start at 0, 493, 543 and 593, and the
        // last ends at 643, the window's width.
        int x = 0;
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(w.StatusPanels[i]->geometry(), QRect(x, 0, widths[i], 18));
            x += widths[i];
        }
        // Each rectangle is x, y, width and height relative to the widget's own parent, not to the
        // window, so moving a group box leaves the entries of the controls in it as they are.
        const std::tuple<const char*, QRect> places[] = {
            {"SpdBtnConnect", {336, 100, 113, 22}}, {"CmbBxPort", {224, 100, 105, 21}},
            {"PrgBarLoadEE", {8, 192, 257, 16}},    {"PgControl", {1, 1, 641, 240}},
            {"GrpBxAI1", {40, 8, 185, 97}},         {"GrpBxAO", {400, 56, 185, 113}},
            {"Bevel3", {296, 168, 2, 17}},          {"RdBtnAI1_420", {8, 48, 105, 17}},
            {"SpnEdtOUTEND", {104, 80, 65, 22}},    {"LblOUTZEROCH", {168, 20, 8, 20}},
            {"GrpBxSignalLimit", {0, 0, 345, 121}}, {"RdBtnFilt2", {8, 72, 249, 17}}};
        for (auto [name, rect] : places) {
            auto* widget = w.findChild<QWidget*>(QLatin1String(name));
            // Stops with the control's name before the null pointer would be used.
            QVERIFY2(widget, name);
            QCOMPARE(widget->geometry(), rect);
        }
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. Only the right
        // edge is fixed: a label 300 wide would have to start at 340, a narrower one further
        // right.
        QCOMPARE(w.LblProgVersion->geometry().right() + 1, 640);
        QVERIFY(!w.SpdBtnConnect->icon().isNull());
        // Without a focus policy the button takes no focus by click or Tab, so pressing it leaves
        // the focus where it was.
        QCOMPARE(w.SpdBtnConnect->focusPolicy(), Qt::NoFocus);
        // Marks red and bold, captions bold, buttons regular.
        QVERIFY(w.LblIN1ZEROCH->font().bold());
        QCOMPARE(w.LblIN1ZEROCH->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(w.GrpBxAO->font().bold());
        QVERIFY(!w.RdBtnAO_420->font().bold());
        QVERIFY(w.SpnEdtOUTEND->font().bold());
    }

    void textsFitTheirBoxes()
    {
        WindowFixture f;
        f.w().EnsureConfigPanel();
        // The widths of the texts differ between the languages, so both are measured in the same
        // fixed boxes.
        for (int language : {0, 1}) {
            f.w().SetLang(language);
            // A text may want up to 4 pixels more than its button has: a button 105 wide passes
            // with a size hint of 109 and fails with 110. The name and text in the message tell
            // which one is too long.
            for (auto* b : f.w().findChildren<TRadioButton*>())
                QVERIFY2(b->sizeHint().width() <= b->width() + 4, qPrintable(b->objectName() + " " + b->text()));
            QVERIFY(f.w().SpdBtnConnect->sizeHint().width() <= f.w().SpdBtnConnect->width() + 4);
        }
    }

    void setLang_data()
    {
        // The codes are those SetLang takes, 0 for Czech and 1 for English, so 1 - language is the
        // other one.
        QTest::addColumn<int>("language");
        QTest::newRow("Czech") << 0;
        QTest::newRow("English") << 1;
    }
    void setLang()
    {
        QFETCH(int, language);
        WindowFixture f;
        TFrmMain& w = f.w();
        w.EnsureConfigPanel();
        // Going to the other language first makes the second call a real change. The window starts
        // in Czech, so SetLang(0) alone would pass even if it did nothing.
        w.SetLang(1 - language);
        w.SetLang(language);
        for (const LangRow& row : LangTable)
            QCOMPARE(textOf(w, QLatin1String(row.name)), QString::fromUtf8(language ? row.english : row.czech));
        // The messages are checked apart from the controls, since none of them need be on the
        // screen when the language changes.
        for (const LangRow& row : MessageTable)
            QCOMPARE(windowMessage(w, QLatin1String(row.name)), QString::fromUtf8(language ? row.english : row.czech));
    }

    // Qt's own texts follow the language in force: the standard buttons of every box and the
    // file dialog. Qt's Czech translations come with scripts/deps.sh (qt6-translations-l10n).
    void qtTextsInTheLanguageInForce()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        struct Texts { QStringList buttons; QString fileName; };
        // Makes a new message box and file dialog at each call, so their texts come from the
        // translation in force at that moment. Neither is executed; their texts are read straight
        // from the widgets.
        auto shown = [&w] {
            QMessageBox box(QMessageBox::Question, QString(), QString(),
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Open | QMessageBox::Save |
                                QMessageBox::Cancel,
                            &w);
            Texts t;
            // The buttons are asked for by role, in the order of the expected lists below, because
            // the order in which a box lays them out depends on the platform. The & that marks a
            // shortcut letter is removed before the comparison.
            for (auto b : {QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No, QMessageBox::Open, QMessageBox::Save})
                t.buttons << box.button(b)->text().remove(u'&');
            QFileDialog dialog(&w);
            // A native dialog belongs to the system and has no Qt label to read, so Qt's own
            // dialog is forced.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            // If the label is not found, fileName stays empty and the comparison fails, instead of
            // a null pointer being used.
            if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel")))
                t.fileName = label->text().remove(u'&');
            return t;
        };
        const QStringList czech = {"Zrušit", "Ano", "Ne", "Otevřít", "Uložit"};
        const QStringList english = {"Cancel", "Yes", "No", "Open", "Save"};
        QCOMPARE(shown().buttons, czech);
        QCOMPARE(shown().fileName, QStringLiteral("Název souboru:"));
        w.MLangEN->trigger();
        QCOMPARE(shown().buttons, english);
        QCOMPARE(shown().fileName, QStringLiteral("File name:"));
        // Going back matters as well: the English texts must give way to the Czech ones again.
        w.MLangCZ->trigger();
        QCOMPARE(shown().buttons, czech);
    }

    void otherLanguageCodesChangeNothing()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        // English is set first so that a code wrongly falling back to the starting Czech would
        // show.
        w.SetLang(1);
        // The codes lie just below the valid range of 0 to 1, just above it and far outside it.
        for (int code : {-1, 2, 100}) {
            w.SetLang(code);
            QCOMPARE(w.windowTitle(), QString::fromUtf8(LangTable[0].english));
            QCOMPARE(w.MsgLinkLost, QString::fromUtf8(MessageTable[0].english));
        }
    }

    void languageMenuMovesTheCheckMark()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        w.MLangEN->trigger();
        QVERIFY(!w.MLangCZ->isChecked());
        QVERIFY(w.MLangEN->isChecked());
        QCOMPARE(w.MsgSelectPort, QString::fromUtf8(MessageTable[4].english));
        w.MLangEN->trigger();  // the language in force again: nothing changes
        // Triggering a checkable action normally flips its mark, so the second trigger in a row is
        // the one that could leave neither language checked.
        QVERIFY(w.MLangEN->isChecked());
        QVERIFY(!w.MLangCZ->isChecked());
        w.MLangCZ->trigger();
        QVERIFY(w.MLangCZ->isChecked());
        QVERIFY(!w.MLangEN->isChecked());
        QCOMPARE(w.windowTitle(), QString::fromUtf8(LangTable[0].czech));
    }

    void endConnectionWhileNotConnected()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        w.MCommEnd->trigger();
        QVERIFY(f.onConnectPanel());
        // The status line is empty at the start, so this prompt can only come from the command. It
        // works without a connection and returns to the connect panel as usual.
        QCOMPARE(w.StatusText(0), QString::fromUtf8(MessageTable[4].czech));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(w.StatusText(i), QString());
        QVERIFY(f.boxes.empty());
        // With no connection there is nothing to end, so the unit must not receive a single frame.
        QVERIFY(f.unit().framesReceived().empty());
    }

    void promptKeepsItsLanguageUntilTheNextReturn()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        w.MCommEnd->trigger();
        w.MLangEN->trigger();
        // The prompt was put in the status line as finished text when the window returned to the
        // connect panel. Changing the language does not rewrite it; the next return does, from the
        // message then in force.
        QCOMPARE(w.StatusText(0), QString::fromUtf8(MessageTable[4].czech));
        w.MCommEnd->trigger();
        QCOMPARE(w.StatusText(0), QString::fromUtf8(MessageTable[4].english));
    }

    void accessibleNamesAreTheVisibleTexts()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.EnsureConfigPanel();
        // The buddy links are what give the fields their accessible names, as the check on
        // SpnEdtIN1ZERO below shows. The casts are there because buddy() returns a QWidget* and
        // QCOMPARE wants both sides of one type.
        QCOMPARE(w.LblIN1ZERO->buddy(), static_cast<QWidget*>(w.SpnEdtIN1ZERO));
        QCOMPARE(w.LblOUTEND->buddy(), static_cast<QWidget*>(w.SpnEdtOUTEND));
        QCOMPARE(w.LblComPort->buddy(), static_cast<QWidget*>(w.CmbBxPort));
        // None of the program's controls carries a name over its visible text.
        static const QRegularExpression ours(QStringLiteral("^(RdBtn|SpnEdt|Lbl|GrpBx|CmbBx|SpdBtn|PrgBar|Panel|PgControl|Tb|Bevel|StatusPanel)"));
        // The search goes by the prefixes of the program's object names, which leaves out the
        // helper widgets Qt creates inside its controls. An accessible name set by hand would hide
        // the visible text and stay behind when the language changes.
        for (QWidget* widget : w.findChildren<QWidget*>(ours))
            QVERIFY2(widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(w.SpnEdtIN1ZERO);
        QVERIFY(field);
        // The field has no name of its own, so this text comes from its buddy label LblIN1ZERO, in
        // the starting language.
        QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Počátek"));
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w.SpdBtnConnect);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Navázat spojení"));
        // The four panels, and the history server's count (hidden while none wait).
        QCOMPARE(w.statusBar()->findChildren<QLabel*>().size(), 5);
        QVERIFY(w.StatusServer->isHidden());
    }

    void escapedExceptionGivesTheApplicationBoxAndTheProgramGoesOn()
    {
        // The window is not what fails here; the fixture is needed because it records the box
        // instead of leaving it open to wait for a click.
        WindowFixture f;
        ThrowingWidget thrower;
        thrower.show();
        QVERIFY(QTest::qWaitForWindowExposed(&thrower));
        // The key goes through the application object to the handler that throws. The exception
        // has to be caught on that way, or it would come out of keyClick and end the test.
        QTest::keyClick(&thrower, Qt::Key_A);
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].caption, QStringLiteral("BH35_Q"));
        QCOMPARE(f.boxes[0].text, QStringLiteral("Something went wrong."));
        QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(f.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The program goes on: the next event is handled as usual.
        f.w().MCommEnd->trigger();
        QCOMPARE(f.w().StatusText(0), f.w().MsgSelectPort);
        QTest::keyClick(&thrower, Qt::Key_B);
        // A second failure gets a box of its own: the report is not limited to one in a run.
        QCOMPARE(f.boxes.size(), size_t(2));
    }

    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // A full stop is added after a letter or a digit. A text that already ends in one, or in
        // another sign such as a bracket, stays as it is, and an empty text does not become a lone
        // full stop.
        QTest::newRow("letter") << "Timeout" << "Timeout.";
        QTest::newRow("digit") << "Error 5" << "Error 5.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("bracket") << "(x)" << "(x)";
        QTest::newRow("empty") << "" << "";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(WithFullStop(message), shown);
    }

    void errorBoxShape()
    {
        WindowFixture f;
        ShowErrorBox(&f.w(), f.w().MsgLinkLost);
        QCOMPARE(f.boxes.size(), size_t(1));
        // The caption is English although the window is in Czech here: it does not follow the
        // language, while the text is the window's own message.
        QCOMPARE(f.boxes[0].caption, QStringLiteral("Error"));
        QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(f.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(f.boxes[0].text, f.w().MsgLinkLost);
    }

    void fileCloseClosesTheWindow()
    {
        WindowFixture f;
        // The window must be on the screen first, since one that was never shown is not visible
        // anyway and the check after the command would prove nothing.
        f.w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.w()));
        f.w().MFileClose->trigger();
        QVERIFY(!f.w().isVisible());
        // Closing without a connection must send nothing to the unit.
        QVERIFY(f.unit().framesReceived().empty());
    }
};

// The program's own application object, so an exception escaping a handler takes the
// path it takes in the program.
int main(int argc, char** argv)
{
    // The application object must exist before the first widget is made and outlive the last, so
    // it comes before the test object.
    TApplication app(argc, argv);
    TestMainWindow test;
    // qExec returns 0 when all the tests pass and another value otherwise; as the exit code it
    // tells the test runner the result.
    return QTest::qExec(&test, argc, argv);
}
#include "test_main_window.moc"
