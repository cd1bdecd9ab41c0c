// Reading the unit's twelve configuration words into the record and the value fields.
#include "app/frm_main.h"

#include "widgets/spin_edit.h"

#include <QLabel>
#include <QProgressBar>

void TFrmMain::LoadEE()
{
    PrgBarLoadEE->show();
    Loading = true;
    int step = 0;
    for (const TParam& param : ParamMap()) {
        PrgBarLoadEE->setValue(++step);
        TLinkFrame reply;
        if (Send(cmdReadParam, param.address, reply) != 1)
            continue;  // an unreadable word keeps its previous value, without a message
        const std::int32_t value = param.decode(reply.word34());
        DeviceConfig.*param.field = value;
        if (TSpinEdit* field = ValueField(param))
            field->SetValue(value);
    }
    for (const TParam& param : ParamMap())
        if (QLabel* mark = ValueMark(param))
            mark->hide();
}
