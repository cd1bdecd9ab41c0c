#include "app/window_csv.h"

#include "core/files/csv_table.h"

#include <QLocale>
#include <QString>

#ifdef _WIN32
#include "core/win32/wide_text.h"

#include <iterator>
#include <string_view>
#endif

char CsvSeparatorFor(const QLocale& locale)
{
    return CsvSeparatorForDecimalPoint(locale.decimalPoint().toStdString());
}

char WindowCsvSeparator()
{
    const char byDecimalPoint = CsvSeparatorFor(QLocale());
#ifdef _WIN32
    // LOCALE_SLIST is at most four characters with the terminating null.
    wchar_t listSeparator[8] = {};
    const int length =
        GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, listSeparator, int(std::size(listSeparator)));
    if (length > 0)
        return CsvSeparatorForListSeparator(Utf8FromWide(std::wstring_view(listSeparator, std::size_t(length - 1))),
                                            byDecimalPoint);
#endif
    return byDecimalPoint;
}
