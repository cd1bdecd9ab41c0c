#pragma once
// A window on the in-process virtual unit, with the error boxes recorded instead of
// waiting for someone to press OK.

#include "app/frm_main.h"
#include "editor/word_controls.h"
#include "widgets/error_box.h"
#include "widgets/radio_button.h"
#include "widgets/spin_edit.h"
#include "core/sim/virtual_port.h"
#include "support/frame_hex.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <filesystem>
#include <memory>

// A frame as text, "FF 5A 00 00 00 F9 33".
inline QString hex(const TLinkFrame& frame) { return QString::fromStdString(frameHex(frame)); }

// The frames the unit received, as text, oldest first.
inline QStringList hexFrames(const VirtualUnit& unit)
{
    QStringList frames;
    for (const TLinkFrame& f : unit.framesReceived())
        frames << hex(f);
    return frames;
}

// A message of the window by the name of its member ("MsgLinkLost") in the language shown.
inline QString windowMessage(const TFrmMain& w, const QString& name)
{
    const std::pair<const char*, QString TFrmMain::*> vars[] = {
        {"MsgLinkLost", &TFrmMain::MsgLinkLost},       {"MsgInvalidPort", &TFrmMain::MsgInvalidPort},
        {"MsgCableLost", &TFrmMain::MsgCableLost},     {"MsgNoConverter", &TFrmMain::MsgNoConverter},
        {"MsgSelectPort", &TFrmMain::MsgSelectPort},   {"Msg35mAOnly", &TFrmMain::Msg35mAOnly}};
    for (auto [n, member] : vars)
        if (name == QLatin1String(n))
            return w.*member;
    return QStringLiteral("<no message %1>").arg(name);
}

// Runs the reports the port's watcher has posted to the window. Once the window has closed
// the port its watcher has stopped, so nothing more can come from it; false while the port
// is open, when a report could still be on its way.
inline bool runWatcherReports(const TFrmMain& w)
{
    if (w.ComPort.Active())
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

struct RecordedBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QString informative;
};

class WindowFixture {
public:
    // `historyFile`: the commissioning history the window records to; none by default.
    explicit WindowFixture(bool paced = false, std::filesystem::path historyFile = {})
        : line(std::make_shared<VirtualLine>())
    {
        line->paced = paced;
        SetErrorBoxObserver([this](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(), box.informativeText()});
            if (onBox)
                onBox(box);
        });
        TFrmMainOptions options;
        options.demoLine = line;
        options.historyFile = std::move(historyFile);
        window = std::make_unique<TFrmMain>(options);
    }
    ~WindowFixture()
    {
        window.reset();
        SetErrorBoxObserver({});
    }

    VirtualUnit& unit() { return line->unit; }
    TFrmMain& w() { return *window; }

    QStringList messages() const
    {
        QStringList texts;
        for (const RecordedBox& b : boxes)
            texts << b.text;
        return texts;
    }

    // Presses Connect with the port box showing the given text.
    void connectTo(const QString& port = QStringLiteral("DEMO"))
    {
        window->CmbBxPort->setEditText(port);
        QTest::mouseClick(window->SpdBtnConnect, Qt::LeftButton);
    }

    // Shows the window and waits until it is active with the focus in the port box, where
    // it is at start. False when that does not happen.
    bool showWithFocusInPortBox()
    {
        window->show();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        QLineEdit* edit = window->CmbBxPort->lineEdit();
        return QTest::qWaitFor([edit] { return edit->hasFocus(); });
    }

    bool onConfigPanel() const { return window->PanelConfig->isVisibleTo(window.get()) && !window->PanelConnect->isVisibleTo(window.get()); }
    // The connect view as ShowConnect leaves it: port closed, Connect enabled.
    bool onConnectPanel() const
    {
        return window->PanelConnect->isVisibleTo(window.get()) && !window->PanelConfig->isVisibleTo(window.get()) &&
               window->SpdBtnConnect->isEnabled() && !window->ComPort.Active();
    }

    TRadioButton* button(const char* name) const { return window->ButtonNamed(name); }
    TSpinEdit* field(const char* name) const { return window->findChild<TSpinEdit*>(QLatin1String(name)); }
    QLabel* label(const char* name) const { return window->findChild<QLabel*>(QLatin1String(name)); }

    std::shared_ptr<VirtualLine> line;
    std::unique_ptr<TFrmMain> window;
    std::vector<RecordedBox> boxes;
    std::function<void(QMessageBox&)> onBox;
};
