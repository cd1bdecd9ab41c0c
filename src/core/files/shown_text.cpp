#include "core/files/shown_text.h"

#include <cstdint>

namespace {

std::uint8_t byteAt(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

// The length of the well-formed UTF-8 sequence that begins at `i` (the table of well-formed
// byte sequences in the Unicode standard: no overlong form, no surrogate, nothing past
// U+10FFFF), or 0 when none begins there.
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    const std::uint8_t lead = byteAt(text, i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80, secondHigh = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            secondLow = 0xa0;
        else if (lead == 0xed)
            secondHigh = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            secondLow = 0x90;
        else if (lead == 0xf4)
            secondHigh = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - i < length)
        return 0;
    const std::uint8_t second = byteAt(text, i + 1);
    if (second < secondLow || second > secondHigh)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        const std::uint8_t next = byteAt(text, i + k);
        if (next < 0x80 || next > 0xbf)
            return 0;
    }
    return length;
}

bool isC0OrDel(std::uint8_t b) { return b < 0x20 || b == 0x7f; }

// U+0080-U+009F: C2 80 - C2 9F.
bool isC1(std::string_view text, std::size_t i, std::size_t length)
{
    return length == 2 && byteAt(text, i) == 0xc2 && byteAt(text, i + 1) <= 0x9f;
}

void appendByteEscape(std::string& out, std::uint8_t b)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\x";
    out += Hex[b >> 4];
    out += Hex[b & 0x0f];
}

}  // namespace

std::string ShownText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A backslash waits for what comes after it: doubled when that begins with `\` or `x`,
    // where it would otherwise read as the start of an escape.
    bool backslashWaits = false;
    const auto settleBackslash = [&](char next) {
        if (backslashWaits)
            out += next == '\\' || next == 'x' ? "\\\\" : "\\";
        backslashWaits = false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t b = byteAt(text, i);
        const std::size_t length = sequenceLength(text, i);
        if (length == 0 || (length == 1 && isC0OrDel(b))) {
            settleBackslash('\\');
            appendByteEscape(out, b);
            ++i;  // an invalid sequence: this byte shown, the next looked at afresh
        } else if (isC1(text, i, length)) {
            settleBackslash('\\');
            appendByteEscape(out, b);
            appendByteEscape(out, byteAt(text, i + 1));
            i += 2;
        } else if (b == '\\') {
            settleBackslash('\\');
            backslashWaits = true;
            ++i;
        } else {
            settleBackslash(text[i]);
            out.append(text.substr(i, length));
            i += length;
        }
    }
    settleBackslash('\0');
    return out;
}

std::string JsonWithoutRawControls(std::string json)
{
    // In JSON text these bytes stand only inside strings (its syntax is ASCII without DEL),
    // and in valid UTF-8 a C2 is always a lead byte: each is replaced where it stands.
    std::string out;
    out.reserve(json.size());
    static constexpr char Hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < json.size(); ++i) {
        const std::uint8_t b = byteAt(json, i);
        std::uint8_t control = 0;
        if (b == 0x7f) {
            control = b;
        } else if (b == 0xc2 && i + 1 < json.size() && byteAt(json, i + 1) >= 0x80 && byteAt(json, i + 1) <= 0x9f) {
            control = byteAt(json, i + 1);
            ++i;
        } else {
            out += json[i];
            continue;
        }
        out += "\\u00";
        out += Hex[control >> 4];
        out += Hex[control & 0x0f];
    }
    return out;
}
