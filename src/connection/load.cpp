// Reading the unit's twelve configuration words into the record and the value fields.
#include "app/frm_main.h"

#include "widgets/spin_edit.h"

#include <QLabel>
#include <QProgressBar>

void TFrmMain::LoadEE()
{
    PrgBarLoadEE->show();
    Loading = true;
    lastLoad_.clear();
    // An unreadable word keeps its previous value, without a message.
    Session.load([this](int step, const TParam&) { PrgBarLoadEE->setValue(step); },
                 [this](const WordRead& read) {
                     if (read.exchange.replyRead())
                         ShowResponseTime(read.exchange);
                     if (!read.exchange.valid())
                         return;
                     lastLoad_.push_back({read.param, read.value});
                     if (TSpinEdit* field = ValueField(*read.param))
                         field->SetValue(read.value);
                 });
    for (const TParam& param : ParamMap())
        if (QLabel* mark = ValueMark(param))
            mark->hide();
}
