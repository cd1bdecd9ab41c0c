/*
 * Ties configuration words to the names of their window controls through one table, searched by
 * the word's member pointer. Lookups from a word read its row directly, while lookups from a
 * button walk ParamMap() and the choices of its words until a name matches. Button i of a row and
 * choice i of the word must stand for the same value.
 */
#include "editor/word_controls.h"

#include <cstring>

namespace {
struct TWordControls {
    std::int32_t TDeviceConfig::*field;
    // Slots not given are null, as are all four in a numeric row. A word must not have more
    // choices than its row has names, since strcmp() reads buttons[i] for each choice.
    const char* buttons[4];  // in the order of the word's choices
    const char* valueField;
    const char* mark;
    bool redraw;
};

using C = TDeviceConfig;

const TWordControls Controls[] = {
    {&C::AI1Range, {"RdBtnAI1_020", "RdBtnAI1_420", "RdBtnAI1_010"}, nullptr, nullptr, true},
    {&C::AORange, {"RdBtnAO_020", "RdBtnAO_420", "RdBtnAO_010"}, nullptr, nullptr, true},
    {&C::FilterType, {"RdBtnFilt0", "RdBtnFilt1", "RdBtnFilt2"}, nullptr, nullptr, false},
    {&C::AI2Range, {"RdBtnAI2_020", "RdBtnAI2_420", "RdBtnAI2_010"}, nullptr, nullptr, false},
    {&C::IN1ZERO, {}, "SpnEdtIN1ZERO", "LblIN1ZEROCH", false},
    {&C::IN1END, {}, "SpnEdtIN1END", "LblIN1ENDCH", false},
    {&C::IN2ZERO, {}, "SpnEdtIN2ZERO", "LblIN2ZEROCH", false},
    {&C::IN2END, {}, "SpnEdtIN2END", "LblIN2ENDCH", false},
    {&C::OUTZERO, {}, "SpnEdtOUTZERO", "LblOUTZEROCH", false},
    {&C::OUTEND, {}, "SpnEdtOUTEND", "LblOUTENDCH", false},
    {&C::Operation, {"RdBtnAdd", "RdBtnSub", "RdBtnAvg", "RdBtnSQRT"}, nullptr, nullptr, true},
    {&C::SignalLimit, {"RdBtnNoReaction", "RdBtnZeroDrop", "RdBtnMaxRise", "RdBtn35mADrop"}, nullptr,
     nullptr, false},
};

const TWordControls& controlsOf(const TParam& param)
{
    for (const TWordControls& c : Controls)
        if (c.field == param.field)
            return c;
    return Controls[0];  // unreachable: every word of the map has a row
}
}  // namespace

const char* ButtonFor(const TParam& param, std::int32_t value)
{
    const TWordControls& controls = controlsOf(param);
    // The index of the matching choice picks the button: a value equal to choices[2].value gives
    // buttons[2].
    for (std::size_t i = 0; i < param.choices.size(); ++i)
        if (param.choices[i].value == value)
            return controls.buttons[i];
    return nullptr;
}

TButtonChoice ChoiceForButton(const char* button)
{
    for (const TParam& param : ParamMap()) {
        const TWordControls& controls = controlsOf(param);
        for (std::size_t i = 0; i < param.choices.size(); ++i)
            if (std::strcmp(controls.buttons[i], button) == 0)
                return {&param, &param.choices[i]};
    }
    // No button has this name: both pointers are null, so ParamForButton() gives nullptr too.
    return {};
}

const TParam* ParamForButton(const char* button) { return ChoiceForButton(button).param; }
const char* ValueFieldName(const TParam& param) { return controlsOf(param).valueField; }
const char* MarkName(const TParam& param) { return controlsOf(param).mark; }
bool RedrawsView(const TParam& param) { return controlsOf(param).redraw; }
