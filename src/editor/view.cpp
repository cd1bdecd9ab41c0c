// Showing the record on the radio buttons, with the rules that tie the view together.
#include "app/frm_main.h"
#include "editor/word_controls.h"

#include "widgets/radio_button.h"
#include "widgets/spin_edit.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>

TRadioButton* TFrmMain::ButtonNamed(const char* name) const
{
    return findChild<TRadioButton*>(QLatin1String(name));
}

TSpinEdit* TFrmMain::ValueField(const TParam& param) const
{
    const char* name = ValueFieldName(param);
    return name ? findChild<TSpinEdit*>(QLatin1String(name)) : nullptr;
}

QLabel* TFrmMain::ValueMark(const TParam& param) const
{
    const char* name = MarkName(param);
    return name ? findChild<QLabel*>(QLatin1String(name)) : nullptr;
}

void TFrmMain::DrawForm()
{
    EnsureConfigPanel();
    // Checking a button that was not checked runs its click handler; a value outside
    // the group's set leaves the group exactly as it is.
    auto show = [this](std::int32_t TDeviceConfig::*field) {
        if (const char* button = ButtonFor(*ParamForField(field), DeviceConfig.*field))
            ButtonNamed(button)->setChecked(true);
    };

    show(&TDeviceConfig::AI1Range);

    // Channel 2's buttons follow the unit's kind: a current unit can switch between its
    // two current ranges, a voltage unit has only 0-10 V. The buttons the kind allows are
    // enabled first, so a current unit after a voltage unit gets its choice back.
    switch (DeviceConfig.AI2Range) {
    case sr0_20mA:
    case sr4_20mA:
        RdBtnAI2_020->setEnabled(true);
        RdBtnAI2_420->setEnabled(true);
        show(&TDeviceConfig::AI2Range);
        RdBtnAI2_010->setEnabled(false);
        break;
    case sr0_10V:
        RdBtnAI2_010->setEnabled(true);
        show(&TDeviceConfig::AI2Range);
        RdBtnAI2_020->setEnabled(false);
        RdBtnAI2_420->setEnabled(false);
        break;
    default:
        break;
    }

    show(&TDeviceConfig::AORange);
    show(&TDeviceConfig::Operation);

    // The square root uses channel 1 only: channel 2 leaves the diagram.
    switch (DeviceConfig.Operation) {
    case opAdd:
    case opSub:
    case opAvg:
    case opSqrt: {
        const bool channel2 = DeviceConfig.Operation != opSqrt;
        GrpBxAI2->setVisible(channel2);
        Bevel2->setVisible(channel2);
        Bevel3->setVisible(channel2);
        break;
    }
    default:
        break;
    }

    show(&TDeviceConfig::FilterType);
    show(&TDeviceConfig::SignalLimit);
}
