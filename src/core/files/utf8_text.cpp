#include "core/files/utf8_text.h"

namespace {

// The length of the well-formed sequence at `at`; otherwise 0, with `bad` set to how many
// bytes make the ill-formed part that one U+FFFD replaces (at least 1).
std::size_t sequenceAt(std::string_view s, std::size_t at, std::size_t& bad)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    bad = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // The range of the second byte, which rules out overlong forms, surrogates and
    // code points above U+10FFFF; the bytes after it are 80..BF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;  // 80..C1, F5..FF never begin a sequence
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= s.size())
            return 0;
        const unsigned char b = byte(at + i);
        const bool fits = i == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
        if (!fits)
            return 0;
        bad = i + 1;
    }
    return length;
}

}  // namespace

bool IsUtf8(std::string_view bytes)
{
    std::size_t bad = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, at, bad);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

std::string ValidUtf8(std::string_view bytes)
{
    if (IsUtf8(bytes))
        return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 8);
    std::size_t bad = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, at, bad);
        if (n == 0) {
            text += "\xEF\xBF\xBD";
            at += bad;
        } else {
            text.append(bytes.substr(at, n));
            at += n;
        }
    }
    return text;
}
