/*
 * Takes request targets and form fields apart and puts queries together. ParseTarget splits a
 * target into decoded path segments and a raw query, which ParseUrlFields can turn into names and
 * values for FieldValue to search. UrlQuery goes the other way through PercentEncode. Parsing
 * splits at the separators first and decodes afterwards, so an encoded separator stays part of its
 * value.
 */
#include "core/web/url.h"

#include "core/files/utf8_text.h"

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

// Gives nothing for a cut or malformed escape: "%41" is 4 * 16 + 1 = 65, "A", but "%4" fails.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            out += char(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    // Checked on the whole result, since one character may be spread over several escapes, as in
    // "%C3%A9".
    if (out.find('\0') != std::string::npos || !IsUtf8(out))
        return std::nullopt;
    return out;
}

// One field that cannot be decoded fails them all. "a=1&&b" gives a with "1" and b with an empty
// value.
std::optional<UrlFields> ParseUrlFields(std::string_view text)
{
    UrlFields fields;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        auto name = PercentDecode(pair.substr(0, eq), true);
        auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!name || !value)
            return std::nullopt;
        fields.emplace_back(std::move(*name), std::move(*value));
    }
    return fields;
}

// The first of repeated names wins, and a missing field looks the same as an empty one.
std::string FieldValue(const UrlFields& fields, std::string_view name)
{
    for (const auto& [n, v] : fields)
        if (n == name)
            return v;
    return {};
}

std::string PercentEncode(std::string_view text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Unsigned, or a byte above 127 could be negative and index outside Hex. The byte 0xE9
        // gives 14 and 9, so "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

// Leaves out fields with empty values, which FieldValue reads back as empty anyway. The "?" is the
// caller's to add.
std::string UrlQuery(const UrlFields& fields)
{
    std::string query;
    for (const auto& [name, value] : fields)
        if (!value.empty())
            query += (query.empty() ? "" : "&") + PercentEncode(name) + "=" + PercentEncode(value);
    return query;
}

std::optional<UrlTarget> ParseTarget(std::string_view target)
{
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    UrlTarget t;
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    if (question != std::string_view::npos)
        t.query = std::string(target.substr(question + 1));
    if (const std::size_t hash = t.query.find('#'); hash != std::string::npos)
        t.query.resize(hash);
    path.remove_prefix(1);
    // "/" has no segments and a slash at the end adds none, but "/a//b" gives "a", an empty one
    // and "b".
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view raw = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // A plus sign stands for itself in a path, unlike in a query.
        auto segment = PercentDecode(raw, false);
        if (!segment || raw == "." || raw == "..")
            return std::nullopt;
        t.segments.push_back(std::move(*segment));
    }
    return t;
}
