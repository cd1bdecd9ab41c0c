#pragma once
// HTML made safe by construction. Markup comes only from templates that are literals in
// the program's source (HtmlTemplate's constructor runs at compile time, and checks that
// the template has a place "{}" for each value given); every value put into one is escaped
// by HtmlEscape, unless it is Html already (made the same way). There is no way to add a
// string to Html unescaped.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// & < > " ' as character references: safe in text and in a quoted attribute.
std::string HtmlEscape(std::string_view text);

template <class... Args>
class HtmlTemplate;

class Html {
public:
    Html() = default;
    // Text, escaped.
    static Html Text(std::string_view text);
    Html& operator+=(const Html& more)
    {
        s_ += more.s_;
        return *this;
    }
    const std::string& str() const { return s_; }
    bool empty() const { return s_.empty(); }

private:
    template <class... Args>
    friend Html Fill(HtmlTemplate<std::type_identity_t<Args>...> markup, const Args&... values);
    std::string s_;
};

// A template of markup: a string literal whose "{}" are the places of the values, one for
// each. "{{" stands for "{".
template <class... Args>
class HtmlTemplate {
public:
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    consteval HtmlTemplate(const T& markup) : markup_(markup)
    {
        std::size_t places = 0;
        for (std::size_t i = 0; i < markup_.size(); ++i) {
            if (markup_[i] == '{' && i + 1 < markup_.size() && markup_[i + 1] == '{')
                ++i;
            else if (markup_[i] == '{' && i + 1 < markup_.size() && markup_[i + 1] == '}')
                ++places, ++i;
            else if (markup_[i] == '{')
                throw "a \"{\" in a template is \"{{\", or a place \"{}\"";
        }
        if (places != sizeof...(Args))
            throw "the template's places and the values given differ in number";
    }
    std::string_view markup() const { return markup_; }

private:
    std::string_view markup_;
};

namespace html_detail {
inline void Append(std::string& out, const Html& value) { out += value.str(); }
inline void Append(std::string& out, std::string_view value) { out += HtmlEscape(value); }
inline void Append(std::string& out, const std::string& value) { out += HtmlEscape(value); }
inline void Append(std::string& out, const char* value) { out += HtmlEscape(value ? value : ""); }
template <std::integral T>
void Append(std::string& out, T value)
{
    out += std::to_string(value);
}
}  // namespace html_detail

// The template with each value in its place, in order: a value escaped, Html as it is.
template <class... Args>
Html Fill(HtmlTemplate<std::type_identity_t<Args>...> markup, const Args&... values)
{
    Html html;
    const std::string_view m = markup.markup();
    std::size_t at = 0;
    const auto next = [&](const auto& value) {
        for (; at < m.size(); ++at) {
            if (m[at] == '{' && m[at + 1] == '{') {
                html.s_ += '{';
                ++at;
            } else if (m[at] == '{') {  // "{}", as checked when the template was made
                at += 2;
                html_detail::Append(html.s_, value);
                return;
            } else {
                html.s_ += m[at];
            }
        }
    };
    (next(values), ...);
    next(Html());  // the markup after the last place; a template without places
    return html;
}
