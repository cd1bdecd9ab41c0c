/*
 * Builds each message box on the stack in one shared routine, then either hands it to the stored
 * observer or blocks in a modal loop until it is closed. The Show functions differ only in the
 * parent, caption, icon and text they pass.
 */
#include "widgets/error_box.h"

#include <QApplication>
#include <QMessageBox>

namespace {
ErrorBoxObserver& observer()
{
    // Built on first use, so it is ready even for a call made during static initialisation.
    static ErrorBoxObserver o;
    return o;
}

void showBox(QWidget* parent, const QString& caption, const QString& message, const QString& informative = {},
             QMessageBox::Icon icon = QMessageBox::Critical)
{
    QMessageBox box(icon, caption, message, QMessageBox::Ok, parent);
    if (!informative.isEmpty()) {
        box.setInformativeText(informative);
        // What the box says can be selected and copied, such as a command to run.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    if (observer()) {
        // The box dies when this function returns, so the observer must not keep the reference.
        observer()(box);
        return;
    }
    box.exec();
}
}  // namespace

void SetErrorBoxObserver(ErrorBoxObserver o) { observer() = std::move(o); }

void ShowErrorBox(QWidget* parent, const QString& message, const QString& informative)
{
    showBox(parent, QStringLiteral("Error"), message, informative);
}

void ShowInformationBox(QWidget* parent, const QString& caption, const QString& message, const QString& informative)
{
    showBox(parent, caption, message, informative, QMessageBox::Information);
}

void ShowWarningBox(QWidget* parent, const QString& caption, const QString& message, const QString& informative)
{
    showBox(parent, caption, message, informative, QMessageBox::Warning);
}

QString WithFullStop(const QString& message)
{
    // Compares code units: "Failed" gains a stop since 'd' is above '.', "Failed!" does not.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ShowApplicationErrorBox(const QString& message)
{
    showBox(QApplication::activeWindow(), QStringLiteral("BH35_Q"), WithFullStop(message));
}
