#include "widgets/radio_button.h"

#include <QPointer>

#include <utility>

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent) {
    // setChecked unchecks the rest of the group before it emits toggled(true), so the
    // handler already sees the group in its new state. Mouse, keyboard and program all
    // end in setChecked; a button that is already checked emits nothing.
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked && !silent_)
            emit Click();
    });
}

void TRadioButton::setCheckedSilently(bool checked) {
    QPointer<TRadioButton> self(this);
    // Saved and restored rather than reset: a handler may nest a silent change on this
    // very button.
    const bool wasSilent = std::exchange(silent_, true);
    // Qt refuses to uncheck the checked button of an auto-exclusive group; the stored
    // state may have none checked, so lift the exclusivity for this one step.
    const bool lift = !checked && autoExclusive();
    if (lift)
        setAutoExclusive(false);
    setChecked(checked);
    if (!self)
        return;
    if (lift)
        setAutoExclusive(true);
    silent_ = wasSilent;
}
