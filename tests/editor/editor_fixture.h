#pragma once
// A shown window connected to the virtual unit, and the person's gestures on it: a mouse
// click on a selection button (on its own tab), typing into a value field.
#include "../support/window_fixture.h"

#include "core/files/config_file.h"
#include "core/unit/config_words.h"

#include <QApplication>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>

#include <utility>
#include <vector>

using UnitWrites = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

// A configuration file holding the factory configuration of the virtual unit with the given changes.
inline std::string fileWith(const PartialConfig& changes)
{
    TDeviceConfig config;
    const VirtualUnit factory;
    for (const TParam& p : ParamMap())
        config.*p.field = p.decode(factory.word(p.address));
    ConfigFile file;
    file.settings = AllSettings(WithSettings(config, changes));
    return WriteConfigFile(file);
}

class EditorFixture : public WindowFixture {
public:
    using WindowFixture::WindowFixture;
    // Shows the window and connects to DEMO; the handshake's frames are forgotten unless
    // asked for. False when the configuration panel did not come up.
    bool connect(bool keepHandshakeLog = false)
    {
        window->show();
        if (!QTest::qWaitForWindowActive(window.get()))
            return false;
        connectTo();
        if (!keepHandshakeLog)
            unit().clearLog();
        return onConfigPanel();
    }

    QWidget* tabOf(QWidget* control) const
    {
        return window->TbOptions->isAncestorOf(control) ? window->TbOptions : window->TbSignals;
    }
    // The tab that holds a control is brought to the front first, as a person would.
    void showTabOf(QWidget* control) { window->PgControl->setCurrentWidget(tabOf(control)); }
    // Shown when its tab is in front, whichever tab is in front now.
    bool shownOnItsTab(QWidget* control) const { return control->isVisibleTo(tabOf(control)); }

    // A click on the button's round indicator: a wide button with a short text does not
    // take clicks beyond its text.
    void click(const char* name)
    {
        TRadioButton* b = button(name);
        showTabOf(b);
        QStyleOptionButton option;
        option.initFrom(b);
        const QPoint at = b->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, b).center();
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, at);
    }

    // An arrow key on a group's button that has the focus, as a keyboard user moves on.
    void arrowFrom(const char* name, Qt::Key key)
    {
        TRadioButton* b = button(name);
        showTabOf(b);
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, key);
    }

    // Selects the field's whole text and types over it (an empty text just clears it).
    void type(const char* name, const QString& text)
    {
        TSpinEdit* f = field(name);
        showTabOf(f);
        f->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(f, Qt::Key_Backspace);
        else
            QTest::keyClicks(f, text);
    }

    void enter(const char* name) { QTest::keyClick(field(name), Qt::Key_Return); }

    QString text(const char* name) { return field(name)->text(); }
    bool markShown(const char* name) { return shownOnItsTab(label(name)); }

    // The write frame for a word, under this connection's link address.
    TLinkFrame writeFrame(std::uint8_t address, std::int32_t value) const
    {
        return TLinkFrame::requestWrite(cmdWriteParam, static_cast<std::uint8_t>(window->LinkAddress), address,
                                        value);
    }
};
