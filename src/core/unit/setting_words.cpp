#include "core/unit/setting_words.h"

namespace {

using C = TDeviceConfig;

constexpr Words Channel1{" Kanál 1 ", " Channel 1 "};
constexpr Words Channel2{" Kanál 2 ", " Channel 2 "};
constexpr Words Output{" Výstup ", " Output "};
constexpr Words Zero{"Počátek", "Zero"};
constexpr Words End{"Konec", "End"};
constexpr Words None{"", ""};
// The ranges read the same in both languages.
constexpr std::array<Words, 4> Ranges{{{"0 - 20 mA DC", "0 - 20 mA DC"},
                                       {"4 - 20 mA DC", "4 - 20 mA DC"},
                                       {"0 - 10 V DC", "0 - 10 V DC"},
                                       None}};

const SettingWords Table[] = {
    {&C::AI1Range, Channel1, None, Ranges},
    {&C::AORange, Output, None, Ranges},
    {&C::FilterType,
     {" Typ filtru ", " Filter type "},
     None,
     {{{"Bez filtru ( jednotkový skok cca. 180ms )", "Without filter ( Output response cca. 180ms )"},
       {"Klouzavý průměr ( jednotkový skok cca. 600ms )", "Moving average ( Output response cca. 600ms )"},
       {"Polynomický filtr ( jednotkový skok cca. 400ms )", "Polynomial filter ( Output response cca. 400ms )"},
       None}}},
    {&C::AI2Range, Channel2, None, Ranges},
    {&C::IN1ZERO, Channel1, Zero, {}},
    {&C::IN1END, Channel1, End, {}},
    {&C::IN2ZERO, Channel2, Zero, {}},
    {&C::IN2END, Channel2, End, {}},
    {&C::OUTZERO, Output, Zero, {}},
    {&C::OUTEND, Output, End, {}},
    {&C::Operation,
     {" Operace ", " Operation "},
     None,
     {{{"Součet", "Add"}, {"Rozdíl", "Subtract"}, {"Průměr", "Average"}, {"Odmocnina", "Square root"}}}},
    {&C::SignalLimit,
     {" Chybové hlášení 4mA - 20mA (x<3,8mA nebo x>20,2mA) ", " Incorrect input 4mA - 20mA (x<3,8 mA or x>20,2 mA) "},
     None,
     {{{"Bez reakce", "Without reaction"},
       {"Výstup nastaven na 0 mA nebo 0 V", "Output set to 0 mA or 0 V"},
       {"Výstup nastaven na 21 mA nebo 10,4 V", "Output over 21 mA or 10,4 V"},
       {"Výstup nastaven na 3,5 mA", "Output set to 3,5 mA"}}}},
};

std::string trimmed(const char* text)
{
    std::string t = text ? text : "";
    const auto first = t.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return t.substr(first, t.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::span<const SettingWords> AllSettingWords() { return Table; }

const SettingWords& WordsOfSetting(const TParam& param)
{
    for (const SettingWords& w : Table)
        if (w.field == param.field)
            return w;
    return Table[0];  // unreachable: every word of the map has a row
}

std::string SettingCaptionIn(const TParam& param, int language)
{
    const SettingWords& w = WordsOfSetting(param);
    if (param.isValue())
        return trimmed(w.group.in(language)) + " \xE2\x80\x93 " + w.label.in(language);
    return trimmed(w.group.in(language));
}

std::string SettingValueIn(const TParam& param, std::int32_t value, int language)
{
    const SettingWords& w = WordsOfSetting(param);
    for (std::size_t i = 0; i < param.choices.size() && i < w.choices.size(); ++i)
        if (param.choices[i].value == value)
            return w.choices[i].in(language);
    return std::to_string(value);
}
