#include "widgets/application.h"

#include "widgets/error_box.h"
#include "widgets/lazy_icon.h"

#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

#include <exception>
#include <optional>

namespace {

// The platform's style, except that the arrows of a menu bar's overflow button are read
// from their image files only once the button is drawn. Qt builds that button, hidden,
// with every menu bar, and reading an image file loads all of Qt's image plugins: most of
// the cost of a menu bar, for a button this program's fixed-size window never shows.
class TApplicationStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        // The platform's style is asked later with what it would have been asked now.
        std::optional<QStyleOption> asked;
        if (option)
            asked = *option;
        return LazyIcon([style = QPointer<QStyle>(baseStyle()), icon, asked, widget = QPointer<const QWidget>(widget)] {
            QStyle* from = style ? style.data() : QApplication::style();
            return from->standardIcon(icon, asked ? &*asked : nullptr, widget.data());
        });
    }
};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("BH35_Q"));
    // The style chosen for the platform (or by -style) goes on drawing everything.
    setStyle(new TApplicationStyle(style()));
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
