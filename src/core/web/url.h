#pragma once
// The parts of a request's target and of a form: percent-decoding that refuses what is not
// well formed, the query and form fields (application/x-www-form-urlencoded), and the
// encoding of values put into links.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using UrlFields = std::vector<std::pair<std::string, std::string>>;

// "%41" -> "A"; with `plusIsSpace` (a query or a form), "+" -> " ". None for a "%" not
// followed by two hex digits, for a NUL byte, or for text that is not UTF-8.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);
// "a=1&b=x+y" -> {{"a","1"},{"b","x y"}}. None when a name or value cannot be decoded.
std::optional<UrlFields> ParseUrlFields(std::string_view text);
// The first value of `name`; empty when there is none.
std::string FieldValue(const UrlFields& fields, std::string_view name);

// Everything but letters, digits and "-._~" as %XX: safe in a path segment and in a query.
std::string PercentEncode(std::string_view text);
// "a=1&b=x%20y" from fields whose value is not empty.
std::string UrlQuery(const UrlFields& fields);

// A request's target split into its path's segments (decoded; "%2F" makes a "/" inside
// one) and its query. None for a target that is not an absolute path, or whose segments
// cannot be decoded or are "." or "..".
struct UrlTarget {
    std::vector<std::string> segments;  // "/records/a/1" -> {"records", "a", "1"}; "/" -> {}
    std::string query;                  // as sent, not decoded
};
std::optional<UrlTarget> ParseTarget(std::string_view target);
