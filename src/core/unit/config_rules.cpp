#include "core/unit/config_rules.h"

#include <algorithm>

Channel2Kind Channel2KindOf(std::int32_t ai2Range)
{
    return ai2Range == sr0_10V ? Channel2Kind::Voltage : Channel2Kind::Current;
}

const char* Channel2KindText(std::int32_t ai2Range)
{
    return Channel2KindOf(ai2Range) == Channel2Kind::Voltage ? "voltage" : "current";
}

bool Channel2Allows(Channel2Kind kind, std::int32_t ai2Range)
{
    if (kind == Channel2Kind::Voltage)
        return ai2Range == sr0_10V;
    return ai2Range == sr0_20mA || ai2Range == sr4_20mA;
}

std::optional<Refusal> CheckValue(const ConfigSetting& setting)
{
    const TParam& p = *setting.param;
    if (p.isValue()) {
        if (setting.value < ValueFieldMin || setting.value > ValueFieldMax)
            return Refusal{RefusalKind::OutOfBounds, setting};
    } else if (!p.choiceFor(setting.value)) {
        return Refusal{RefusalKind::NotInSet, setting};
    }
    return std::nullopt;
}

PartialConfig ChangedSettings(const TDeviceConfig& unit, const PartialConfig& changes)
{
    PartialConfig changed;
    for (const TParam& p : ParamMap())
        for (const ConfigSetting& s : changes)
            if (s.param == &p && unit.*p.field != s.value)
                changed.push_back(s);
    return changed;
}

bool BreaksReactionRule(const TDeviceConfig& config)
{
    return config.SignalLimit == sl35mADrop && config.AORange != sr4_20mA;
}

namespace {
const ConfigSetting* find(const PartialConfig& settings, std::int32_t TDeviceConfig::*field)
{
    for (const ConfigSetting& s : settings)
        if (s.param->field == field)
            return &s;
    return nullptr;
}
}  // namespace

std::optional<Refusal> CheckChanges(const TDeviceConfig& unit, const PartialConfig& changes,
                                    const UnitCapabilities& capabilities)
{
    for (const ConfigSetting& s : changes)
        if (auto refused = CheckValue(s))
            return refused;
    if (const ConfigSetting* ai2 = find(changes, &TDeviceConfig::AI2Range))
        if (!Channel2Allows(Channel2KindOf(unit.AI2Range), ai2->value))
            return Refusal{RefusalKind::Channel2Kind, *ai2};
    const ConfigSetting* output = find(changes, &TDeviceConfig::AORange);
    const ConfigSetting* reaction = find(changes, &TDeviceConfig::SignalLimit);
    if (capabilities.reaction && (output || reaction) && BreaksReactionRule(WithSettings(unit, changes)))
        return Refusal{RefusalKind::ReactionNeeds4To20, reaction ? *reaction : *output};
    return std::nullopt;
}

PartialConfig SafeWriteOrder(const TDeviceConfig& unit, const PartialConfig& changes)
{
    PartialConfig ordered = ChangedSettings(unit, changes);
    auto at = [&ordered](std::int32_t TDeviceConfig::*field) {
        return std::find_if(ordered.begin(), ordered.end(),
                            [field](const ConfigSetting& s) { return s.param->field == field; });
    };
    const auto output = at(&TDeviceConfig::AORange);
    const auto reaction = at(&TDeviceConfig::SignalLimit);
    if (output == ordered.end() || reaction == ordered.end())
        return ordered;
    const bool entering = reaction->value == sl35mADrop;
    const bool leaving = unit.SignalLimit == sl35mADrop && !entering;
    const bool outputFirst = output < reaction;
    // Entering 3.5 mA needs the 4-20 mA output already there; leaving it must come before
    // the output leaves 4-20 mA.
    if ((entering && !outputFirst) || (leaving && outputFirst))
        std::iter_swap(output, reaction);
    return ordered;
}

SettingsForUnit SplitForUnit(const PartialConfig& settings, const UnitCapabilities& capabilities)
{
    SettingsForUnit split;
    for (const ConfigSetting& s : settings)
        (capabilities.has(*s.param) ? split.onUnit : split.leftAlone).push_back(s);
    return split;
}

PartialConfig UnitSettings(const TDeviceConfig& config, const UnitCapabilities& capabilities)
{
    return SplitForUnit(AllSettings(config), capabilities).onUnit;
}

WritePlan PlanWrite(const TDeviceConfig& unit, const PartialConfig& wanted, const UnitCapabilities& capabilities)
{
    SettingsForUnit split = SplitForUnit(wanted, capabilities);
    const PartialConfig changed = ChangedSettings(unit, split.onUnit);
    if (std::optional<Refusal> refused = CheckChanges(unit, changed, capabilities))
        return {refused, {}, std::move(split.leftAlone)};
    return {std::nullopt, SafeWriteOrder(unit, changed), std::move(split.leftAlone)};
}
