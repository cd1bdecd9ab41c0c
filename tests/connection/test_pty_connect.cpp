// One whole connection over a real serial device: the unit on a pseudo-terminal at the
// pace of its 4800-baud line, the device typed into the port box, the window closed.
#include "support/window_fixture.h"

#include "core/sim/pty_unit.h"

class TestPtyConnect : public QObject {
    Q_OBJECT
private slots:
    void connectTypedDeviceAndClose()
    {
        PtyUnit pty;  // outlives the window, which closes its port first
        WindowFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.showWithFocusInPortBox());
        QLineEdit* edit = w.CmbBxPort->lineEdit();
        const QString path = QString::fromStdString(pty.path());

        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, path);
        QCOMPARE(w.CmbBxPort->currentText(), path);
        QTest::mouseClick(w.SpdBtnConnect, Qt::LeftButton);

        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
        QCOMPARE(w.StatusText(0), QStringLiteral("Matematický člen RD14-I , firmware: 1.101/120521"));
        QCOMPARE(w.StatusText(1), path);
        QCOMPARE(w.StatusText(3), QStringLiteral("25 °C"));
        QCOMPARE(pty.withUnit([](VirtualUnit& u) { return u.framesReceived().size(); }), size_t(15));

        const int la = w.LinkAddress;
        QVERIFY(w.close());
        QVERIFY(!w.ComPort.Active());

        TLinkFrame closing;
        closing[0] = cmdClosing;
        closing[1] = static_cast<std::uint8_t>(la);
        closing.seal();
        auto framesAfterHandshake = [&pty] {
            return pty.withUnit([](VirtualUnit& u) {
                return std::vector<TLinkFrame>(u.framesReceived().begin() + 15, u.framesReceived().end());
            });
        };
        QTRY_VERIFY(!framesAfterHandshake().empty());
        QVERIFY(framesAfterHandshake() == std::vector<TLinkFrame>{closing});
        QVERIFY(f.boxes.empty());
    }
};

QTEST_MAIN(TestPtyConnect)
#include "test_pty_connect.moc"
