// The one CSV writer: what a spreadsheet needs to read the table as written (a byte-order
// mark for Czech letters, CRLF, RFC 4180 quoting) and to show a typed text as text rather
// than run it as a formula.
#include "core/files/csv_table.h"

#include <gtest/gtest.h>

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
