#include "history_window/server_setting_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
const QString ServerKey = QStringLiteral("historyServer");
}  // namespace

QString SavedHistoryServer() { return QSettings(QStringLiteral("BH35_Q")).value(ServerKey).toString(); }

void SaveHistoryServer(const QString& address)
{
    QSettings s(QStringLiteral("BH35_Q"));
    if (address.isEmpty())
        s.remove(ServerKey);
    else
        s.setValue(ServerKey, address);
}

TServerSettingDialog::TServerSettingDialog(const QString& address, TServerSettingTexts texts, QWidget* parent)
    : QDialog(parent), texts_(std::move(texts))
{
    setObjectName(QStringLiteral("ServerSettingDialog"));
    setWindowTitle(texts_.title);
    auto* label = new QLabel(texts_.addressLabel, this);
    address_ = new QLineEdit(address, this);
    address_->setObjectName(QStringLiteral("EdtServer"));
    address_->setMinimumWidth(420);
    address_->setPlaceholderText(QStringLiteral("postgresql://bench3@qa-server/bh35q"));
    label->setBuddy(address_);
    address_->setAccessibleName(texts_.title);
    auto* hint = new QLabel(texts_.hint, this);
    hint->setWordWrap(true);
    fault_ = new QLabel(this);
    fault_->setObjectName(QStringLiteral("LblServerFault"));
    fault_->setWordWrap(true);
    fault_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(texts_.cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &TServerSettingDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(address_);
    layout->addWidget(hint);
    layout->addWidget(fault_);
    layout->addWidget(buttons);
}

QString TServerSettingDialog::address() const { return address_->text().trimmed(); }

void TServerSettingDialog::accept()
{
    const std::string typed = address().toStdString();
    if (!typed.empty())
        if (const ServerError fault = CheckServerAddress(typed)) {
            fault_->setText(texts_.faultText ? texts_.faultText(fault, typed) : QString::fromStdString(ServerMessage(fault, typed)));
            address_->setFocus();
            return;
        }
    fault_->clear();
    QDialog::accept();
}
