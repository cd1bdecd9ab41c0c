#pragma once
// The unit's configuration words that this program knows, and its copy of them: where each
// word lives, how it is encoded, its key in configuration files and its set of values.
// Which control of the window shows a word is the window's business, not this table's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum TSignalRange : std::int32_t { sr0_20mA = 0, sr4_20mA = 1, sr0_10V = 2 };
enum TOperation : std::int32_t { opAdd = 0, opSub = 1, opAvg = 2, opSqrt = 3 };
enum TFilterType : std::int32_t { ftNone = 0, ftMovingAverage = 1, ftPolynomial = 2 };
enum TSignalLimitReaction : std::int32_t {
    slNoReaction = 0, slZeroDrop = 1, slMaxRise = 2, sl35mADrop = 3
};

// Every field is a 32-bit integer. Enumerated fields keep the word exactly as read
// (0..65535, so a unit reporting 5 keeps 5); begin/end values are signed 16-bit.
struct TDeviceConfig {
    std::int32_t AI1Range = 0;
    std::int32_t AI2Range = 0;
    std::int32_t AORange = 0;
    std::int32_t IN1ZERO = 0;
    std::int32_t IN1END = 0;
    std::int32_t IN2ZERO = 0;
    std::int32_t IN2END = 0;
    std::int32_t OUTZERO = 0;
    std::int32_t OUTEND = 0;
    std::int32_t Operation = 0;
    std::int32_t FilterType = 0;
    std::int32_t SignalLimit = 0;

    bool operator==(const TDeviceConfig&) const = default;
};

enum class WordEncoding { Unsigned, Signed };

// One value of an enumerated word and its name in files and on the command line.
struct TChoice {
    std::int32_t value;
    const char* name;
};

// One configuration word.
struct TParam {
    std::uint8_t address;
    std::int32_t TDeviceConfig::*field;
    const char* fieldName;  // the field of TDeviceConfig, "AI1Range"
    const char* key;        // the key in files and on the command line, "ai1.range"
    WordEncoding encoding;
    std::span<const TChoice> choices;  // enumerated words; empty for begin/end values

    bool isValue() const { return choices.empty(); }
    std::int32_t decode(std::uint16_t word) const;
    const TChoice* choiceFor(std::int32_t value) const;
    const TChoice* choiceNamed(std::string_view name) const;
};

// The twelve words in the order the configuration load reads them.
std::span<const TParam> ParamMap();

// The twelve words in the order people read them: channel 1, channel 2, the operation,
// the output, the filter, the reaction. Files and the command line list them so.
std::span<const TParam* const> ReadingOrder();

// The word at `address`: throws for an address that holds no setting; Find... gives null.
const TParam& ParamAt(std::uint8_t address);
const TParam* FindParamAt(std::uint8_t address);
const TParam* ParamForField(std::int32_t TDeviceConfig::*field);
const TParam* ParamForKey(std::string_view key);

// The begin and end values a user may choose.
constexpr int ValueFieldMin = -29999;
constexpr int ValueFieldMax = 29999;

// One setting: a word and the value for it (the word's number; an enumerated word's value
// may lie outside its set when a unit reported such a value).
struct ConfigSetting {
    const TParam* param = nullptr;
    std::int32_t value = 0;
    bool operator==(const ConfigSetting&) const = default;
};
// Some or all of the twelve settings, in the order of ParamMap(), each word at most once.
using PartialConfig = std::vector<ConfigSetting>;

// A value as people and files name it: an enumerated word by its name ("4-20mA"), or as
// its number when it has none (a begin/end value, or a value outside the word's set).
std::string ValueText(const TParam& p, std::int32_t value);

// The whole configuration as settings, in the order of ParamMap().
PartialConfig AllSettings(const TDeviceConfig& config);
// The configuration with the given settings put into it; the other words keep their values.
TDeviceConfig WithSettings(TDeviceConfig config, const PartialConfig& settings);
