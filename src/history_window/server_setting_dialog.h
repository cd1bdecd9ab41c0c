#pragma once
// File › History server: the address of the history server, in one line, kept in the
// user's settings. An address holding a password is refused here, saying where the password
// belongs; nothing is sent anywhere by this dialog.

#include "core/history/history_server.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;

// The address saved in the settings (organization BH35_Q, key historyServer); empty: none.
QString SavedHistoryServer();
void SaveHistoryServer(const QString& address);

struct TServerSettingTexts {
    QString title, addressLabel, hint, cancel;
    // A fault of the address, in the window's language.
    std::function<QString(const ServerError&, const std::string& address)> faultText;
};

// The dialog's words in one language (lang.cpp holds both).
TServerSettingTexts ServerSettingTexts(int language);

class TServerSettingDialog : public QDialog {
    Q_OBJECT
public:
    TServerSettingDialog(const QString& address, TServerSettingTexts texts, QWidget* parent = nullptr);

    QLineEdit* addressBox() const { return address_; }
    QLabel* fault() const { return fault_; }
    // The address as typed, trimmed; empty: no server.
    QString address() const;

public slots:
    // Closes with OK only for an address that may be saved.
    void accept() override;

private:
    TServerSettingTexts texts_;
    QLineEdit* address_ = nullptr;
    QLabel* fault_ = nullptr;
};
