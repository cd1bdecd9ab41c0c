#pragma once
// Which control of the window shows each configuration word: the radio button of each
// value of an enumerated word, the numeric field and pending-change mark of a begin or
// end value, and whether writing the word redraws the view.

#include "core/unit/config_words.h"

// The button that stands for one value of an enumerated word; nullptr when the value is
// outside the word's set.
const char* ButtonFor(const TParam& param, std::int32_t value);
// The word and value a radio button stands for.
struct TButtonChoice {
    const TParam* param = nullptr;
    const TChoice* choice = nullptr;
};
TButtonChoice ChoiceForButton(const char* button);
const TParam* ParamForButton(const char* button);

// The numeric field and its mark (begin/end values), else nullptr.
const char* ValueFieldName(const TParam& param);
const char* MarkName(const TParam& param);
// The selection handlers redraw the view after writing this word.
bool RedrawsView(const TParam& param);
