#include "connection/params.h"

#include <cstring>
#include <stdexcept>

namespace {
constexpr TChoice AI1Choices[] = {{sr0_20mA, "RdBtnAI1_020"}, {sr4_20mA, "RdBtnAI1_420"},
                                  {sr0_10V, "RdBtnAI1_010"}};
constexpr TChoice AOChoices[] = {{sr0_20mA, "RdBtnAO_020"}, {sr4_20mA, "RdBtnAO_420"},
                                 {sr0_10V, "RdBtnAO_010"}};
constexpr TChoice FilterChoices[] = {{ftNone, "RdBtnFilt0"}, {ftMovingAverage, "RdBtnFilt1"},
                                     {ftPolynomial, "RdBtnFilt2"}};
constexpr TChoice AI2Choices[] = {{sr0_20mA, "RdBtnAI2_020"}, {sr4_20mA, "RdBtnAI2_420"},
                                  {sr0_10V, "RdBtnAI2_010"}};
constexpr TChoice OperationChoices[] = {{opAdd, "RdBtnAdd"}, {opSub, "RdBtnSub"},
                                        {opAvg, "RdBtnAvg"}, {opSqrt, "RdBtnSQRT"}};
constexpr TChoice SignalLimitChoices[] = {{slNoReaction, "RdBtnNoReaction"},
                                          {slZeroDrop, "RdBtnZeroDrop"},
                                          {slMaxRise, "RdBtnMaxRise"},
                                          {sl35mADrop, "RdBtn35mADrop"}};

using W = WordEncoding;
using C = TDeviceConfig;

const TParam Map[] = {
    {4, &C::AI1Range, "AI1Range", W::Unsigned, "GrpBxAI1", nullptr, nullptr, AI1Choices, true},
    {6, &C::AORange, "AORange", W::Unsigned, "GrpBxAO", nullptr, nullptr, AOChoices, true},
    {8, &C::FilterType, "FilterType", W::Unsigned, "GrpBxFilter", nullptr, nullptr, FilterChoices, false},
    {80, &C::AI2Range, "AI2Range", W::Unsigned, "GrpBxAI2", nullptr, nullptr, AI2Choices, false},
    {94, &C::IN1ZERO, "IN1ZERO", W::Signed, "GrpBxAI1", "SpnEdtIN1ZERO", "LblIN1ZEROCH", {}, false},
    {96, &C::IN1END, "IN1END", W::Signed, "GrpBxAI1", "SpnEdtIN1END", "LblIN1ENDCH", {}, false},
    {98, &C::IN2ZERO, "IN2ZERO", W::Signed, "GrpBxAI2", "SpnEdtIN2ZERO", "LblIN2ZEROCH", {}, false},
    {100, &C::IN2END, "IN2END", W::Signed, "GrpBxAI2", "SpnEdtIN2END", "LblIN2ENDCH", {}, false},
    {102, &C::OUTZERO, "OUTZERO", W::Signed, "GrpBxAO", "SpnEdtOUTZERO", "LblOUTZEROCH", {}, false},
    {104, &C::OUTEND, "OUTEND", W::Signed, "GrpBxAO", "SpnEdtOUTEND", "LblOUTENDCH", {}, false},
    {82, &C::Operation, "Operation", W::Unsigned, "GrpBxOper1", nullptr, nullptr, OperationChoices, true},
    {44, &C::SignalLimit, "SignalLimit", W::Unsigned, "GrpBxSignalLimit", nullptr, nullptr,
     SignalLimitChoices, false},
};
}  // namespace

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

std::span<const TParam> ParamMap() { return Map; }

const TParam& ParamAt(std::uint8_t address)
{
    for (const TParam& p : Map)
        if (p.address == address)
            return p;
    throw std::out_of_range("no configuration word at this address");
}

const TParam* ParamForField(std::int32_t TDeviceConfig::*field)
{
    for (const TParam& p : Map)
        if (p.field == field)
            return &p;
    return nullptr;
}

const TParam* ParamForButton(const char* button)
{
    for (const TParam& p : Map)
        for (const TChoice& c : p.choices)
            if (std::strcmp(c.button, button) == 0)
                return &p;
    return nullptr;
}
