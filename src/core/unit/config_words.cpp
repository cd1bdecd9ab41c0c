#include "core/unit/config_words.h"

#include <stdexcept>

namespace {
constexpr TChoice RangeChoices[] = {{sr0_20mA, "0-20mA"}, {sr4_20mA, "4-20mA"}, {sr0_10V, "0-10V"}};
constexpr TChoice FilterChoices[] = {{ftNone, "none"}, {ftMovingAverage, "moving-average"},
                                     {ftPolynomial, "polynomial"}};
constexpr TChoice OperationChoices[] = {{opAdd, "add"}, {opSub, "subtract"}, {opAvg, "average"},
                                        {opSqrt, "sqrt"}};
constexpr TChoice SignalLimitChoices[] = {{slNoReaction, "none"}, {slZeroDrop, "zero"},
                                          {slMaxRise, "max"}, {sl35mADrop, "3.5mA"}};

using W = WordEncoding;
using C = TDeviceConfig;

const TParam Map[] = {
    {4, &C::AI1Range, "AI1Range", "ai1.range", W::Unsigned, RangeChoices},
    {6, &C::AORange, "AORange", "ao.range", W::Unsigned, RangeChoices},
    {8, &C::FilterType, "FilterType", "filter", W::Unsigned, FilterChoices},
    {80, &C::AI2Range, "AI2Range", "ai2.range", W::Unsigned, RangeChoices},
    {94, &C::IN1ZERO, "IN1ZERO", "ai1.begin", W::Signed, {}},
    {96, &C::IN1END, "IN1END", "ai1.end", W::Signed, {}},
    {98, &C::IN2ZERO, "IN2ZERO", "ai2.begin", W::Signed, {}},
    {100, &C::IN2END, "IN2END", "ai2.end", W::Signed, {}},
    {102, &C::OUTZERO, "OUTZERO", "ao.begin", W::Signed, {}},
    {104, &C::OUTEND, "OUTEND", "ao.end", W::Signed, {}},
    {82, &C::Operation, "Operation", "operation", W::Unsigned, OperationChoices},
    {44, &C::SignalLimit, "SignalLimit", "reaction", W::Unsigned, SignalLimitChoices},
};
const TParam* const Reading[] = {&Map[0], &Map[4], &Map[5], &Map[3], &Map[6], &Map[7],
                                  &Map[10], &Map[1], &Map[8], &Map[9], &Map[2], &Map[11]};
}  // namespace

std::span<const TParam* const> ReadingOrder() { return Reading; }

std::int32_t TParam::decode(std::uint16_t word) const
{
    if (encoding == WordEncoding::Signed)
        return word >= 32768 ? std::int32_t(word) - 65536 : std::int32_t(word);
    return word;
}

const TChoice* TParam::choiceFor(std::int32_t value) const
{
    for (const TChoice& c : choices)
        if (c.value == value)
            return &c;
    return nullptr;
}

const TChoice* TParam::choiceNamed(std::string_view name) const
{
    for (const TChoice& c : choices)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::span<const TParam> ParamMap() { return Map; }

const TParam* FindParamAt(std::uint8_t address)
{
    for (const TParam& p : Map)
        if (p.address == address)
            return &p;
    return nullptr;
}

const TParam& ParamAt(std::uint8_t address)
{
    if (const TParam* p = FindParamAt(address))
        return *p;
    throw std::out_of_range("no configuration word at this address");
}

const TParam* ParamForField(std::int32_t TDeviceConfig::*field)
{
    for (const TParam& p : Map)
        if (p.field == field)
            return &p;
    return nullptr;
}

const TParam* ParamForKey(std::string_view key)
{
    for (const TParam& p : Map)
        if (key == p.key)
            return &p;
    return nullptr;
}

std::string ValueText(const TParam& p, std::int32_t value)
{
    if (const TChoice* c = p.choiceFor(value))
        return c->name;
    return std::to_string(value);
}

PartialConfig AllSettings(const TDeviceConfig& config)
{
    PartialConfig settings;
    for (const TParam& p : ParamMap())
        settings.push_back({&p, config.*p.field});
    return settings;
}

TDeviceConfig WithSettings(TDeviceConfig config, const PartialConfig& settings)
{
    for (const ConfigSetting& s : settings)
        if (s.param)
            config.*s.param->field = s.value;
    return config;
}

