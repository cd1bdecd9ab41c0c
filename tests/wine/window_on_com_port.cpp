// The real window on a real COM port, for Windows: scripts/wine-tests.sh runs it under Wine
// on Xvfb with the windows platform, against a unit served by rd14-sim. The slots run in
// order, one step of a technician's visit each: connect with Enter in the port box, write
// one setting, save the configuration and the report under Czech names, end the connection
// and close the window. The script checks afterwards what the unit holds, the files and the
// history; here each step checks what the window shows.
//
// BH35_WINDOW_PORT   the COM port of the unit ("COM21")
// BH35_WINDOW_DIR    the folder the files go to
// BH35_WINDOW_SHOT   where the screenshot of the connected window goes (PNG), when given
// BH35_WINDOW_SCALE  the scale the window must be shown at ("1.5"), when given: the script sets
//                    the display's scale and this checks that it reached the window
#include "app/frm_main.h"
#include "core/history/history_store.h"
#include "widgets/error_box.h"
#include "widgets/radio_button.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

// The texts the window shows cut short: a label, button or group title whose text needs
// more room than the control has (its size hint's width, its font's height), as
// "name: text (needs, has)".
QStringList cutTexts(const QWidget& window)
{
    QStringList cut;
    const auto tooSmall = [](const QWidget& control, QSize needed) {
        return needed.width() > control.width() || control.fontMetrics().height() > control.height();
    };
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->isVisibleTo(&window))
            continue;
        QString text;
        QSize needed;
        if (const auto* label = qobject_cast<const QLabel*>(control); label && !label->wordWrap() &&
                                                                          !label->text().isEmpty()) {
            text = label->text();
            needed = label->minimumSizeHint();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control);
                   button && !button->text().isEmpty()) {
            text = button->text();
            needed = button->sizeHint();
        } else if (const auto* group = qobject_cast<const QGroupBox*>(control); group && !group->title().isEmpty()) {
            text = group->title();
            needed = QSize(group->fontMetrics().horizontalAdvance(text), group->fontMetrics().height());
        }
        if (!text.isEmpty() && tooSmall(*control, needed))
            cut << QStringLiteral("%1: %2 (needs %3x%4, has %5x%6)")
                       .arg(control->objectName(), text)
                       .arg(needed.width())
                       .arg(needed.height())
                       .arg(control->width())
                       .arg(control->height());
    }
    return cut;
}

}  // namespace

class WindowOnComPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        port_ = env("BH35_WINDOW_PORT");
        dir_ = env("BH35_WINDOW_DIR");
        if (port_.isEmpty() || dir_.isEmpty())
            QSKIP("BH35_WINDOW_PORT and BH35_WINDOW_DIR name the unit's port and the files' folder");
        QVERIFY(QDir().mkpath(dir_));
        // A box the window shows is recorded and closed: none is expected on this visit.
        SetErrorBoxObserver([this](QMessageBox& box) {
            boxes_ << box.text() + QLatin1Char(' ') + box.informativeText();
            QTimer::singleShot(0, &box, &QDialog::reject);
        });
        TFrmMainOptions options;
        options.historyFile = HistoryLocation();  // as the program itself: %LOCALAPPDATA%\BH35_Q
        window_ = std::make_unique<TFrmMain>(options);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // The port typed into the port box, then Enter: the handshake and the load of the
    // twelve settings.
    void connectsWithEnterInThePortBox()
    {
        TFrmMain& w = *window_;
        // The port box lists the ports once it is first painted.
        QTRY_VERIFY2(w.CmbBxPort->findText(port_) >= 0, qPrintable(port_ + QStringLiteral(" is not in the port box")));
        QLineEdit* edit = w.CmbBxPort->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, port_);
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(w.PanelConfig->isVisible() && !w.PrgBarLoadEE->isVisible(), 20000);
        QVERIFY(w.ComPort.Active());
        QCOMPARE(w.UnitFirmware, QStringLiteral("1.101/120521"));
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join(u'\n')));
        QVERIFY(w.StatusText(1).contains(port_));
    }

    // The connected window as a technician sees it: Windows's own style from the folder's
    // plugin, and no text cut short (at 150 % too, when the script runs this at that scale).
    void showsEveryTextWhole()
    {
        TFrmMain& w = *window_;
        QCOMPARE(QApplication::style()->name(), QStringLiteral("windowsvista"));
        if (const QString scale = env("BH35_WINDOW_SCALE"); !scale.isEmpty()) {
            bool number = false;
            const double wanted = scale.toDouble(&number);
            QVERIFY2(number, qPrintable(QStringLiteral("BH35_WINDOW_SCALE is not a number: ") + scale));
            QCOMPARE(w.devicePixelRatioF(), wanted);
        }
        QTest::qWait(0);  // the paint of the panel just shown
        if (const QString shot = env("BH35_WINDOW_SHOT"); !shot.isEmpty()) {
            w.repaint();
            const QPixmap screen = w.screen()->grabWindow(0);
            QVERIFY(!screen.isNull());
            QVERIFY2(screen.save(shot, "PNG"), qPrintable(shot));
        }
        const QStringList cut = cutTexts(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }

    // One setting written: the polynomial filter, clicked.
    void writesOneSetting()
    {
        TFrmMain& w = *window_;
        TRadioButton* polynomial = w.ButtonNamed("RdBtnFilt2");
        QVERIFY(polynomial && !polynomial->isChecked());
        QTest::mouseClick(polynomial, Qt::LeftButton);
        QTRY_VERIFY(polynomial->isChecked());
        QVERIFY(w.ComPort.Active());
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join(u'\n')));
    }

    // File › Save configuration, to a name with Czech letters, with a tag.
    void savesTheConfigurationUnderACzechName()
    {
        window_->Dialogs.tag = [](const QString&) { return QStringLiteral("PS3 čerpadlo"); };
        const QString path = saveThrough(window_->MFileSaveConfig, QStringLiteral("čerpadlo Žďár.json"));
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join(u'\n')));
    }

    // File › Save report (PDF), to a name with Czech letters.
    void writesTheReport()
    {
        const QString path = saveThrough(window_->MFileSaveReport, QStringLiteral("protokol čerpadlo.pdf"));
        QFile pdf(path);
        QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(path));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join(u'\n')));
    }

    // Communication › End connection: the port closed, the port box back.
    void endsTheConnection()
    {
        TFrmMain& w = *window_;
        w.MCommEnd->trigger();
        QVERIFY(!w.ComPort.Active());
        QVERIFY(w.PanelConnect->isVisible());
        QVERIFY(!w.PanelConfig->isVisible());
    }

    // File › Close: the window goes.
    void closes()
    {
        TFrmMain& w = *window_;
        w.MFileClose->trigger();
        QTRY_VERIFY(!w.isVisible());
        window_.reset();
        SetErrorBoxObserver({});
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join(u'\n')));
    }

private:
    // Triggers a File menu command whose save dialog answers `name` in the test's folder;
    // the path it answered.
    QString saveThrough(QAction* command, const QString& name)
    {
        const QString path = QDir(dir_).filePath(name);
        QFile::remove(path);
        window_->Dialogs.saveFileName = [path](const QString&, const QString&, const QString&) { return path; };
        command->trigger();
        return path;
    }

    QString port_, dir_;
    std::unique_ptr<TFrmMain> window_;
    QStringList boxes_;
};

QTEST_MAIN(WindowOnComPort)
#include "window_on_com_port.moc"
