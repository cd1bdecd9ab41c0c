// The value fields: any change shows the field's red mark; Enter writes the value.
#include "app/frm_main.h"

#include "widgets/error_box.h"
#include "widgets/spin_edit.h"

#include <QLabel>

#define BH35_DEFINE_FIELD_HANDLERS(name)                                                   \
    void TFrmMain::SpnEdt##name##Change() { Lbl##name##CH->show(); }                        \
    void TFrmMain::SpnEdt##name##KeyPress(QChar&) { ValueFieldKeyPress(&TDeviceConfig::name); }
BH35_VALUE_FIELDS(BH35_DEFINE_FIELD_HANDLERS)
#undef BH35_DEFINE_FIELD_HANDLERS

void TFrmMain::ValueFieldKeyPress(std::int32_t TDeviceConfig::*fieldOfRecord)
{
    const TParam& param = *ParamForField(fieldOfRecord);
    TSpinEdit* field = ValueField(param);
    QLabel* mark = ValueMark(param);
    // Only a commit request (Enter) does anything here. The mark goes away only when the
    // field's value has been sent: a key that changes nothing (Escape, Ctrl+C) leaves a
    // pending change marked as pending.
    if (field->Tag != 1)
        return;
    field->Tag = 0;
    // Only a whole number typed by the user is written; anything else stays pending, so
    // the unit never gets a value nobody chose.
    const std::optional<int> value = field->WholeNumber();
    if (!value)
        return;
    field->SetValue(*value);  // a number beyond the bounds is written as the bound
    const bool written = SendEE(cmdWriteParam, param.address, *value) == 1;
    mark->hide();
    if (!written) {
        ShowErrorBox(this, MsgLinkLost);
        ShowConnect();
    }
}
