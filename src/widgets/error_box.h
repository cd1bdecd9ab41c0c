#pragma once
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// The program's error box: caption "Error", error icon, one OK button, modal. The
// informative text, when given, says why under the message.
void ShowErrorBox(QWidget* parent, const QString& message, const QString& informative = {});

// A box that tells rather than warns of an error: an information or a warning icon, the
// caption given, one OK button, modal. It goes to the same observer as the error boxes.
void ShowInformationBox(QWidget* parent, const QString& caption, const QString& message,
                        const QString& informative = {});
void ShowWarningBox(QWidget* parent, const QString& caption, const QString& message,
                    const QString& informative = {});

// The box for an exception that escaped an event handler: caption "BH35_Q", the message
// with a full stop added when it ends in a character above the full stop.
void ShowApplicationErrorBox(const QString& message);
QString WithFullStop(const QString& message);

// For tests: every box is handed, fully built, to the observer instead of waiting for
// someone to press OK. An empty observer restores the modal boxes.
using ErrorBoxObserver = std::function<void(QMessageBox& box)>;
void SetErrorBoxObserver(ErrorBoxObserver observer);
