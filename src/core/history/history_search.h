#pragma once
// The history's text search: a text with its letters made small, for a search in any case.
// ASCII, Latin-1 and Latin Extended-A letters (all of Czech's, Slovak's, German's, Polish's...)
// are folded; other text is left as it is, and bytes that are not UTF-8 stay as they are.
// SQLite's own LIKE and lower() fold ASCII only, and PostgreSQL's lower() follows the server's
// locale: the history file and the history server both fold by the one table below.

#include <span>
#include <string>
#include <string_view>

// The columns of a record whose texts the search reads, in this order, joined with char(31)
// between them (a null as empty) so that no match spans two of them: by the history file and
// by the history server alike. Beside them the search reads a file's name and a write's key.
inline constexpr const char* HistorySearchedColumns[] = {"tag",      "port", "firmware", "started", "file",
                                                         "operator", "host", "tool",     "command"};

// A capital letter and its small letter.
struct HistoryCasePair {
    char32_t capital, small;
};
// Every pair the search folds, by capital.
std::span<const HistoryCasePair> HistoryCasePairs();

std::string HistoryFoldCase(std::string_view text);

// The capitals of the pairs from `from` on, and their small letters in the same order, as
// UTF-8: the history server folds with SQL's translate(text, capitals, smalls).
std::string HistoryFoldCapitals(char32_t from = 0);
std::string HistoryFoldSmalls(char32_t from = 0);
