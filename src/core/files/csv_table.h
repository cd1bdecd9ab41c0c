#pragma once
// Tables for spreadsheets: UTF-8 with a byte-order mark (so that a spreadsheet shows Czech
// letters), CRLF line ends, RFC 4180 quoting (a field holding a comma, a quote, CR or LF is
// quoted, a quote doubled). A field a spreadsheet would run as a formula (=, +, -, @, tab or
// CR first) is written as text: quoted, with a single quote before it. A field that is a plain
// number ("-5", "+3", "-0.25") is left as it is: it is a value, not a formula.

#include <string>
#include <string_view>
#include <vector>

using CsvRow = std::vector<std::string>;

// The whole table: the byte-order mark, then each row ending in CRLF. rows[0] is the header.
std::string CsvTable(const std::vector<CsvRow>& rows);
// One row without the byte-order mark, ending in CRLF: for a table written as it grows.
std::string CsvLine(const CsvRow& row);
// One field as the table writes it.
std::string CsvField(std::string_view text);
// The byte-order mark that begins a table.
inline constexpr std::string_view CsvByteOrderMark = "\xEF\xBB\xBF";
