#pragma once
// The history's text search: a text with its letters made small, for a search in any case.
// ASCII, Latin-1 and Latin Extended-A letters (all of Czech's, Slovak's, German's, Polish's...)
// are folded; other text is left as it is, and bytes that are not UTF-8 stay as they are.
// SQLite's own LIKE and lower() fold ASCII only, and PostgreSQL's lower() follows the server's
// locale: the history file and the history server both fold by the one table below.

#include <span>
#include <string>
#include <string_view>

// A capital letter and its small letter.
struct HistoryCasePair {
    char32_t capital, small;
};
// Every pair the search folds, by capital.
std::span<const HistoryCasePair> HistoryCasePairs();

std::string HistoryFoldCase(std::string_view text);

// The pairs' capitals, and their small letters in the same order, as UTF-8: the history
// server folds with SQL's translate(text, capitals, smalls).
std::string HistoryFoldCapitals();
std::string HistoryFoldSmalls();
