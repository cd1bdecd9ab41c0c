#pragma once
// The words a person reads for each setting and its values, in Czech and English: the
// titles, labels and choices of the window's configuration panel, which the window's report
// and the web view's certificate use too. One table, so that a setting reads the same
// wherever it is shown.

#include "core/unit/config_words.h"

#include <array>
#include <span>
#include <string>

// A text in the program's two languages; language 0 is Czech, 1 English (as the window's).
struct Words {
    const char* czech;
    const char* english;
    const char* in(int language) const { return language == 1 ? english : czech; }
};

struct SettingWords {
    std::int32_t TDeviceConfig::*field;
    // The title of the panel's group the setting is in, as the panel shows it (with its
    // spaces): " Kanál 1 ".
    Words group;
    // A begin or end value's label beside its field ("Počátek"); empty for an enumerated word.
    Words label;
    // An enumerated word's choices, in the order of its TParam::choices.
    std::array<Words, 4> choices;
};

// Every setting's words, a row each.
std::span<const SettingWords> AllSettingWords();
const SettingWords& WordsOfSetting(const TParam& param);

// "Kanál 1 – Počátek" for a value, the group's title for an enumerated word ("Operace").
std::string SettingCaptionIn(const TParam& param, int language);
// A choice's words ("Součet"), or the number for a value or a value outside the word's set.
std::string SettingValueIn(const TParam& param, std::int32_t value, int language);
