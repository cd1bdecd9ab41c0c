// The selection handlers: a radio button that becomes checked writes its value to the
// unit at once. One body serves all twenty; each button keeps its own named handler.
#include "app/frm_main.h"
#include "editor/word_controls.h"

#include "widgets/error_box.h"
#include "widgets/radio_button.h"

#define BH35_DEFINE_CLICK(name) \
    void TFrmMain::name##Click() { SelectionClick(#name); }
BH35_SELECTION_BUTTONS(BH35_DEFINE_CLICK)
#undef BH35_DEFINE_CLICK

void TFrmMain::SelectionClick(const char* button)
{
    const auto [param, choice] = ChoiceForButton(button);

    // The 3.5 mA reaction exists only for the 4-20 mA output; this rule applies even
    // while the view is being filled.
    if (param->field == &TDeviceConfig::SignalLimit && choice->value == sl35mADrop &&
        DeviceConfig.AORange != sr4_20mA) {
        ShowErrorBox(this, Msg35mAOnly);
        RestoreSignalLimitView();
        return;
    }
    if (Loading)
        return;

    DeviceConfig.*param->field = choice->value;
    if (SendEE(cmdWriteParam, param->address, choice->value) != 1) {
        ShowErrorBox(this, MsgLinkLost);
        ShowConnect();
    }
    if (RedrawsView(*param))
        DrawForm();
}

void TFrmMain::RestoreSignalLimitView()
{
    // The screen shows the reaction in force, not the refused one; nothing is written.
    const TParam* param = ParamForField(&TDeviceConfig::SignalLimit);
    if (const char* stored = ButtonFor(*param, DeviceConfig.SignalLimit))
        ButtonNamed(stored)->setCheckedSilently(true);
    else
        RdBtn35mADrop->setCheckedSilently(false);
}
