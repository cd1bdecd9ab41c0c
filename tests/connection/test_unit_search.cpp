// Communication › Find unit in the window: each outcome (one found connects, several offer
// a choice, none lists each port's reason, cancelled), and the window staying live while
// the ports are probed.
#include "support/window_fixture.h"

#include "connection/unit_choice_dialog.h"
#include "connection/unit_search.h"
#include "core/serial/port_name.h"
#include "widgets/port_combo_box.h"

#include <QAction>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>

#include <map>

namespace {

// A window whose port box lists the given ports, each a virtual unit set up by its function.
class SearchFixture {
public:
    using Setup = std::function<void(VirtualUnit&)>;

    // Each setup function changes its unit before the window exists, so the first probe already
    // meets the unit in that state. A port is kept twice: under its device name for opening, and
    // under its plain name for the list in the port box.
    explicit SearchFixture(const std::vector<std::pair<QString, Setup>>& ports)
    {
        for (const auto& [name, setup] : ports) {
            auto line = std::make_shared<VirtualLine>();
            line->paced = false;
            setup(line->unit);
            // The key is the device name, because that is what the backend factory is asked for:
            // with POSIX naming COM11 becomes /dev/COM11. A name that DeviceNameFor refuses makes
            // value() throw.
            lines[DeviceNameFor(name.toStdString()).value()] = line;
            listed.push_back(SerialPortInfo{name.toStdString(), {}, std::nullopt, {}, false, {}});
        }
        SetErrorBoxObserver([this](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(), box.informativeText()});
        });
        TFrmMainOptions options;
        // The factory holds its own copy of the map and so does not depend on the fixture. The
        // copied pointers still share the lines, so unit() shows the frames the window sent.
        auto known = lines;
        options.backendFactory = [known](const std::string& device) -> std::unique_ptr<SerialBackend> {
            if (auto line = known.find(device); line != known.end())
                return std::make_unique<VirtualPort>(line->second);
            return nullptr;  // no such port
        };
        window = std::make_unique<TFrmMain>(options);
        auto list = listed;
        // The lister replaces the machine's own ports, so the result does not depend on what is
        // plugged in.
        static_cast<TPortComboBox*>(window->CmbBxPort)->SetPortLister([list] { return list; });
    }
    // The window goes first, while the box list and the observer still exist. Left to member
    // order, the list would be destroyed before the window. The observer captures this fixture, so
    // it must not outlive it.
    ~SearchFixture()
    {
        window.reset();
        SetErrorBoxObserver({});
    }

    // Takes the plain port name, as the tests write it. A port the fixture was not given makes
    // at() throw.
    VirtualUnit& unit(const QString& port) { return lines.at(DeviceNameFor(port.toStdString()).value())->unit; }

    // Starts a search from the menu and waits for its end; true when it ended.
    bool search()
    {
        QSignalSpy finished(window->UnitSearch, &TUnitSearch::Finished);
        window->MCommFind->trigger();
        // The spy is set before the trigger, so an end that comes during the trigger is already
        // counted. wait() reports only a signal that arrives after it is called, hence the count
        // is asked first. Ten seconds is the limit.
        return finished.count() > 0 || finished.wait(10000);
    }

    bool onConfigPanel() const
    {
        // isVisibleTo asks whether the panel would show if the window did, so this works in tests
        // that never show the window.
        return window->PanelConfig->isVisibleTo(window.get()) && !window->PanelConnect->isVisibleTo(window.get());
    }

    std::map<std::string, std::shared_ptr<VirtualLine>> lines;
    std::vector<SerialPortInfo> listed;
    std::unique_ptr<TFrmMain> window;
    std::vector<RecordedBox> boxes;
};

// Leaves the unit as built, which the tests below expect to be found as an RD14 with current on
// channel 2.
void none(VirtualUnit&) {}
void silent(VirtualUnit& u) { u.faults.silent = true; }
void badCrc(VirtualUnit& u) { u.faults.badCrc = true; }

}  // namespace

// Each test sets up its ports in a SearchFixture, starts the search from the menu action and
// checks what the window does with the result. The fixture's search() is used where only the end
// matters; tests that look at a running search set their own spy.
class TestUnitSearch : public QObject {
    Q_OBJECT
private slots:
    void menuItemIsOfferedOnlyWithoutAUnit()
    {
        SearchFixture f({{QStringLiteral("COM11"), none}});
        TFrmMain& w = *f.window;
        // A new window speaks Czech. The language click below must change the text of the existing
        // action.
        QCOMPARE(w.MCommFind->text(), QStringLiteral("Vyhledat jednotku"));
        QCOMPARE(w.MCommFind->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        QVERIFY(w.MCommFind->isEnabled());
        w.MLangENClick();
        QCOMPARE(w.MCommFind->text(), QStringLiteral("Find unit"));
        QCOMPARE(w.UnitSearch->BtnSearchCancel->accessibleName(), QStringLiteral("Cancel"));
        f.window->CmbBxPort->setEditText(QStringLiteral("COM11"));
        w.Connect();
        QVERIFY(f.onConfigPanel());
        // Find unit is off while a unit is connected and comes back once the connection is ended.
        QVERIFY(!w.MCommFind->isEnabled());
        w.MCommEndClick();
        QVERIFY(w.MCommFind->isEnabled());
    }

    // One RD14 among a silent port and a bad one: the port box takes its name and the window
    // connects; the window's timer ticks all through the search.
    void oneFoundConnectsAndTheWindowStaysLive()
    {
        SearchFixture f({{QStringLiteral("COM10"), silent}, {QStringLiteral("COM11"), none},
                         {QStringLiteral("COM12"), badCrc}});
        TFrmMain& w = *f.window;
        int ticksWhileSearching = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Only ticks during the search count. The timer can fire only when control returns to
            // the event loop, so a search that blocked it would leave the count at zero.
            if (w.UnitSearch->Running())
                ++ticksWhileSearching;
        });
        timer.start(10);
        QSignalSpy finished(w.UnitSearch, &TUnitSearch::Finished);
        w.MCommFind->trigger();
        // Under way: the panel says so, Connect waits, Cancel is there.
        QVERIFY(w.UnitSearch->Running());
        QVERIFY(w.UnitSearch->LblSearch->isVisibleTo(&w));
        QVERIFY(w.UnitSearch->BtnSearchCancel->isVisibleTo(&w));
        QVERIFY(!w.SpdBtnConnect->isEnabled());
        QVERIFY(!w.MCommFind->isEnabled());
        QVERIFY(finished.wait(10000));
        QVERIFY(ticksWhileSearching > 0);
        QVERIFY(f.boxes.empty());
        QCOMPARE(w.CmbBxPort->currentText(), QStringLiteral("COM11"));
        QVERIFY(f.onConfigPanel());
        QCOMPARE(w.StatusText(1), QStringLiteral("COM11"));
        QVERIFY(w.ComPort.Active());
        QVERIFY(!w.UnitSearch->LblSearch->isVisibleTo(&w));
    }

    void severalFoundOfferAChoice()
    {
        SearchFixture f({{QStringLiteral("COM11"), none},
                         {QStringLiteral("COM12"), [](VirtualUnit& u) {
                              // These two settings make the second row differ from the first: the
                              // 0-10 V word reads as "voltage", and 1102130101 is shown as
                              // 1.102/130101.
                              u.setWord(80, sr0_10V);
                              u.version = 1102130101;
                          }},
                         {QStringLiteral("COM13"), silent}});
        TFrmMain& w = *f.window;
        w.MLangENClick();
        QStringList rows;
        QString accessible;
        // Stands in for running the dialog, so no user is needed. The cells are read before the
        // choice is made, and the returned code tells the search that it was accepted.
        w.UnitSearch->ExecChoice = [&](TUnitChoiceDialog& box) {
            for (int i = 0; i < box.List->topLevelItemCount(); ++i) {
                QStringList cells;
                for (int c = 0; c < 4; ++c)
                    cells << box.List->topLevelItem(i)->text(c);
                rows << cells.join(QLatin1Char('|'));
            }
            accessible = box.BtnConnect->accessibleName();
            // Rows count from zero, so this picks COM12. The status bar check below would show
            // COM11 if the choice were ignored.
            box.Choose(1);
            return int(QDialog::Accepted);
        };
        QVERIFY(f.search());
        // The silent COM13 gets no row; only units that were identified are offered.
        QCOMPARE(rows, (QStringList{QStringLiteral("COM11||1.101/120521|current"),
                                    QStringLiteral("COM12||1.102/130101|voltage")}));
        QCOMPARE(accessible, QStringLiteral("Connect"));
        QVERIFY(f.onConfigPanel());
        QCOMPARE(w.StatusText(1), QStringLiteral("COM12"));

        // Cancelled choice: nothing connects.
        SearchFixture g({{QStringLiteral("COM11"), none}, {QStringLiteral("COM12"), none}});
        // Two units are needed here as well, since a single one would connect without asking.
        g.window->UnitSearch->ExecChoice = [](TUnitChoiceDialog&) { return int(QDialog::Rejected); };
        QVERIFY(g.search());
        QVERIFY(!g.onConfigPanel());
        QVERIFY(g.window->SpdBtnConnect->isEnabled());
        QVERIFY(!g.window->ComPort.Active());
    }

    void noneFoundListsEachPortsReason()
    {
        SearchFixture f({{QStringLiteral("COM10"), silent}, {QStringLiteral("COM12"), badCrc},
                         {QStringLiteral("COM13"), [](VirtualUnit& u) { u.unitType = 7; }}});
        TFrmMain& w = *f.window;
        w.CmbBxPort->setEditText(QStringLiteral("COM19"));  // typed, not listed: no such port
        QVERIFY(f.search());
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(f.boxes[0].text, w.SearchTexts.NoneText);
        // One line for each port: the listed ones in their order, then the typed one. For COM19
        // the factory returns no backend, which is reported as a missing port. A unit of type 7
        // answers correctly but is still no RD14.
        QCOMPARE(f.boxes[0].informative,
                 QStringList({QStringLiteral("COM10: neodpovídá"),
                              QStringLiteral("COM12: není RD14 (chybné kontrolní bajty)"),
                              QStringLiteral("COM13: není RD14 (typ jednotky 7)"), QStringLiteral("COM19: ") + w.MsgPortMissing})
                     .join(QLatin1Char('\n')));
        QVERIFY(!f.onConfigPanel());
        QVERIFY(w.SpdBtnConnect->isEnabled());
        // Nothing but identify went to ports without an RD14.
        for (const char* port : {"COM10", "COM12", "COM13"})
            QCOMPARE(f.unit(QLatin1String(port)).framesReceived().size(), size_t(1));
    }

    void cancelledByButtonOrEscape()
    {
        for (const bool escape : {false, true}) {
            SearchFixture f({{QStringLiteral("COM10"), silent}, {QStringLiteral("COM11"), silent}});
            TFrmMain& w = *f.window;
            f.window->show();
            // The Escape key goes to the window, so it must be shown and active before the key is
            // sent.
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QSignalSpy finished(w.UnitSearch, &TUnitSearch::Finished);
            w.MCommFind->trigger();
            QVERIFY(w.UnitSearch->Running());
            if (escape)
                QTest::keyClick(&w, Qt::Key_Escape);
            else
                QTest::mouseClick(w.UnitSearch->BtnSearchCancel, Qt::LeftButton);
            // No waiting here: the cancel has to end the search within the click or key press
            // itself.
            QCOMPARE(finished.count(), 1);
            QVERIFY(!w.UnitSearch->Running());
            QVERIFY(f.boxes.empty());
            QVERIFY(w.SpdBtnConnect->isEnabled());
            QVERIFY(w.MCommFind->isEnabled());
            QVERIFY(!w.UnitSearch->LblSearch->isVisibleTo(&w));
            QCOMPARE(w.StatusText(0), w.MsgSelectPort);
            // No late event of the probe reopens anything.
            QCoreApplication::processEvents();
            QCOMPARE(finished.count(), 1);
        }
    }
};

QTEST_MAIN(TestUnitSearch)
#include "test_unit_search.moc"
