// The separator of the window's CSV files: the one a spreadsheet of the user's locale splits on.
#include "default_locale.h"

#include "app/window_csv.h"
#include "core/files/csv_table.h"

#include <QTest>

#include <string>

class TestWindowCsv : public QObject {
    Q_OBJECT
private slots:
    // Where the decimals are written after a comma, a comma cannot part the fields.
    void separatorOfEachLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<char>("separator");
        QTest::newRow("Czech") << QLocale(QLocale::Czech, QLocale::Czechia) << ';';
        QTest::newRow("Slovak") << QLocale(QLocale::Slovak, QLocale::Slovakia) << ';';
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << ';';
        QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << ';';
        QTest::newRow("Polish") << QLocale(QLocale::Polish, QLocale::Poland) << ';';
        QTest::newRow("English (United States)") << QLocale(QLocale::English, QLocale::UnitedStates) << ',';
        QTest::newRow("English (United Kingdom)") << QLocale(QLocale::English, QLocale::UnitedKingdom) << ',';
        QTest::newRow("German (Switzerland)") << QLocale(QLocale::German, QLocale::Switzerland) << ',';
        QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan) << ',';
        QTest::newRow("C") << QLocale::c() << ',';
        QTest::newRow("cs_CZ.UTF-8, as LC_NUMERIC names it") << QLocale(QStringLiteral("cs_CZ.UTF-8")) << ';';
        QTest::newRow("en_US.UTF-8, as LC_NUMERIC names it") << QLocale(QStringLiteral("en_US.UTF-8")) << ',';
    }
    void separatorOfEachLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(char, separator);
        QCOMPARE(CsvSeparatorFor(locale), separator);
#ifndef _WIN32
        // Elsewhere than Windows the window's separator is the one of the locale it writes numbers in.
        DefaultLocale shown(locale);
        QCOMPARE(WindowCsvSeparator(), separator);
#endif
    }

#ifdef _WIN32
    // Windows: the user's list separator, or where it is none a table can be written with,
    // the decimal separator's choice. Either way, one the writer can part fields with.
    void separatorIsOneATableCanUse()
    {
        const char separator = WindowCsvSeparator();
        QCOMPARE(CsvSeparatorForListSeparator(std::string(1, separator), '\0'), separator);
    }
#endif
};

QTEST_MAIN(TestWindowCsv)
#include "test_window_csv.moc"
