/*
 * Turns rows of text into CSV that a spreadsheet neither splits in the wrong place nor runs as
 * formulas. A table is made of lines and a line of fields, so quoting is decided in one place
 * whichever level a caller starts from. The last two functions choose a separator from locale
 * settings. No state is kept between calls.
 */
#include "core/files/csv_table.h"

namespace {

// A number as a spreadsheet reads it: an optional sign, digits, at most one point, an
// optional exponent. Such a field is data even when it begins with '-' or '+'.
bool isPlainNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch >= '0' && ch <= '9')
            digits = true;
        else if (ch == '.' && !point)
            point = true;
        else
            break;
    }
    // A sign or a point alone is no number, so "-" and "-." fail here.
    if (!digits)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        const std::size_t exponent = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == exponent)
            return false;
    }
    // Text left over means an expression: "-2+3" stops at the second sign, with i at 2 of 4.
    return i == text.size();
}

bool looksLikeFormula(std::string_view text)
{
    if (text.empty())
        return false;
    switch (text.front()) {
    case '=':
    case '@':
    case '\t':
    case '\r': return true;
    case '+':
    case '-': return !isPlainNumber(text);
    default: return false;
    }
}

// What a spreadsheet might split a line on, whichever separator the table is written with.
constexpr std::string_view SeparatorsASpreadsheetSplitsOn = ",;\t";

bool needsQuotes(std::string_view text, char separator)
{
    return text.find_first_of("\"\r\n") != std::string_view::npos ||
           text.find_first_of(SeparatorsASpreadsheetSplitsOn) != std::string_view::npos ||
           text.find(separator) != std::string_view::npos;
}

}  // namespace

std::string CsvField(std::string_view text, char separator)
{
    const bool formula = looksLikeFormula(text);
    if (!formula && !needsQuotes(text, separator))
        return std::string(text);
    // The single quote goes inside the double quotes: =A1 is written as "'=A1".
    std::string quoted = formula ? "\"'" : "\"";
    for (char ch : text) {
        if (ch == '"')
            quoted += '"';
        quoted += ch;
    }
    return quoted + "\"";
}

std::string CsvLine(const CsvRow& row, char separator)
{
    std::string line;
    // An empty row still gives a line, holding only CRLF.
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0)
            line += separator;
        line += CsvField(row[i], separator);
    }
    return line + "\r\n";
}

std::string CsvTable(const std::vector<CsvRow>& rows, char separator)
{
    std::string table(CsvByteOrderMark);
    for (const CsvRow& row : rows)
        table += CsvLine(row, separator);
    return table;
}

char CsvSeparatorForDecimalPoint(std::string_view decimalPoint)
{
    return decimalPoint == "," ? ';' : CsvComma;
}

char CsvSeparatorForListSeparator(std::string_view listSeparator, char otherwise)
{
    // The size is in bytes, so one character outside ASCII is refused here too.
    if (listSeparator.size() != 1)
        return otherwise;
    const char ch = listSeparator.front();
    // The four runs of ASCII punctuation; digits and letters lie in the gaps between them.
    const bool punctuation = (ch >= '!' && ch <= '/') || (ch >= ':' && ch <= '@') || (ch >= '[' && ch <= '`') ||
                             (ch >= '{' && ch <= '~');
    return (punctuation || ch == '\t') && ch != '"' ? ch : otherwise;
}
