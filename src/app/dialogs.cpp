// The file commands of the File menu and the questions they ask: the standard Qt dialogs,
// or the answers a test gives through Dialogs.
#include "app/frm_main.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

void TFrmMain::MFileSaveConfigClick() { SaveConfig(); }
void TFrmMain::MFileLoadConfigClick() { LoadConfig(); }
void TFrmMain::MFileSaveReportClick() { SaveReport(); }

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
}  // namespace

QString TFrmMain::AskSaveFileName(QAction* command, const QString& proposedName, const QString& filter)
{
    const QString caption = CommandCaption(command);
    const QString proposed = QDir(startFolder(LastFileFolder)).filePath(proposedName);
    QString path = Dialogs.saveFileName ? Dialogs.saveFileName(caption, proposed, filter)
                                        : QFileDialog::getSaveFileName(this, caption, proposed, filter);
    if (path.isEmpty())
        return path;
    // A name typed without a suffix gets the one of the proposed name.
    if (QFileInfo(path).suffix().isEmpty())
        path += u'.' + QFileInfo(proposedName).suffix();
    LastFileFolder = QFileInfo(path).absolutePath();
    return path;
}

QString TFrmMain::AskOpenFileName(QAction* command, const QString& filter)
{
    const QString caption = CommandCaption(command);
    const QString folder = startFolder(LastFileFolder);
    const QString path = Dialogs.openFileName ? Dialogs.openFileName(caption, folder, filter)
                                              : QFileDialog::getOpenFileName(this, caption, folder, filter);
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
