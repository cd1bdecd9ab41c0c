#include "core/history/history_search.h"

#include <array>
#include <vector>

namespace {

// The pairs in runs: from `first` to `last` capital, every `step`-th code point, each with
// its small letter `offset` away. Latin Extended-A pairs a capital with the code point after
// it; the capital is even there, except from Ĺ to Ň and from Ź to Ž, where it is odd; İ, ı,
// ĸ, ŉ and ſ stand alone, as do ß and ×.
struct CaseRun {
    char32_t first, last;
    int step, offset;
};
constexpr CaseRun CaseRuns[] = {
    {U'A', U'Z', 1, 0x20},       {0xC0, 0xD6, 1, 0x20},  {0xD8, 0xDE, 1, 0x20},  {0x100, 0x12E, 2, 1},
    {0x132, 0x136, 2, 1},        {0x139, 0x147, 2, 1},   {0x14A, 0x176, 2, 1},   {0x178, 0x178, 1, 0xFF - 0x178},
    {0x179, 0x17D, 2, 1},
};

const std::vector<HistoryCasePair>& casePairs()
{
    static const std::vector<HistoryCasePair> pairs = [] {
        std::vector<HistoryCasePair> all;
        for (const CaseRun& run : CaseRuns)
            for (char32_t c = run.first; c <= run.last; c += char32_t(run.step))
                all.push_back({c, char32_t(int(c) + run.offset)});
        return all;
    }();
    return pairs;
}

// Every letter the pairs fold is below this: a table indexed by code point.
constexpr char32_t FoldedBelow = 0x180;

const std::array<char32_t, FoldedBelow>& smallLetters()
{
    static const std::array<char32_t, FoldedBelow> table = [] {
        std::array<char32_t, FoldedBelow> t{};
        for (char32_t c = 0; c < FoldedBelow; ++c)
            t[c] = c;
        for (const HistoryCasePair& p : casePairs())
            t[p.capital] = p.small;
        return t;
    }();
    return table;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::span<const HistoryCasePair> HistoryCasePairs() { return casePairs(); }

std::string HistoryFoldCase(std::string_view text)
{
    const auto& small = smallLetters();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + std::size_t(length) <= text.size();
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {  // not UTF-8: the byte as it is
            out += text[i++];
            continue;
        }
        appendUtf8(out, c < FoldedBelow ? small[c] : c);
        i += std::size_t(length);
    }
    return out;
}

std::string HistoryFoldCapitals()
{
    std::string out;
    for (const HistoryCasePair& p : casePairs())
        appendUtf8(out, p.capital);
    return out;
}

std::string HistoryFoldSmalls()
{
    std::string out;
    for (const HistoryCasePair& p : casePairs())
        appendUtf8(out, p.small);
    return out;
}
