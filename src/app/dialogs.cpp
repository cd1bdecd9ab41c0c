// The file commands of the File menu and the questions they ask: the standard Qt dialogs,
// or the answers a test gives through Dialogs.
#include "app/frm_main.h"
#include "history_window/history_dialog.h"
#include "history_window/server_link.h"
#include "history_window/server_setting_dialog.h"
#include "widgets/error_box.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

void TFrmMain::MFileSaveConfigClick() { SaveConfig(); }
void TFrmMain::MFileLoadConfigClick() { LoadConfig(); }
void TFrmMain::MFileSaveReportClick() { SaveReport(); }

void TFrmMain::MFileHistoryClick() { ShowHistory(); }
void TFrmMain::MFileServerClick() { ShowServerSetting(); }

void TFrmMain::ShowHistory(const std::function<void(QDialog&)>& shown)
{
    EnsureConfigPanel();  // the dialog names the settings as its captions do
    THistoryDialog dialog(
        options_.historyFile, HistoryTexts(language_), [this](const TParam& p) { return SettingCaption(p); },
        [this](const TParam& p, std::int32_t v) { return SettingValueText(p, v); }, ServerLink->address(), this);
    if (shown)
        shown(dialog);
    else
        dialog.exec();
}

void TFrmMain::ShowServerSetting(const std::function<void(QDialog&)>& shown)
{
    TServerSettingDialog dialog(SavedHistoryServer(), ServerSettingTexts(language_), this);
    // Saved on OK; in force at once unless the command line or the environment named another.
    connect(&dialog, &QDialog::accepted, this, [this, &dialog] {
        SaveHistoryServer(dialog.address());
        if (options_.historyServerSaved)
            ServerLink->setAddress(dialog.address().toStdString());
    });
    if (shown)
        shown(dialog);
    else
        dialog.exec();
}

void TFrmMain::WarnHistoryOnce()
{
    // The unit matters more than the log: the box tells, the work goes on.
    if (const std::optional<std::string> fault = History.takeWarning())
        ShowWarningBox(this, windowTitle(), MsgHistoryNotWritten, QString::fromStdString(*fault));
}

void TFrmMain::EnableUnitCommands(bool enabled)
{
    for (QAction* command : {MFileSaveConfig, MFileLoadConfig, MFileSaveReport})
        command->setEnabled(enabled);
    // A search needs the port closed: it is offered while no unit is connected.
    if (MCommFind)
        MCommFind->setEnabled(!enabled && !(UnitSearch && UnitSearch->Running()));
    if (MFileSeries)
        MFileSeries->setEnabled(!enabled);
}

QString TFrmMain::CommandCaption(const QAction* command)
{
    QString caption = command->text();
    if (caption.endsWith(u'…'))
        caption.chop(1);
    return caption;
}

QString TFrmMain::ProposedFileName(const QString& suffix) const
{
    // "1.101/120521" holds a character no file name may.
    QString firmware = UnitFirmware;
    firmware.replace(u'/', u'-');
    return QStringLiteral("RD14_%1_%2.%3").arg(firmware, QDate::currentDate().toString(Qt::ISODate), suffix);
}

namespace {
QString startFolder(const QString& last) { return last.isEmpty() ? QDir::homePath() : last; }

// A file dialog with the tag field under the file's name: Qt's own dialog, which can hold
// a field of the program. `start` is a folder, or a file proposed in its folder.
QString askWithTag(QWidget* parent, QFileDialog::AcceptMode mode, const QString& caption, const QString& start,
                   const QString& filter, const QString& label, QString* tag)
{
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setObjectName(QStringLiteral("FileDialogWithTag"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QFileInfo info(start);
    if (info.isDir()) {
        dialog.setDirectory(start);
    } else {
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    auto* edit = new QLineEdit(*tag, &dialog);
    edit->setObjectName(QStringLiteral("EdtTag"));
    edit->setMaxLength(200);
    auto* text = new QLabel(label, &dialog);
    text->setBuddy(edit);
    QString name = label;
    if (name.endsWith(u':'))
        name.chop(1);
    edit->setAccessibleName(name);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        const int row = grid->rowCount();
        grid->addWidget(text, row, 0);
        grid->addWidget(edit, row, 1, 1, std::max(1, grid->columnCount() - 1));
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    *tag = edit->text().trimmed();
    return dialog.selectedFiles().value(0);
}
}  // namespace

QString TFrmMain::AskSaveFileName(QAction* command, const QString& proposedName, const QString& filter,
                                  QString* tag)
{
    const QString caption = CommandCaption(command);
    const QString proposed = QDir(startFolder(LastFileFolder)).filePath(proposedName);
    QString path;
    if (Dialogs.saveFileName) {
        path = Dialogs.saveFileName(caption, proposed, filter);
        if (tag && Dialogs.tag && !path.isEmpty())
            *tag = Dialogs.tag(*tag);
    } else if (tag) {
        path = askWithTag(this, QFileDialog::AcceptSave, caption, proposed, filter, MsgTagLabel, tag);
    } else {
        path = QFileDialog::getSaveFileName(this, caption, proposed, filter);
    }
    if (path.isEmpty())
        return path;
    // A name typed without a suffix gets the one of the proposed name.
    if (QFileInfo(path).suffix().isEmpty())
        path += u'.' + QFileInfo(proposedName).suffix();
    LastFileFolder = QFileInfo(path).absolutePath();
    return path;
}

QString TFrmMain::AskOpenFileName(QAction* command, const QString& filter, QString* tag)
{
    const QString caption = CommandCaption(command);
    const QString folder = startFolder(LastFileFolder);
    QString path;
    if (Dialogs.openFileName) {
        path = Dialogs.openFileName(caption, folder, filter);
        if (tag && Dialogs.tag && !path.isEmpty())
            *tag = Dialogs.tag(*tag);
    } else if (tag) {
        path = askWithTag(this, QFileDialog::AcceptOpen, caption, folder, filter, MsgTagLabel, tag);
    } else {
        path = QFileDialog::getOpenFileName(this, caption, folder, filter);
    }
    if (!path.isEmpty())
        LastFileFolder = QFileInfo(path).absolutePath();
    return path;
}

bool TFrmMain::Confirm(QMessageBox& box)
{
    if (Dialogs.confirm)
        return Dialogs.confirm(box);
    return box.exec() == QMessageBox::Ok;
}
