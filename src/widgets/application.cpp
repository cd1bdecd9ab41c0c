#include "widgets/application.h"

#include "widgets/error_box.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("BH35_Q"));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowApplicationErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowApplicationErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}
