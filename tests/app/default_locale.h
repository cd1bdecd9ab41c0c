#pragma once
// QLocale() made `locale` for a test's scope, as a system of that locale makes it for the
// window (its LC_NUMERIC, on Linux); the one before is put back at the end.
#include <QLocale>

class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(before_); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale before_;
};
