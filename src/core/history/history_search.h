#pragma once
// The history's text search: a text with its letters made small, for a search in any case.
// ASCII, Latin-1 and Latin Extended-A letters (all of Czech's, Slovak's, German's, Polish's...)
// are folded; other text is left as it is, and bytes that are not UTF-8 stay as they are.
// SQLite's own LIKE and lower() fold ASCII only.

#include <string>
#include <string_view>

std::string HistoryFoldCase(std::string_view text);
