// The window's port box and the status bar's port panel: the ports listed again when the
// box drops down (from a made-up listing), DEMO kept last, the typed text kept, and the
// whole port name readable as a tooltip where the box or the panel is too narrow for it.
#include "../support/window_fixture.h"
#include "widgets/port_combo_box.h"

#include "core/sim/pty_unit.h"

#include <QAbstractItemView>
#include <QStatusBar>

namespace {

// A port as the system lists it: a name and what the system tells of it, nothing more.
SerialPortInfo listed(const char* name, const char* description)
{
    SerialPortInfo port;
    port.name = name;
    port.description = description;
    return port;
}

const std::vector<SerialPortInfo> TwoPorts = {listed("ttyS0", ""), listed("ttyUSB0", "FTDI FT232R USB UART")};
const std::vector<SerialPortInfo> OnePort = {listed("ttyACM0", "Arduino Uno\n/dev/serial/by-id/usb-Arduino-if00")};

QStringList itemsOf(const QComboBox* box)
{
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names << box->itemText(i);
    return names;
}

}  // namespace

class TestPortBox : public QObject {
    Q_OBJECT
private slots:
    void listedAgainOnDropDownWithDemoLast()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        auto* box = qobject_cast<TPortComboBox*>(w.CmbBxPort);
        QVERIFY(box);
        std::vector<SerialPortInfo> ports = TwoPorts;
        box->SetPortLister([&ports] { return ports; });
        QVERIFY(f.showWithFocusInPortBox());
        QTRY_COMPARE(itemsOf(box), (QStringList{"ttyS0", "ttyUSB0", "DEMO"}));
        QCOMPARE(box->currentText(), QStringLiteral("DEMO"));
        QCOMPARE(box->currentIndex(), -1);

        QLineEdit* edit = box->lineEdit();
        edit->setText(QStringLiteral("/dev/ttyUS"));
        ports = OnePort;
        QTest::keyClick(edit, Qt::Key_Down, Qt::AltModifier);
        QVERIFY(box->view()->isVisible());
        QCOMPARE(itemsOf(box), (QStringList{"ttyACM0", "DEMO"}));
        QCOMPARE(box->itemData(0, Qt::ToolTipRole).toString(), QString::fromStdString(OnePort[0].description));
        QVERIFY(box->itemData(1, Qt::ToolTipRole).toString().isEmpty());
        QCOMPARE(box->currentText(), QStringLiteral("/dev/ttyUS"));
        box->hidePopup();

        // Still the box it was.
        QVERIFY(box->isEditable());
        QCOMPARE(box->objectName(), QStringLiteral("CmbBxPort"));
        QVERIFY(f.boxes.empty());
    }

    void portBoxTooltipIsTheTypedText()
    {
        WindowFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.showWithFocusInPortBox());
        QCOMPARE(w.CmbBxPort->toolTip(), QStringLiteral("DEMO"));
        QLineEdit* edit = w.CmbBxPort->lineEdit();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(w.CmbBxPort->toolTip().isEmpty());
        const QString path = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        QTest::keyClicks(edit, path);
        QCOMPARE(w.CmbBxPort->currentText(), path);
        QCOMPARE(w.CmbBxPort->toolTip(), path);
    }

    void portPanelTooltipIsItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << "COM3";
        QTest::newRow("wider than the panel") << "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0";
        QTest::newRow("cleared") << "";
    }
    void portPanelTooltipIsItsText()
    {
        QFETCH(QString, text);
        WindowFixture f;
        TFrmMain& w = f.w();
        w.SetStatusText(1, QStringLiteral("previous"));
        w.SetStatusText(1, text);
        QCOMPARE(w.StatusText(1), text);
        QCOMPARE(w.StatusPanels[1]->toolTip(), text);
        // The other panels keep no tooltip.
        for (int panel : {0, 2, 3}) {
            w.SetStatusText(panel, text + QStringLiteral(" elsewhere"));
            QVERIFY(w.StatusPanels[panel]->toolTip().isEmpty());
        }
        QCOMPARE(w.StatusPanels[1]->toolTip(), text);
    }

    void connectedPortCanBeRead()
    {
        PtyUnit pty(PtyUnitOptions{false, {}, {}});
        WindowFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.showWithFocusInPortBox());
        const QString path = QString::fromStdString(pty.path());
        f.connectTo(path);
        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
        QCOMPARE(w.StatusText(1), path);  // as typed, however much of it the panel shows
        QCOMPARE(w.StatusPanels[1]->toolTip(), path);
        w.MCommEnd->trigger();
        QVERIFY(w.StatusPanels[1]->toolTip().isEmpty());

        f.connectTo(QStringLiteral("DEMO"));
        QVERIFY(f.onConfigPanel());
        QCOMPARE(w.StatusPanels[1]->toolTip(), QStringLiteral("DEMO"));
        w.MCommEnd->trigger();
    }
};

QTEST_MAIN(TestPortBox)
#include "test_port_box.moc"
