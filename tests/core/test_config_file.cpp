// Configuration files: what reads, what is refused and with which message, what is written.
#include "core/files/config_file.h"
#include "tools/cli/file_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Values = std::vector<std::pair<const char*, std::int32_t>>;

PartialConfig settingsOf(const Values& values)
{
    PartialConfig settings;
    for (auto [key, value] : values)
        settings.push_back({ParamForKey(key), value});
    return settings;
}

// A file with the given text inside "configuration": {...}.
std::string withConfiguration(const std::string& body)
{
    return R"({"format": "bh35q-configuration", "version": 1, "configuration": {)" + body + "}}";
}

// A file with the given text after the format and version.
std::string withTop(const std::string& rest)
{
    return R"({"format": "bh35q-configuration", "version": 1, )" + rest + "}";
}

const char* const WholeFile = R"({"format": "bh35q-configuration", "version": 1, "saved": "2026-12-17T01:02:03Z",
 "unit": {"type": 15, "firmware": "1.101/120521", "description": "RD14-I", "port": "COM3"},
 "configuration": {"ai1.range": "4-20mA", "ai1.begin": 0, "ai1.end": 10000,
                   "ai2.range": "0-10V", "ai2.begin": -500, "ai2.end": 29999,
                   "operation": "sqrt", "ao.range": "0-20mA", "ao.begin": -29999, "ao.end": 10000,
                   "filter": "moving-average", "reaction": "3.5mA"}}
)";

struct FileCase {
    const char* name;
    std::string text;
    // A file that reads: the settings it holds, in the order of ParamMap().
    std::optional<Values> settings;
    // A file that is refused: the kind and a part of the message.
    ConfigFileFault fault = ConfigFileFault::None;
    std::string fragment;
};

FileCase good(const char* name, std::string text, Values settings)
{
    return {name, std::move(text), std::move(settings), ConfigFileFault::None, {}};
}

FileCase bad(const char* name, std::string text, ConfigFileFault fault, std::string fragment)
{
    return {name, std::move(text), std::nullopt, fault, std::move(fragment)};
}

TEST(ConfigFile, ReadsGoodFilesAndRefusesBadOnes)
{
    using F = ConfigFileFault;
    const FileCase cases[] = {
        // Files that read.
        good("the whole configuration", WholeFile,
             {{"ai1.range", sr4_20mA}, {"ao.range", sr0_20mA}, {"filter", ftMovingAverage},
              {"ai2.range", sr0_10V}, {"ai1.begin", 0}, {"ai1.end", 10000}, {"ai2.begin", -500},
              {"ai2.end", 29999}, {"ao.begin", -29999}, {"ao.end", 10000}, {"operation", opSqrt},
              {"reaction", sl35mADrop}}),
        good("an empty configuration changes nothing", withConfiguration(""), {}),
        good("some keys, in the file's order, come out in the table's order",
             withConfiguration(R"("ao.end": -5, "filter": "polynomial", "ai1.range": "0-20mA")"),
             {{"ai1.range", sr0_20mA}, {"filter", ftPolynomial}, {"ao.end", -5}}),
        good("every value name", withConfiguration(R"("operation": "subtract", "reaction": "zero")"),
             {{"operation", opSub}, {"reaction", slZeroDrop}}),
        good("enumerated words by number, in or out of their set",
             withConfiguration(R"("ai1.range": 1, "filter": 0, "reaction": 7, "operation": 65535)"),
             {{"ai1.range", 1}, {"filter", 0}, {"operation", 65535}, {"reaction", 7}}),
        good("begin and end values as a unit may report them",
             withConfiguration(R"("ai1.begin": -32768, "ai1.end": 32767, "ao.begin": 30000)"),
             {{"ai1.begin", -32768}, {"ai1.end", 32767}, {"ao.begin", 30000}}),
        good("configuration first, format last",
             R"({"configuration": {"ao.range": "4-20mA"}, "version": 1, "format": "bh35q-configuration"})",
             {{"ao.range", sr4_20mA}}),
        good("unit and saved left out or in part", withTop(R"("unit": {"port": "ttyUSB0"}, "configuration": {})"), {}),
        good("an empty unit", withTop(R"("unit": {}, "configuration": {})"), {}),

        // Not JSON: the message says where.
        bad("empty text", "", F::NotJson, "line 1, column 1"),
        bad("cut short", "{\"format\": \"bh35q-configuration\",\n \"version\": 1,\n \"configuration\": {", F::NotJson,
            "line 3"),
        bad("a trailing comma", withConfiguration(R"("filter": "none",)"), F::NotJson, "column"),
        bad("a comment", "// settings\n" + withConfiguration(""), F::NotJson, "line 1, column 1"),
        bad("text after the object", withConfiguration("") + " x", F::NotJson, "not JSON"),
        bad("bytes that are not UTF-8", withTop("\"saved\": \"\xFF\", \"configuration\": {}"), F::NotJson,
            "not JSON"),
        bad("a number past a double", withConfiguration(R"("ai1.begin": 1e400)"), F::NotJson,
            "number overflow parsing '1e400'"),
        bad("single quotes", "{'format': 'bh35q-configuration'}", F::NotJson, "line 1, column 2"),

        // Not a file of this program.
        bad("an array", "[]", F::NotThisFormat, "not a JSON object"),
        bad("a string", "\"bh35q-configuration\"", F::NotThisFormat, "not a JSON object"),
        bad("no format", R"({"version": 1, "configuration": {}})", F::NotThisFormat, "\"format\" is missing"),
        bad("another format", R"({"format": "bh35q-config", "version": 1, "configuration": {}})",
            F::NotThisFormat, R"("format": "bh35q-config" is not a known format; use "format": "bh35q-configuration")"),
        bad("format as a number", R"({"format": 1, "version": 1, "configuration": {}})", F::NotThisFormat,
            "\"format\": 1 is not a known format"),
        bad("no version", R"({"format": "bh35q-configuration", "configuration": {}})", F::NotThisFormat,
            "\"version\" is missing; use 1"),
        bad("a later version", R"({"format": "bh35q-configuration", "version": 2, "configuration": {}})",
            F::NotThisFormat, "\"version\": 2 is not a known version; use 1"),
        bad("version as text", R"({"format": "bh35q-configuration", "version": "1", "configuration": {}})",
            F::NotThisFormat, "\"version\": \"1\" is not a known version"),
        bad("version as a fraction", R"({"format": "bh35q-configuration", "version": 1.0, "configuration": {}})",
            F::NotThisFormat, "\"version\": 1.0 is not a known version"),
        bad("no configuration", withTop(R"("saved": "2026-12-17T01:02:03Z")"), F::MissingKey,
            "\"configuration\" is missing"),

        // Unknown keys at every level.
        bad("unknown key at the top", withTop(R"("comment": "x", "configuration": {})"), F::UnknownKey,
            "unknown key \"comment\"; use format, version, saved, unit or configuration"),
        bad("unknown key in unit", withTop(R"("unit": {"serial": "x"}, "configuration": {})"), F::UnknownKey,
            "unknown key \"serial\" in \"unit\"; use type, firmware, description or port"),
        bad("unknown key in configuration", withConfiguration(R"("ai3.range": "4-20mA")"), F::UnknownKey,
            "unknown key \"ai3.range\" in \"configuration\"; use ai1.range, ao.range, filter, ai2.range, "
            "ai1.begin, ai1.end, ai2.begin, ai2.end, ao.begin, ao.end, operation or reaction"),
        bad("keys are case-sensitive", withConfiguration(R"("AI1.range": "4-20mA")"), F::UnknownKey,
            "unknown key \"AI1.range\""),
        bad("a field name is not a key", withConfiguration(R"("IN1ZERO": 0)"), F::UnknownKey,
            "unknown key \"IN1ZERO\""),

        // Values of the wrong type or out of range.
        bad("an unknown range", withConfiguration(R"("ai1.range": "4-20")"), F::BadValue,
            R"("ai1.range": "4-20" is not a range; use 0-20mA, 4-20mA or 0-10V)"),
        bad("value names are case-sensitive", withConfiguration(R"("operation": "Add")"), F::BadValue,
            R"("operation": "Add" is not an operation; use add, subtract, average or sqrt)"),
        bad("an unknown filter", withConfiguration(R"("filter": "median")"), F::BadValue,
            R"("filter": "median" is not a filter; use none, moving-average or polynomial)"),
        bad("an unknown reaction", withConfiguration(R"("reaction": "3.5 mA")"), F::BadValue,
            R"("reaction": "3.5 mA" is not a reaction; use none, zero, max or 3.5mA)"),
        bad("an enumerated word as a bool", withConfiguration(R"("ai2.range": true)"), F::BadValue,
            "\"ai2.range\": true is not a range"),
        bad("an enumerated word as null", withConfiguration(R"("filter": null)"), F::BadValue,
            "\"filter\": null is not a filter"),
        bad("an enumerated word as a fraction", withConfiguration(R"("filter": 1.0)"), F::BadValue,
            "\"filter\": 1.0 is not a filter"),
        bad("an enumerated word below 0", withConfiguration(R"("reaction": -1)"), F::BadValue,
            "\"reaction\": -1 is not a reaction"),
        bad("an enumerated word above 65535", withConfiguration(R"("ao.range": 65536)"), F::BadValue,
            "\"ao.range\": 65536 is not a range"),
        bad("an enumerated word as a list", withConfiguration(R"("ao.range": ["4-20mA"])"), F::BadValue,
            "\"ao.range\": [\"4-20mA\"] is not a range"),
        bad("a value as text", withConfiguration(R"("ai1.begin": "5")"), F::BadValue,
            "\"ai1.begin\": \"5\" is not a number; use an integer from -29999 to 29999"),
        bad("a value as a fraction", withConfiguration(R"("ai1.end": 1.5)"), F::BadValue,
            "\"ai1.end\": 1.5 is not a whole number; use an integer from -29999 to 29999"),
        bad("a value in exponent form", withConfiguration(R"("ai1.end": 1e3)"), F::BadValue,
            "\"ai1.end\": 1000.0 is not a whole number"),
        bad("a value as a bool", withConfiguration(R"("ai2.begin": false)"), F::BadValue,
            "\"ai2.begin\": false is not a number"),
        bad("a value as null", withConfiguration(R"("ai2.end": null)"), F::BadValue,
            "\"ai2.end\": null is not a number"),
        bad("a value as an object", withConfiguration(R"("ao.end": {})"), F::BadValue,
            "\"ao.end\": {} is not a number"),
        bad("a value above a word", withConfiguration(R"("ao.begin": 32768)"), F::BadValue,
            "\"ao.begin\": 32768 is out of range; use an integer from -29999 to 29999"),
        bad("a value below a word", withConfiguration(R"("ao.end": -32769)"), F::BadValue,
            "\"ao.end\": -32769 is out of range"),
        bad("a value past 64 bits", withConfiguration(R"("ao.end": 18446744073709551616)"), F::BadValue,
            "\"ao.end\": 1.8446744073709552e+19 is not a whole number"),
        bad("a value past 63 bits", withConfiguration(R"("ao.end": 18446744073709551615)"), F::BadValue,
            "\"ao.end\": 18446744073709551615 is out of range"),
        bad("a long value is cut short", withConfiguration(R"("filter": ")" + std::string(100, 'x') + "\""),
            F::BadValue, "\"filter\": \"" + std::string(39, 'x') + "... is not a filter"),
        bad("a value nested too deep",
            withConfiguration(R"("filter": )" + std::string(30000, '[') + std::string(30000, ']')), F::BadValue,
            "\"filter\": nested over 32 levels deep"),
        bad("a file nested too deep", std::string(40, '[') + std::string(40, ']'), F::BadValue,
            "nested over 32 levels deep"),
        bad("configuration as a list", withTop(R"("configuration": [])"), F::BadValue,
            "\"configuration\": [] is not an object"),
        bad("unit as text", withTop(R"("unit": "RD14", "configuration": {})"), F::BadValue,
            "\"unit\": \"RD14\" is not an object"),
        bad("unit type as text", withTop(R"("unit": {"type": "15"}, "configuration": {})"), F::BadValue,
            "\"type\" in \"unit\": \"15\" is not a unit type; use an integer"),
        bad("unit type past an int", withTop(R"("unit": {"type": 4294967296}, "configuration": {})"), F::BadValue,
            "\"type\" in \"unit\": 4294967296 is not a unit type"),
        bad("firmware as a number", withTop(R"("unit": {"firmware": 1101}, "configuration": {})"), F::BadValue,
            "\"firmware\" in \"unit\": 1101 is not text; use a string"),
        bad("saved as a number", withTop(R"("saved": 2026, "configuration": {})"), F::BadValue,
            "\"saved\": 2026 is not a date"),
        bad("the first fault in the file is the one reported",
            withConfiguration(R"("filter": "x", "ai1.range": "y")"), F::BadValue, "\"filter\": \"x\""),

        // A key given twice, where the parser alone would keep the last.
        bad("a setting twice", withConfiguration(R"("filter": "none", "filter": "polynomial")"), F::DuplicateKey,
            "\"filter\" is given twice in \"configuration\"; give each key once"),
        bad("a top key twice", withTop(R"("configuration": {}, "configuration": {})"), F::DuplicateKey,
            "\"configuration\" is given twice; give each key once"),
        bad("format twice", R"({"format": "x", "format": "bh35q-configuration", "version": 1, "configuration": {}})",
            F::DuplicateKey, "\"format\" is given twice;"),
        bad("a unit key twice", withTop(R"("unit": {"port": "COM1", "port": "COM2"}, "configuration": {})"),
            F::DuplicateKey, "\"port\" is given twice in \"unit\""),
        bad("a key twice deep in a wrong value", withConfiguration(R"("filter": [{"a": 1, "a": 2}])"),
            F::DuplicateKey, "\"a\" is given twice in \"filter\""),
        bad("the same key in two objects is no duplicate, but unknown",
            withTop(R"("unit": {"port": "COM1"}, "configuration": {"port": 1})"), F::UnknownKey,
            "unknown key \"port\" in \"configuration\""),

        // Size.
        bad("over 64 KiB", withConfiguration(std::string(MaxConfigFileSize, ' ')), F::TooLarge,
            "larger than 64 KiB"),
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigFileRead read = ReadConfigFile(c.text);
        if (c.settings) {
            ASSERT_TRUE(read.file) << FileMessageText(read.error.message);
            EXPECT_EQ(read.file->settings, settingsOf(*c.settings));
            EXPECT_EQ(read.error.kind, ConfigFileFault::None);
        } else {
            EXPECT_FALSE(read.file);
            EXPECT_EQ(read.error.kind, c.fault) << FileMessageText(read.error.message);
            EXPECT_NE(FileMessageText(read.error.message).find(c.fragment), std::string::npos)
                << "message: " << FileMessageText(read.error.message) << "\nexpected in it: " << c.fragment;
        }
    }
}

TEST(ConfigFile, ReadsTheUnitInformationAsGiven)
{
    const ConfigFileRead read = ReadConfigFile(WholeFile);
    ASSERT_TRUE(read.file) << FileMessageText(read.error.message);
    EXPECT_EQ(read.file->saved, "2026-12-17T01:02:03Z");
    EXPECT_EQ(read.file->unit, (SavedUnitInfo{15, "1.101/120521", "RD14-I", "COM3"}));
}

TEST(ConfigFile, WritesKeysInReadingOrderWithNamesAndNumbers)
{
    ConfigFile file;
    file.saved = "2026-12-17T01:02:03Z";
    file.unit = {15, "1.101/120521", "", "COM3"};
    file.settings =
        settingsOf({{"ai1.range", sr4_20mA}, {"filter", 9}, {"ai1.begin", -30000}, {"reaction", slMaxRise}});
    EXPECT_EQ(WriteConfigFile(file), R"({
  "format": "bh35q-configuration",
  "version": 1,
  "saved": "2026-12-17T01:02:03Z",
  "unit": {
    "type": 15,
    "firmware": "1.101/120521",
    "port": "COM3"
  },
  "configuration": {
    "ai1.range": "4-20mA",
    "ai1.begin": -30000,
    "filter": 9,
    "reaction": "max"
  }
}
)");
}

TEST(ConfigFile, WhatIsWrittenReadsBackTheSame)
{
    TDeviceConfig config;
    config.AI1Range = 65535;     // a word no name stands for
    config.AI2Range = sr0_10V;
    config.AORange = 3;
    config.IN1ZERO = -32768;     // the ends of a signed word
    config.IN1END = 32767;
    config.IN2ZERO = -29999;
    config.IN2END = 29999;
    config.OUTZERO = 30000;
    config.OUTEND = -1;
    config.Operation = opAvg;
    config.FilterType = ftPolynomial;
    config.SignalLimit = 4;

    ConfigFile file;
    file.saved = SavedTimestamp(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours{1} +
                                std::chrono::minutes{2} + std::chrono::seconds{3} + std::chrono::milliseconds{45});
    EXPECT_EQ(file.saved, "2026-12-17T01:02:03.045Z");
    file.unit = {15, "1.101/120521", "Matematick\xC3\xBD \xC4\x8Dlen RD14-U \"A\"\n", "\\\\.\\COM10"};
    file.settings = AllSettings(config);
    ASSERT_EQ(file.settings.size(), 12u);

    const std::string text = WriteConfigFile(file);
    EXPECT_EQ(text.back(), '\n');
    for (const char* written : {"\"ai1.range\": 65535", "\"ao.range\": 3", "\"reaction\": 4", "\"ao.begin\": 30000",
                                "\"ai1.begin\": -32768", "\"operation\": \"average\""})
        EXPECT_NE(text.find(written), std::string::npos) << written;

    const ConfigFileRead read = ReadConfigFile(text);
    ASSERT_TRUE(read.file) << FileMessageText(read.error.message);
    EXPECT_EQ(*read.file, file);
    EXPECT_EQ(WithSettings(TDeviceConfig{}, read.file->settings), config);

    // A file without the optional parts reads back the same too.
    const ConfigFile bare{{}, {}, {}};
    const ConfigFileRead bareRead = ReadConfigFile(WriteConfigFile(bare));
    ASSERT_TRUE(bareRead.file) << FileMessageText(bareRead.error.message);
    EXPECT_EQ(*bareRead.file, bare);
}

TEST(ConfigFile, WithSettingsChangesOnlyTheWordsGiven)
{
    TDeviceConfig config;
    config.IN1END = 100;
    const TDeviceConfig changed = WithSettings(config, settingsOf({{"ao.end", 7}, {"filter", ftPolynomial}}));
    TDeviceConfig expected = config;
    expected.OUTEND = 7;
    expected.FilterType = ftPolynomial;
    EXPECT_EQ(changed, expected);
}

TEST(ConfigFile, UnwritableValues)
{
    struct Case {
        const char* key;
        std::int32_t value;
        const char* message;  // empty when a unit may be given the value
    };
    const Case cases[] = {
        {"ai1.begin", -29999, ""},
        {"ao.end", 29999, ""},
        {"ai1.begin", -30000,
         "\"ai1.begin\": -30000 is outside what a unit accepts; use an integer from -29999 to 29999"},
        {"ao.end", 30000, "\"ao.end\": 30000 is outside what a unit accepts"},
        {"ai2.end", 32767, "\"ai2.end\": 32767"},
        {"filter", ftPolynomial, ""},
        {"filter", 3, "\"filter\": 3 is not a filter a unit accepts; use none, moving-average or polynomial"},
        {"reaction", sl35mADrop, ""},
        {"reaction", 65535, "\"reaction\": 65535 is not a reaction"},
        {"ai2.range", -1, "\"ai2.range\": -1 is not a range"},
        {"operation", opSqrt, ""},
        {"operation", 4, "\"operation\": 4 is not an operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        const std::optional<FileMessage> unwritable = UnwritableValue({ParamForKey(c.key), c.value});
        if (*c.message == '\0') {
            EXPECT_FALSE(unwritable);
        } else {
            ASSERT_TRUE(unwritable);
            const std::string message = FileMessageText(*unwritable);
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

// A folder of its own for the files of one test, removed afterwards.
class ConfigFilePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(::testing::TempDir()) / (std::string("bh35q-") + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const char* name, const std::string& text)
    {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path dir_;
};

TEST_F(ConfigFilePath, ReadsUpTo64KiBAndRefusesMore)
{
    // A good file padded with spaces to the limit, and one byte past it.
    const std::string body = withConfiguration(R"("ao.range": "0-10V")");
    const std::string atLimit = body + std::string(MaxConfigFileSize - body.size(), ' ');
    ASSERT_EQ(atLimit.size(), MaxConfigFileSize);

    const ConfigFileRead read = ReadConfigFilePath(write("limit.json", atLimit));
    ASSERT_TRUE(read.file) << FileMessageText(read.error.message);
    EXPECT_EQ(read.file->settings, settingsOf({{"ao.range", sr0_10V}}));

    const ConfigFileRead over = ReadConfigFilePath(write("over.json", atLimit + " "));
    EXPECT_FALSE(over.file);
    EXPECT_EQ(over.error.kind, ConfigFileFault::TooLarge);
    EXPECT_NE(FileMessageText(over.error.message).find("larger than 64 KiB"), std::string::npos) << FileMessageText(over.error.message);
}

TEST_F(ConfigFilePath, RefusesWhatIsNoFile)
{
    const std::pair<std::string, const char*> cases[] = {
        {(dir_ / "missing.json").string(), "no such file"},
        {dir_.string(), "it is a folder"},
    };
    for (const auto& [path, fragment] : cases) {
        SCOPED_TRACE(path);
        const ConfigFileRead read = ReadConfigFilePath(path);
        EXPECT_FALSE(read.file);
        EXPECT_EQ(read.error.kind, ConfigFileFault::Unreadable);
        EXPECT_NE(FileMessageText(read.error.message).find("cannot read \"" + path + "\": " + fragment), std::string::npos)
            << FileMessageText(read.error.message);
    }
}

TEST_F(ConfigFilePath, AFaultInsideTheFileIsReportedAsForText)
{
    const ConfigFileRead read = ReadConfigFilePath(write("bad.json", withConfiguration(R"("ai1.range": "4-20")")));
    EXPECT_FALSE(read.file);
    EXPECT_EQ(FileMessageText(read.error.message), R"("ai1.range": "4-20" is not a range; use 0-20mA, 4-20mA or 0-10V)");
}

}  // namespace
