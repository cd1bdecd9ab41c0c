// The one CSV writer: what a spreadsheet needs to read the table as written (a byte-order
// mark for Czech letters, CRLF, RFC 4180 quoting, the separator the spreadsheet splits on) and
// to show a typed text as text rather than run it as a formula, in its own cell.
#include "core/files/csv_table.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

TEST(CsvTable, FieldsQuotedWhenTheyNeedItFormulasShownAsText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Pump station 3", "Pump station 3"},
        {"čerpadlo Ž", "čerpadlo Ž"},
        {"Boiler, line 2", "\"Boiler, line 2\""},
        {"the \"old\" pump", "\"the \"\"old\"\" pump\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        // What a spreadsheet would run: quoted, a single quote first, so it shows as text.
        {"=1+2", "\"'=1+2\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
        {"-2+3", "\"'-2+3\""},
        {"-", "\"'-\""},
        {"\tTAB", "\"'\tTAB\""},
        {"\rCR", "\"'\rCR\""},
        // A number is a value, not a formula: a temperature, a range's begin, as typed.
        {"-5", "-5"},
        {"+3", "+3"},
        {"-0.25", "-0.25"},
        {"-1e5", "-1e5"},
        {"1=1", "1=1"},
        {"ao.end=-250", "ao.end=-250"},
    };
    for (const auto& [text, field] : cases)
        EXPECT_EQ(CsvField(text), field) << text;
}

TEST(CsvTable, ByteOrderMarkCrlfAndOneLineARow)
{
    EXPECT_EQ(CsvTable({{"id", "tag"}, {"1", "a,b"}, {"2", ""}}), "\xEF\xBB\xBFid,tag\r\n1,\"a,b\"\r\n2,\r\n");
    EXPECT_EQ(CsvTable({}), "\xEF\xBB\xBF");
    EXPECT_EQ(CsvLine({"x", "=y"}), "x,\"'=y\"\r\n");
}

// What an operator may type in a tag or a location, written under a comma (bh35q-cli, an
// English spreadsheet) and under a semicolon (a Czech one). A field holding either is quoted
// under both: a spreadsheet splitting on the other would otherwise begin a cell with what
// follows it, and "=HYPERLINK(…)" there is a live formula.
TEST(CsvTable, HostileFieldsStayInTheirCellUnderACommaAndASemicolon)
{
    struct Case {
        std::string text, underComma, underSemicolon;
    };
    const Case cases[] = {
        {"x;=HYPERLINK(\"http://x\",\"y\")", "\"x;=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"",
         "\"x;=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"x,=1+2", "\"x,=1+2\"", "\"x,=1+2\""},
        {"a;+cmd|' /C calc'!A0", "\"a;+cmd|' /C calc'!A0\"", "\"a;+cmd|' /C calc'!A0\""},
        {"a;@SUM(A1)", "\"a;@SUM(A1)\"", "\"a;@SUM(A1)\""},
        {"a;-2+3", "\"a;-2+3\"", "\"a;-2+3\""},
        {"a\t=1", "\"a\t=1\"", "\"a\t=1\""},
        {"a\n=1", "\"a\n=1\"", "\"a\n=1\""},
        {"a\r=1", "\"a\r=1\"", "\"a\r=1\""},
        {"Boiler; line 2", "\"Boiler; line 2\"", "\"Boiler; line 2\""},
        {"=1;2", "\"'=1;2\"", "\"'=1;2\""},
        {"=A1", "\"'=A1\"", "\"'=A1\""},
        {"\"quoted\";x", "\"\"\"quoted\"\";x\"", "\"\"\"quoted\"\";x\""},
        // Harmless text and numbers are left as typed under both.
        {"čerpadlo Ž", "čerpadlo Ž", "čerpadlo Ž"},
        {"-5", "-5", "-5"},
        {"-0.25", "-0.25", "-0.25"},
        {"ao.end=-250", "ao.end=-250", "ao.end=-250"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CsvField(c.text, ','), c.underComma) << c.text;
        EXPECT_EQ(CsvField(c.text, ';'), c.underSemicolon) << c.text;
        // And in a row, between the separator and the line's end.
        EXPECT_EQ(CsvLine({"1", c.text, "z"}, ','), "1," + c.underComma + ",z\r\n") << c.text;
        EXPECT_EQ(CsvLine({"1", c.text, "z"}, ';'), "1;" + c.underSemicolon + ";z\r\n") << c.text;
    }
    EXPECT_EQ(CsvTable({{"id", "tag"}, {"1", "x;=1"}, {"2", "-5"}}, ';'),
              "\xEF\xBB\xBFid;tag\r\n1;\"x;=1\"\r\n2;-5\r\n");
}

// A list separator other than these two (a Windows user may set any): a field holding it is
// quoted as well.
TEST(CsvTable, AFieldHoldingAnotherSeparatorIsQuoted)
{
    EXPECT_EQ(CsvField("a|=1", '|'), "\"a|=1\"");
    EXPECT_EQ(CsvField("a|=1", ','), "a|=1");
    EXPECT_EQ(CsvLine({"a", "b|c", "d,e"}, '|'), "a|\"b|c\"|\"d,e\"\r\n");
}

// The separator from the locale's decimal separator, as Linux gives it: ';' where a comma
// writes the decimals (Czech, German, French), ',' where a point does (English).
TEST(CsvSeparator, SemicolonWhereTheDecimalSeparatorIsAComma)
{
    const std::pair<std::string_view, char> cases[] = {
        {",", ';'}, {".", ','}, {"", ','}, {"\xD9\xAB", ','} /* the Arabic decimal separator */, {",,", ','},
    };
    for (const auto& [decimalPoint, separator] : cases)
        EXPECT_EQ(CsvSeparatorForDecimalPoint(decimalPoint), separator) << decimalPoint;
}

// The separator from Windows' list separator (LOCALE_SLIST): taken as it is when a table can
// be written with it, the decimal separator's choice otherwise.
TEST(CsvSeparator, TheSystemsListSeparatorWhenATableCanUseIt)
{
    const std::pair<std::string_view, char> cases[] = {
        {";", ';'},  // Czech
        {",", ','},  // English (United States)
        {"|", '|'},
        {"\t", '\t'},
        {"", '#'},
        {";;", '#'},
        {"\xD8\x9B", '#'},  // the Arabic semicolon: not one byte
        {"\"", '#'},
        {"a", '#'},
        {"7", '#'},
        {" ", '#'},
        {"\n", '#'},
        {std::string_view("\0", 1), '#'},
    };
    for (const auto& [listSeparator, separator] : cases)
        EXPECT_EQ(CsvSeparatorForListSeparator(listSeparator, '#'), separator) << listSeparator;
}
