#pragma once
// The separator of the CSV files the window writes (the history's export, a series' table):
// the system's list separator, so that the file opens in columns in the user's spreadsheet
// (';' in a Czech one). bh35q-cli keeps commas, for scripts.

class QLocale;

// For numbers written as `locale` writes them: ';' where its decimal separator is a comma,
// ',' elsewhere.
char CsvSeparatorFor(const QLocale& locale);
// The window's: on Windows the user's list separator (LOCALE_SLIST, what Excel splits on),
// falling back to the decimal separator's choice where that is none a table can be written
// with; elsewhere the choice for QLocale(), the locale the window reads and writes numbers in
// (the system's LC_NUMERIC unless the program sets another).
char WindowCsvSeparator();
