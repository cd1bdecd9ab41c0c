// What the program makes of the unit's words and identity replies, and of the port name.
#include "core/unit/config_words.h"
#include "core/serial/port_name.h"
#include "core/unit/unit_info.h"

#include <gtest/gtest.h>

#include <set>

namespace {
// The dot goes in after the first character and the slash after the fourth, or at the end if the
// text is shorter: 123456 gives 1.234/56 and 999 gives 9.99/. A minus sign counts as a character,
// so -5 gives -.5/.
TEST(VersionText, MarksInsertedOrAppended)
{
    const std::pair<std::int32_t, const char*> cases[] = {
        {1101120521, "1.101/120521"}, {1100000000, "1.100/000000"}, {123456, "1.234/56"},
        {999, "9.99/"}, {0, "0./"}, {-5, "-.5/"}, {-1101120521, "-.110/1120521"}};
    for (auto [v, text] : cases)
        EXPECT_EQ(VersionText(v), text) << v;
}

// The word is an offset from 0x800000, scaled by 139/810000 and lowered by 273. For 0x00A00000 the
// offset is 2097152, which gives 359.88 - 273 = 86.88, shown as 87.
TEST(Temperature, RawWordToRoundedDegrees)
{
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x009A7F63, "25 °C"}, {0x00A00000, "87 °C"}, {0x00960000, "-26 °C"}, {0x00800000, "-273 °C"}};
    for (auto [raw, text] : cases)
        EXPECT_EQ(TemperatureText(raw), text) << std::hex << raw;
}

TEST(Temperature, RoundsToTheNearestDegree)
{
    // Either side of a half degree rounds to the nearer degree.
    auto t = [](std::int32_t d) { return TemperatureCelsius(0x800000u + static_cast<std::uint32_t>(d)); };
    EXPECT_EQ(t(0), -273);
    // -272.5 lies between d = 2913 (-272.50012) and d = 2914 (-272.49995).
    EXPECT_EQ(t(2913), -273);
    EXPECT_EQ(t(2914), -272);
}

// For 0x009EE628 the offset is 2025000, so t = 347.5 - 273 = 74.5 and the even neighbour is 74.
// Rounding halves upwards would give 75.
TEST(Temperature, ExactHalvesRoundToEven)
{
    // t = d * 139 / 810000 - 273 lands exactly on a half for twenty raw words; each goes to
    // the even degree. In doubles 0xAB4238 (213.5) comes out just below its half.
    const std::pair<std::uint32_t, int> cases[] = {
        {0x009EE628, 74},  {0x00928A18, -64}, {0x00AB4238, 214},  {0x00862E08, -204},
        {0x00B79E48, 352}, {0x0079D1F8, -342}, {0x00F56A98, 1048}, {0x000A9568, -1594}};
    for (auto [raw, degrees] : cases)
        EXPECT_EQ(TemperatureCelsius(raw), degrees) << std::hex << raw;
    // The text must follow the same rounding as the number.
    EXPECT_EQ(TemperatureText(0x009EE628), "74 °C");
    EXPECT_EQ(TemperatureText(0x00928A18), "-64 °C");
}

TEST(UnitDescription, LetterFollowsChannelTwoKind)
{
    EXPECT_EQ(UnitDescription(sr4_20mA, "1.101/120521"), "Matematický člen RD14-I , firmware: 1.101/120521");
    EXPECT_EQ(UnitDescription(sr0_10V, "1.101/120521"), "Matematický člen RD14-U , firmware: 1.101/120521");
    // A kind outside the known set, here 5, is described with the letter I.
    EXPECT_EQ(UnitDescription(5, "x"), "Matematický člen RD14-I , firmware: x");
}

// The order of the addresses is part of the check, and it is not ascending: 80 comes before 94,
// and 82 and 44 come last.
TEST(ParamMap, TwelveWordsInLoadOrder)
{
    std::vector<int> addresses;
    std::set<std::string> fields;
    for (const TParam& p : ParamMap()) {
        addresses.push_back(p.address);
        fields.insert(p.fieldName);
        // Pointers are compared, so the lookup must return the map's own entry and not a copy.
        EXPECT_EQ(ParamForField(p.field), &p);
    }
    EXPECT_EQ(addresses, (std::vector<int>{4, 6, 8, 80, 94, 96, 98, 100, 102, 104, 82, 44}));
    // The set drops duplicates, so twelve entries mean that no two words share a field name.
    EXPECT_EQ(fields.size(), 12u);
}

// The same word reads differently by address: 0x8000 is -32768 at 94 but 32768 at 82. For a signed
// word, 0x8AD1 is 35537 - 65536 = -29999.
TEST(ParamMap, DecodingBySign)
{
    struct Case { std::uint8_t address; std::uint16_t word; std::int32_t value; };
    const Case cases[] = {
        {94, 0x8AD1, -29999}, {94, 0x7530, 30000}, {94, 0x8000, -32768}, {104, 0xFFFF, -1},
        {82, 0x8000, 32768},  {4, 5, 5},           {44, 0xFFFF, 65535}};
    for (const Case& c : cases)
        EXPECT_EQ(ParamAt(c.address).decode(c.word), c.value) << int(c.address) << " " << c.word;
}

TEST(ParamMap, EveryBeginAndEndWordIsSigned)
{
    // Words 94..104 hold the six begin and end values; each reads as a signed 16-bit number.
    struct Case { std::uint16_t word; std::int32_t value; };
    // 0x7FFF and 0x8000 are the two sides of the sign change, the highest and the lowest value.
    const Case words[] = {{0x8AD1, -29999}, {0xFFFF, -1}, {0x8000, -32768}, {0x7FFF, 32767}, {0x7530, 30000}};
    for (std::uint8_t address : {94, 96, 98, 100, 102, 104}) {
        const TParam& p = ParamAt(address);
        EXPECT_TRUE(p.isValue()) << int(address);
        for (const Case& c : words)
            EXPECT_EQ(p.decode(c.word), c.value) << int(address) << " " << std::hex << c.word;
    }
}

// Looking up an entry by its key, or a choice by its name, must lead back to the same object. This
// fails if two entries share a key, or two choices of one entry share a name.
TEST(ParamMap, KeysAndValueNames)
{
    for (const TParam& p : ParamMap()) {
        EXPECT_EQ(ParamForKey(p.key), &p);
        for (const TChoice& c : p.choices)
            EXPECT_EQ(p.choiceNamed(c.name), &c);
    }
    EXPECT_EQ(ParamForKey("ao.range")->address, 6);
    EXPECT_EQ(ParamForKey("reaction")->choiceNamed("3.5mA")->value, sl35mADrop);
    // A string that is no entry's key gives a null pointer, so callers with unchecked text must
    // test the result.
    EXPECT_EQ(ParamForKey("AI1Range"), nullptr);
}

// Naming is passed explicitly, so both sets of rules are tested on any platform. COM05 keeps its
// zero and gets no prefix, although it has two digits.
TEST(DeviceNameFor, WindowsNumbersTenAndAboveTakeThePrefix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "COM1"}, {"COM9", "COM9"}, {"COM05", "COM05"},
        {"COM10", "\\\\.\\COM10"}, {"COM123", "\\\\.\\COM123"}};
    for (auto [text, device] : cases)
        EXPECT_EQ(DeviceNameFor(text, PortNaming::Windows), std::optional<std::string>(device)) << text;
    // COM must be followed by digits and nothing else; a space before the number is refused too.
    for (const char* refused : {"", "COM", "CO", "COMx", "COM 1", "ttyUSB0"})
        EXPECT_EQ(DeviceNameFor(refused, PortNaming::Windows), std::nullopt) << refused;
}

// A name without a slash is put under /dev/, COM1 included. One that contains a slash is taken as
// a path and left unchanged, even when it is relative.
TEST(DeviceNameFor, PosixPathsAndDevNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"}, {"/dev/pts/3", "/dev/pts/3"}, {"COM1", "/dev/COM1"},
        {"serial/by-id/x", "serial/by-id/x"}};
    for (auto [text, device] : cases)
        EXPECT_EQ(DeviceNameFor(text, PortNaming::Posix), std::optional<std::string>(device)) << text;
    EXPECT_EQ(DeviceNameFor("", PortNaming::Posix), std::nullopt);
}
}  // namespace
