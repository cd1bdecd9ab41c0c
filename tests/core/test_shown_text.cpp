// Outside text as a terminal is given it: every control character and every byte that is not
// UTF-8 shown as an escape, everything else as it is, and the shown form read back gives the
// text exactly.
#include "core/files/shown_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace {

// The shown form read back, by the rule shown_text.h gives: \\ a backslash, \xHH a byte, any
// other backslash itself. Nothing when an escape is malformed (\x not followed by two
// lowercase hex digits).
std::optional<std::string> readBack(const std::string& shown)
{
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 == shown.size()) {
            text += shown[i];
        } else if (shown[i + 1] == '\\') {
            text += '\\';
            ++i;
        } else if (shown[i + 1] == 'x') {
            const int high = i + 2 < shown.size() ? hexValue(shown[i + 2]) : -1;
            const int low = i + 3 < shown.size() ? hexValue(shown[i + 3]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            text += static_cast<char>(high * 16 + low);
            i += 3;
        } else {
            text += '\\';
        }
    }
    return text;
}

// What a terminal would run: a C0 control, DEL, a C1 control (U+0080-U+009F), or a byte
// outside well-formed UTF-8. The index of the first, or npos.
std::size_t firstUnsafeByte(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7f)
            return i;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // A light check of the UTF-8 (lead and continuation bytes); the case table holds the
        // finer ones (overlong forms, surrogates).
        if (b == 0xc2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) <= 0x9f)
            return i;
        if (b < 0xc2 || b > 0xf4)
            return i;
        const std::size_t length = b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        if (i + length > text.size())
            return i;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<std::uint8_t>(text[i + k]) & 0xc0) != 0x80)
                return i;
        i += length;
    }
    return std::string::npos;
}

struct ShownCase {
    const char* name;
    std::string text, shown;
};

}  // namespace

TEST(ShownText, ControlsAndInvalidBytesEscapedTheRestAsItIs)
{
    const ShownCase cases[] = {
        {"empty", "", ""},
        {"plain", "PS3 FT-101", "PS3 FT-101"},
        {"Czech letters", "čerpací stanice Žďár, úsek 3", "čerpací stanice Žďár, úsek 3"},
        {"emoji", "pump \xF0\x9F\x94\xA5 hot", "pump \xF0\x9F\x94\xA5 hot"},
        {"degree sign, no-break space", "25 \xC2\xB0" "C\xC2\xA0!", "25 \xC2\xB0" "C\xC2\xA0!"},
        {"clear the screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"write the clipboard (OSC 52, BEL)", "\x1b]52;c;aGVsbG8=\x07", "\\x1b]52;c;aGVsbG8=\\x07"},
        {"write the clipboard (OSC 52, ST)", "\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},
        {"CR to overwrite a row", "failed\rdone  ", "failed\\x0ddone  "},
        {"newline", "PS3\nFT-101", "PS3\\x0aFT-101"},
        {"tab", "a\tb", "a\\x09b"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"unit separator", "a\x1f", "a\\x1f"},
        {"DEL", "abc\x7f", "abc\\x7f"},
        {"C1 CSI U+009B", "\xC2\x9B" "31mred", "\\xc2\\x9b31mred"},
        {"C1 first and last, NEL", "\xC2\x80\xC2\x9F\xC2\x85", "\\xc2\\x80\\xc2\\x9f\\xc2\\x85"},
        {"8-bit CSI alone, not UTF-8", "\x9B" "2J", "\\x9b2J"},
        {"invalid byte", "Mari\xE8", "Mari\\xe8"},
        {"cut sequence, then text", "\xC4" "A", "\\xc4A"},
        {"cut sequence at the end", "\xE2\x82", "\\xe2\\x82"},
        {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
        {"overlong ESC", "\xC0\x9B", "\\xc0\\x9b"},
        {"overlong three bytes", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"no lead byte", "\xF8\xFF", "\\xf8\\xff"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // A backslash is doubled only where an escape would otherwise be read.
        {"backslash", "a\\b", "a\\b"},
        {"Windows path", "C:\\Users\\jan\\pump.json", "C:\\Users\\jan\\pump.json"},
        {"escape as text", "\\x1b[2J", "\\\\x1b[2J"},
        {"two backslashes", "\\\\", "\\\\\\"},
        {"backslash, then ESC", "\\\x1b", "\\\\\\x1b"},
        {"backslash, then an invalid byte", "\\\xE8", "\\\\\\xe8"},
        {"backslash, then a C1", "\\\xC2\x9B", "\\\\\\xc2\\x9b"},
        {"backslash at the end", "dir\\", "dir\\"},
        {"backslash, then capital X", "\\X41", "\\X41"},
    };
    for (const ShownCase& c : cases) {
        const std::string shown = ShownText(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(firstUnsafeByte(shown), std::string::npos) << c.name << ": " << shown;
        EXPECT_EQ(readBack(shown), c.text) << c.name << ": the shown form reads back as other text";
    }
}

// Any bytes at all: the shown form has nothing a terminal runs, and reads back as the text.
TEST(ShownText, AnyBytesShownSafelyAndReadBackExactly)
{
    std::mt19937 random(20261217);
    // Bytes weighted towards what makes trouble: backslashes, x, controls, lead bytes.
    const std::string pool = "\\\\\\xxab\x1b\x07\r\n\x7f\xC2\x9B\x80\xBF\xE2\x82\xAC\xF0\x9F\xC4\x8D\xED\xA0\xFF";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 12)(random);
        for (int i = 0; i < length; ++i) {
            if (std::uniform_int_distribution<int>(0, 3)(random) == 0)
                text += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
            else
                text += pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
        }
        const std::string shown = ShownText(text);
        ASSERT_EQ(firstUnsafeByte(shown), std::string::npos) << testing::PrintToString(text);
        ASSERT_EQ(readBack(shown), text) << testing::PrintToString(text) << " shown as " << shown;
    }
}

// JSON keeps its own escapes: C0 as nlohmann writes them, DEL and C1 as \u escapes, an
// invalid byte as U+FFFD rather than an exception; parsed, it is the same data.
TEST(ShownJson, ValidJsonWithNoRawControlAndNoThrow)
{
    const std::string hostile = "PS3\x1b[2J\x1b]52;c;aGk=\x07\r\n\x7f\xC2\x9B" "31m \xC4\x8D \\ \xF0\x9F\x94\xA5";
    const nlohmann::ordered_json j = {{"tag", hostile}, {"n", 3}, {"list", {"\xC2\x85", "\xC2\xA0"}}};
    for (int indent : {-1, 2}) {
        const std::string text = ShownJson(j, indent);
        std::string lines = text;  // the newlines of the indented form are its own
        std::erase(lines, '\n');
        EXPECT_EQ(firstUnsafeByte(lines), std::string::npos) << text;
        for (char raw : {'\x1b', '\x07', '\r', '\x7f'})
            EXPECT_EQ(text.find(raw), std::string::npos) << indent;
        EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
        EXPECT_NE(text.find("\\u009b31m"), std::string::npos) << text;
        EXPECT_NE(text.find("\\u007f"), std::string::npos) << text;
        EXPECT_NE(text.find("\xC4\x8D"), std::string::npos) << "Czech letters stay as they are: " << text;
        EXPECT_NE(text.find("\xC2\xA0"), std::string::npos) << "a no-break space is no control: " << text;
        EXPECT_EQ(nlohmann::ordered_json::parse(text), j) << text;
    }

    const nlohmann::ordered_json invalid = {{"tag", "Mari\xE8" "a"}};
    std::string text;
    ASSERT_NO_THROW(text = ShownJson(invalid));
    EXPECT_EQ(nlohmann::json::parse(text)["tag"], "Mari\xEF\xBF\xBD" "a");
}
