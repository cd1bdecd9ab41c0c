#pragma once
// Tables for spreadsheets: UTF-8 with a byte-order mark (so that a spreadsheet shows Czech
// letters), CRLF line ends, RFC 4180 quoting (a field holding the separator, a quote, CR or LF
// is quoted, a quote doubled). The separator is the caller's: a comma for scripts (RFC 4180),
// the system's list separator for a file a person opens in a spreadsheet (';' where the
// decimal separator is a comma, as in Czech).
//
// Whatever the separator, a field holding ',', ';' or a tab is quoted too: a spreadsheet may
// split on any of them (its own list separator, or what its import guesses), and unquoted,
// "x;=HYPERLINK(…)" would begin a cell with a formula after the ';'. Quoted, it stays in its
// cell as text.
//
// A field a spreadsheet would run as a formula (=, +, -, @, tab or CR first) is written as
// text: quoted, with a single quote before it. A field that is a plain number ("-5", "+3",
// "-0.25") is left as it is: it is a value, not a formula.

#include <string>
#include <string_view>
#include <vector>

using CsvRow = std::vector<std::string>;

// RFC 4180's separator, for scripts.
inline constexpr char CsvComma = ',';

// The whole table: the byte-order mark, then each row ending in CRLF. rows[0] is the header.
std::string CsvTable(const std::vector<CsvRow>& rows, char separator = CsvComma);
// One row without the byte-order mark, ending in CRLF: for a table written as it grows.
std::string CsvLine(const CsvRow& row, char separator = CsvComma);
// One field as the table writes it.
std::string CsvField(std::string_view text, char separator = CsvComma);
// The byte-order mark that begins a table.
inline constexpr std::string_view CsvByteOrderMark = "\xEF\xBB\xBF";

// The separator a spreadsheet expects where numbers are written with `decimalPoint` (UTF-8,
// as the locale gives it): ';' where that is a comma (a comma would split "1,5"), ',' elsewhere.
char CsvSeparatorForDecimalPoint(std::string_view decimalPoint);
// The separator from the system's list separator (UTF-8, as the system gives it; Windows'
// LOCALE_SLIST, which Excel splits on): itself when it is one ASCII punctuation mark or a tab
// other than the quote; `otherwise` when it is empty, longer, a letter, a space or a quote,
// none of which a table can be written with.
char CsvSeparatorForListSeparator(std::string_view listSeparator, char otherwise);
