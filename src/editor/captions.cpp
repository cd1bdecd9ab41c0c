// The words a person reads for each setting and value: the window's own captions, so the
// file commands and the report speak as the configuration panel does, in its language.
#include "app/frm_main.h"
#include "editor/word_controls.h"

#include "widgets/radio_button.h"
#include "widgets/spin_edit.h"

#include <QGroupBox>
#include <QLabel>

namespace {
QString groupTitle(const QWidget* control)
{
    const auto* group = qobject_cast<const QGroupBox*>(control->parentWidget());
    return group ? group->title().trimmed() : QString();
}
}  // namespace

QString TFrmMain::SettingCaption(const TParam& param) const
{
    if (param.isValue()) {
        const TSpinEdit* field = ValueField(param);
        const auto* label = findChild<QLabel*>(QLatin1String("Lbl") + QLatin1String(param.fieldName));
        return groupTitle(field) + QStringLiteral(" – ") + label->text();
    }
    return groupTitle(ButtonNamed(ButtonFor(param, param.choices.front().value)));
}

QString TFrmMain::SettingValueText(const TParam& param, std::int32_t value) const
{
    if (!param.isValue())
        if (const char* button = ButtonFor(param, value))
            return ButtonNamed(button)->text();
    return QString::number(value);
}

QString TFrmMain::SettingChangeText(const TParam& param, std::int32_t from, std::int32_t to) const
{
    return SettingCaption(param) + QStringLiteral(": ") + SettingValueText(param, from) + QStringLiteral(" → ") +
           SettingValueText(param, to);
}
