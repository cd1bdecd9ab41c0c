// The port box with a made-up port listing: listed again each time it drops down, the
// typed text kept through a new listing, tooltips for the ports and for the box itself, and
// Windows's friendly names shown in the list while the box takes and opens the COM name.
#include "widgets/port_combo_box.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QStyleOptionViewItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

using Ports = std::vector<SerialPortInfo>;

// A port as the system lists it: a name and what the system tells of it, nothing more.
SerialPortInfo listed(const char* name, const char* description)
{
    SerialPortInfo port;
    port.name = name;
    port.description = description;
    return port;
}

const Ports Before = {listed("ttyS0", ""), listed("ttyUSB0", "FTDI FT232R USB UART\n/dev/serial/by-id/usb-FTDI-if00-port0")};
const Ports After = {listed("ttyACM0", "Arduino Uno\n/dev/serial/by-id/usb-Arduino-if00"),
                     listed("ttyS0", ""),
                     listed("ttyUSB1", "/dev/serial/by-id/usb-1a86-if00-port0")};

// An editable box as the window has it, over a listing the test sets.
struct Rig {
    QWidget window;
    TPortComboBox* box = new TPortComboBox(&window);
    Ports ports = Before;
    int listings = 0;

    Rig()
    {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setGeometry(10, 10, 105, 21);
        box->SetPortLister([this] {
            ++listings;
            return ports;
        });
    }
    ~Rig() { box->hidePopup(); }

    bool show()
    {
        window.resize(200, 60);
        window.show();
        return QTest::qWaitForWindowActive(&window);
    }

    // Drops the list down as a person does from the keyboard.
    void dropDown() { QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier); }

    QStringList items() const
    {
        QStringList names;
        for (int i = 0; i < box->count(); ++i)
            names << box->itemText(i);
        return names;
    }
    QStringList tips() const
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemData(i, Qt::ToolTipRole).toString();
        return texts;
    }
};

// A COM port as Windows lists it, with the name Device Manager shows, or none (Wine's ports).
SerialPortInfo com(const char* name, const char* friendlyName)
{
    SerialPortInfo port = listed(name, "\\Device\\Serial0");
    port.friendlyName = friendlyName;
    return port;
}

const Ports ComPorts = {com("COM1", ""), com("COM3", "USB Serial Port (COM3)"), com("COM7", "Standard Serial over Bluetooth link")};

// What the dropped-down list draws for each item, as its delegate draws it.
QStringList shownItems(const TPortComboBox& box)
{
    const auto* delegate = dynamic_cast<const TPortItemDelegate*>(box.view()->itemDelegate());
    if (!delegate)
        return {QStringLiteral("the list has not the port delegate")};
    QStringList shown;
    for (int i = 0; i < box.count(); ++i) {
        QStyleOptionViewItem option;
        delegate->initStyleOption(&option, box.model()->index(i, box.modelColumn()));
        shown << option.text;
    }
    return shown;
}

QStringList namesOf(const Ports& ports, const QStringList& extra = {})
{
    QStringList names;
    for (const SerialPortInfo& p : ports)
        names << QString::fromStdString(p.name);
    return names + extra;
}

QStringList tipsOf(const Ports& ports, int extra = 0)
{
    QStringList texts;
    for (const SerialPortInfo& p : ports)
        texts << QString::fromStdString(p.description);
    for (int i = 0; i < extra; ++i)
        texts << QString();
    return texts;
}

}  // namespace

class TestPortComboBox : public QObject {
    Q_OBJECT
private slots:
    void firstListedOnceDrawn()
    {
        Rig r;
        QCOMPARE(r.listings, 0);
        QCOMPARE(r.box->count(), 0);
        QVERIFY(r.show());
        QTRY_COMPARE(r.items(), namesOf(Before));
        QCOMPARE(r.tips(), tipsOf(Before));
        QCOMPARE(r.listings, 1);
        QVERIFY(r.box->currentText().isEmpty());  // listing picks nothing
        QCOMPARE(r.box->currentIndex(), -1);
    }

    void listedAgainWhenDroppedDownInTheSystemsOrder()
    {
        Rig r;
        r.box->SetExtraPorts({QStringLiteral("DEMO")});
        QVERIFY(r.show());
        QTRY_COMPARE(r.items(), namesOf(Before, {"DEMO"}));
        r.ports = After;  // a device came, another went
        r.dropDown();
        QVERIFY(r.box->view()->isVisible());
        QCOMPARE(r.items(), namesOf(After, {"DEMO"}));
        QCOMPARE(r.tips(), tipsOf(After, 1));
        r.box->hidePopup();
        r.ports = {};
        r.dropDown();
        QCOMPARE(r.items(), QStringList{"DEMO"});
        QCOMPARE(r.listings, 3);
    }

    void typedTextAndCursorStay_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("cursor");
        QTest::newRow("nothing") << QString() << 0;
        QTest::newRow("part of a name") << "ttyU" << 2;
        QTest::newRow("a port that went away") << "ttyUSB0" << 7;
        QTest::newRow("a path") << "/dev/serial/by-id/usb-FTDI-if00-port0" << 5;
    }
    void typedTextAndCursorStay()
    {
        QFETCH(QString, typed);
        QFETCH(int, cursor);
        Rig r;
        QVERIFY(r.show());
        QTRY_COMPARE(r.listings, 1);
        QLineEdit* edit = r.box->lineEdit();
        edit->setText(typed);
        edit->setCursorPosition(cursor);
        QSignalSpy edits(r.box, &QComboBox::editTextChanged);
        r.ports = After;
        r.dropDown();
        QCOMPARE(r.items(), namesOf(After));
        QCOMPARE(r.box->currentText(), typed);
        QCOMPARE(edit->cursorPosition(), cursor);
        QCOMPARE(r.box->currentIndex(), -1);
        QCOMPARE(edits.count(), 0);  // nobody saw the text change and change back
    }

    void pickedPortStaysPickedWhereverItMoved()
    {
        Rig r;
        QVERIFY(r.show());
        QTRY_COMPARE(r.listings, 1);
        r.box->setCurrentIndex(0);  // ttyS0
        r.ports = After;            // now second
        r.dropDown();
        QCOMPARE(r.box->currentIndex(), 1);
        QCOMPARE(r.box->currentText(), QStringLiteral("ttyS0"));
        r.box->hidePopup();
        r.box->setCurrentIndex(2);  // ttyUSB1, about to go
        r.ports = Before;
        r.dropDown();
        QCOMPARE(r.box->currentIndex(), -1);
        QCOMPARE(r.box->currentText(), QStringLiteral("ttyUSB1"));
    }

    void unchangedListingLeavesTheEditAlone()
    {
        Rig r;
        QVERIFY(r.show());
        QTRY_COMPARE(r.listings, 1);
        QLineEdit* edit = r.box->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("/dev/pts/"));
        QVERIFY(edit->isUndoAvailable());
        r.dropDown();
        QCOMPARE(r.listings, 2);
        QVERIFY(edit->isUndoAvailable());
        QCOMPARE(r.box->currentText(), QStringLiteral("/dev/pts/"));
    }

    void boxTooltipIsTheWholeText()
    {
        Rig r;
        QVERIFY(r.show());
        QLineEdit* edit = r.box->lineEdit();
        edit->setFocus();
        QVERIFY(r.box->toolTip().isEmpty());
        const QString path = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        QTest::keyClicks(edit, path);
        QCOMPARE(r.box->toolTip(), r.box->currentText());
        QCOMPARE(r.box->toolTip(), path);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(r.box->toolTip(), path.chopped(1));
        r.box->setEditText(QStringLiteral("DEMO"));
        QCOMPARE(r.box->toolTip(), QStringLiteral("DEMO"));
        r.ports = After;
        r.dropDown();
        QCOMPARE(r.box->toolTip(), QStringLiteral("DEMO"));
        r.box->hidePopup();
        r.box->setCurrentIndex(0);
        QCOMPARE(r.box->toolTip(), QStringLiteral("ttyACM0"));
        r.box->clearEditText();
        QVERIFY(r.box->toolTip().isEmpty());
    }

    void listShowsFriendlyNamesWhileItemsStayPortNames()
    {
        Rig r;
        r.ports = ComPorts;
        r.box->SetExtraPorts({QStringLiteral("DEMO")});
        QVERIFY(r.show());
        QTRY_COMPARE(r.items(), namesOf(ComPorts, {"DEMO"}));
        QCOMPARE(shownItems(*r.box), (QStringList{"COM1", "USB Serial Port (COM3)",
                                                  "Standard Serial over Bluetooth link (COM7)", "DEMO"}));
        QCOMPARE(r.box->findText(QStringLiteral("COM3")), 1);
        // A friendly name that changes under the same port name is listed anew.
        r.ports[1].friendlyName = "USB-SERIAL CH340 (COM3)";
        r.dropDown();
        QCOMPARE(shownItems(*r.box).at(1), QStringLiteral("USB-SERIAL CH340 (COM3)"));
        // The list is wide enough for the longest shown name, not only for the port names.
        QVERIFY(r.box->view()->width() >= r.box->view()->sizeHintForColumn(0));
    }

    void pickingAFriendlyNameTakesThePortName()
    {
        Rig r;
        r.ports = ComPorts;
        QVERIFY(r.show());
        QTRY_COMPARE(r.listings, 1);
        r.dropDown();
        QVERIFY(r.box->view()->isVisible());
        r.box->view()->setCurrentIndex(r.box->model()->index(1, r.box->modelColumn()));  // "USB Serial Port (COM3)"
        QTest::keyClick(r.box->view(), Qt::Key_Return);
        QTRY_VERIFY(!r.box->view()->isVisible());
        QCOMPARE(r.box->currentIndex(), 1);
        QCOMPARE(r.box->currentText(), QStringLiteral("COM3"));
        QCOMPARE(r.box->lineEdit()->text(), QStringLiteral("COM3"));
    }

    void typedPortNameIsTakenAsTyped()
    {
        Rig r;
        r.ports = ComPorts;
        QVERIFY(r.show());
        QTRY_COMPARE(r.listings, 1);
        QSignalSpy activated(r.box, &QComboBox::textActivated);
        QLineEdit* edit = r.box->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("COM7"));
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(r.box->currentText(), QStringLiteral("COM7"));
        QCOMPARE(r.box->currentIndex(), 2);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("COM7"));
        QCOMPARE(r.box->count(), 3);  // nothing added
    }
};

QTEST_MAIN(TestPortComboBox)
#include "test_port_combo_box.moc"
