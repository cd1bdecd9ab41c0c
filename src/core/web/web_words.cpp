#include "core/web/web_words.h"

#include <cstdlib>

std::string WordsIn(const Words& words, int language, std::initializer_list<std::string_view> values)
{
    const std::string_view text = words.in(language);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const std::size_t n = std::size_t(text[i + 1] - '1');
            if (n < values.size())
                out += *(values.begin() + n);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int LanguageOfAcceptLanguage(std::string_view header)
{
    // "cs-CZ,cs;q=0.9,en;q=0.8": each range with its weight (1 when not given).
    double best[2] = {-1, -1};
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        std::string_view range = item.substr(0, semicolon);
        while (!range.empty() && range.front() == ' ')
            range.remove_prefix(1);
        while (!range.empty() && range.back() == ' ')
            range.remove_suffix(1);
        double weight = 1;
        if (semicolon != std::string_view::npos) {
            std::string_view params = item.substr(semicolon + 1);
            while (!params.empty() && params.front() == ' ')
                params.remove_prefix(1);
            if (params.starts_with("q=")) {
                const std::string q(params.substr(2, 5));
                char* end = nullptr;
                weight = std::strtod(q.c_str(), &end);
                if (end == q.c_str() || weight < 0 || weight > 1)
                    weight = 0;
            }
        }
        const std::string_view primary = range.substr(0, range.find('-'));
        const auto is = [&primary](const char* code) {
            if (primary.size() != 2)
                return false;
            return (primary[0] | 0x20) == code[0] && (primary[1] | 0x20) == code[1];
        };
        const int language = is("cs") ? 0 : is("en") ? 1 : -1;
        if (language >= 0 && weight > 0 && weight > best[language])
            best[language] = weight;
    }
    if (best[0] < 0 && best[1] < 0)
        return 1;
    return best[0] > best[1] ? 0 : 1;
}

const char* LanguageCode(int language) { return language == 1 ? "en" : "cs"; }

int LanguageOfCode(std::string_view code)
{
    if (code == "cs")
        return 0;
    if (code == "en")
        return 1;
    return -1;
}

std::string NumberText(std::int64_t n, int language)
{
    const bool negative = n < 0;
    std::string digits = std::to_string(negative ? -(n + 1) + std::uint64_t(1) : std::uint64_t(n));
    std::string out;
    const std::string separator = language == 1 ? "," : "\xC2\xA0";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return (negative ? "-" : "") + out;
}
