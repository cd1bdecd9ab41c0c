// A refused port: the box keeps "Invalid COM Port selected." and says why underneath, in
// the window's language, with one OK button.
#include "support/window_fixture.h"

#include "core/serial/port_name.h"

// Gives the window a port that cannot be opened, presses Connect and checks the one message box
// that results. The table pairs two languages with four refusals and names the message variable
// instead of its text, because the text depends on the language the window is switched to later.
// reasonText turns that name into the window's current string. Boxes reach the test through an
// observer, which records their parts for the checks that follow the click. A second test compares
// the message strings themselves in both languages without connecting.
class TestPortRefusal : public QObject {
    Q_OBJECT

private slots:
    void reasonInTheWindowsLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reason");  // the message variable the reason starts with
        for (int language : {0, 1}) {
            const char* l = language == 0 ? "cz" : "en";
            QTest::addRow("%s, missing", l) << language << "/dev/bh35q-no-such-port" << "MsgPortMissing";
            QTest::addRow("%s, busy", l) << language << "DEMO" << "MsgPortBusy";
            QTest::addRow("%s, denied", l) << language << "/dev/bh35q-denied" << "MsgPortDenied";
            // /dev/null exists and can be opened, but it is no terminal device, so this row
            // differs from the missing one.
            QTest::addRow("%s, not serial", l) << language << "/dev/null" << "MsgPortNotSerial";
        }
    }

    void reasonInTheWindowsLanguage()
    {
        QFETCH(int, language);
        QFETCH(QString, port);
        QFETCH(QString, reason);
        std::vector<RecordedBox> boxes;
        SetErrorBoxObserver([&](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(), box.informativeText()});
        });
        auto line = std::make_shared<VirtualLine>();
        line->paced = false;
        TFrmMainOptions options;
        options.demoLine = line;
        // The system refuses this one device for want of permission.
        options.backendFactory = [](const std::string& device) -> std::unique_ptr<SerialBackend> {
            struct Refusing : VirtualPort {
                using VirtualPort::VirtualPort;
                // The denial is thrown here instead of being provoked through file permissions, so
                // the row does not depend on the account that runs the test.
                void open(const std::string& d) override { throw EComError("Permission denied: " + d, ComErrorKind::Denied); }
            };
            if (device == "/dev/bh35q-denied")
                return std::make_unique<Refusing>(std::make_shared<VirtualLine>());
            return MakeSystemSerialBackend();
        };
        TFrmMain w(options);
        VirtualPort holder(line);  // another program holds the demo port
        // The line must be taken before the click for the busy row. In the other rows the holder
        // stays unopened.
        if (port == QLatin1String("DEMO"))
            holder.open("DEMO");
        language == 0 ? w.MLangCZClick() : w.MLangENClick();

        w.CmbBxPort->setEditText(port);
        QTest::mouseClick(w.SpdBtnConnect, Qt::LeftButton);
        // A failed check returns from the function at once. The observer refers to the local list
        // of boxes, so it is taken off before the first check.
        SetErrorBoxObserver({});

        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].text, w.MsgInvalidPort);
        QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        const QString expected = reasonText(w, reason);
        // An empty string is contained in any string, so without this check the next one would
        // pass for a message with no text.
        QVERIFY(!expected.isEmpty());
        // The informative text is HTML, so the reason is escaped the same way before it is looked
        // for.
        QVERIFY2(boxes[0].informative.contains(expected.toHtmlEscaped()), qPrintable(boxes[0].informative));
        if (reason == QLatin1String("MsgPortDenied")) {
            // Then the note to log in again, and the command on a line that never wraps.
            QVERIFY2(boxes[0].informative.contains(w.MsgPortLogInAgain.toHtmlEscaped()), qPrintable(boxes[0].informative));
            QVERIFY2(boxes[0].informative.contains(QStringLiteral("white-space:pre\"><code>") +
                                                   QString::fromStdString(DialoutCommand()) + QStringLiteral("</code>")),
                     qPrintable(boxes[0].informative));
        }
        // After a refusal the user can try again: Connect is enabled and no port is held open.
        QVERIFY(w.SpdBtnConnect->isEnabled());
        QVERIFY(!w.ComPort.Active());
    }

    // Each reason is in both languages, and they differ.
    void reasonsTranslated()
    {
        WindowFixture fx;
        TFrmMain& w = fx.w();
        w.MLangCZClick();
        // The list keeps copies of the strings, since the next language click refills the same
        // members. Both lists must name the members in the same order, as they are compared by
        // index.
        const QStringList czech = {w.MsgPortMissing, w.MsgPortBusy, w.MsgPortDenied, w.MsgPortLogInAgain, w.MsgPortNotSerial};
        w.MLangENClick();
        const QStringList english = {w.MsgPortMissing, w.MsgPortBusy, w.MsgPortDenied, w.MsgPortLogInAgain, w.MsgPortNotSerial};
        for (int i = 0; i < czech.size(); ++i) {
            QVERIFY(!czech[i].isEmpty());
            QVERIFY(!english[i].isEmpty());
            QVERIFY(czech[i] != english[i]);
        }
    }

private:
    // Any name not tested for here gives the last text, so a new reason in the table needs its own
    // branch.
    static QString reasonText(const TFrmMain& w, const QString& name)
    {
        if (name == QLatin1String("MsgPortMissing"))
            return w.MsgPortMissing;
        if (name == QLatin1String("MsgPortBusy"))
            return w.MsgPortBusy;
        if (name == QLatin1String("MsgPortDenied"))
            return w.MsgPortDenied;
        return w.MsgPortNotSerial;
    }
};

QTEST_MAIN(TestPortRefusal)
#include "test_port_refusal.moc"
