// Configuration files: the unit's settings saved to a file, and a file's settings written
// to the unit, checked and confirmed first. The unit is read afresh each time: it is the
// truth, not what the value fields show.
#include "app/frm_main.h"

#include "app/busy_cursor.h"
#include "app/window_files.h"
#include "core/files/config_file.h"
#include "core/files/atomic_file.h"
#include "core/history/history_json.h"
#include "core/unit/unit_info.h"
#include "widgets/error_box.h"
#include "widgets/spin_edit.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStringList>

bool TFrmMain::ReadUnitAfresh()
{
    TBusyCursor busy(Session);
    for (const TParam& param : ParamMap()) {
        const WordRead read = Session.readWord(param);
        if (read.exchange.replyRead())
            ShowResponseTime(read.exchange);
        if (!read.exchange.valid()) {
            busy.end();
            ShowErrorBox(this, MsgLinkLost);
            ShowConnect();
            return false;
        }
    }
    return true;
}

void TFrmMain::SaveConfig()
{
    const QString path = AskSaveFileName(MFileSaveConfig, ProposedFileName(QStringLiteral("json")), MsgConfigFilter);
    if (path.isEmpty() || !ReadUnitAfresh())
        return;

    ConfigFile file;
    file.saved = SavedTimestamp(std::chrono::system_clock::now());
    file.unit.type = MathUnitType;
    file.unit.firmware = UnitFirmware.toStdString();
    file.unit.description = UnitDescription(DeviceConfig.AI2Range, file.unit.firmware);
    file.unit.port = StatusText(1).toStdString();
    // Only what the unit's firmware has: an older unit's word 44 is no reaction.
    file.settings = UnitSettings(DeviceConfig, Session.capabilities);
    const QByteArray text = QByteArray::fromStdString(WriteConfigFile(file));

    // Written beside the target, flushed, and put in its place whole (over an existing file
    // on Windows too), so a failure never leaves half a file.
    const FileWriteResult written = WriteFileAtomically(FilePath(path), text.toStdString());
    if (!written.ok()) {
        ShowErrorBox(this, MsgFileNotSaved.arg(QFileInfo(path).fileName()),
                     QString::fromStdString(written.systemMessage));
        return;
    }

    QStringList pending;
    for (const TParam* param : ReadingOrder())
        if (const QLabel* mark = ValueMark(*param); mark && !mark->isHidden())
            pending << SettingCaption(*param) + QStringLiteral(": ") + ValueField(*param)->text();
    if (!pending.isEmpty())
        ShowWarningBox(this, CommandCaption(MFileSaveConfig), MsgMarksNotSaved, pending.join(u'\n'));
}

void TFrmMain::ShowLoadRefusal(const QString& fileName, const Refusal& refusal)
{
    const TParam& param = *refusal.setting.param;
    switch (refusal.kind) {
    case RefusalKind::Channel2Kind: {
        const bool voltage = Channel2KindOf(DeviceConfig.AI2Range) == Channel2Kind::Voltage;
        const QString allowed = voltage ? SettingValueText(param, sr0_10V)
                                        : SettingValueText(param, sr0_20mA) + MsgOr + SettingValueText(param, sr4_20mA);
        ShowErrorBox(this, MsgOtherChannel2Kind.arg(fileName, SettingCaption(param), allowed),
                     MsgChangeInFile.arg(SettingCaption(param), allowed));
        return;
    }
    case RefusalKind::ReactionNeeds4To20: {
        const TParam& output = *ParamForField(&TDeviceConfig::AORange);
        const TParam& reaction = *ParamForField(&TDeviceConfig::SignalLimit);
        ShowErrorBox(this, Msg35mAOnly,
                     MsgChangeReactionInFile.arg(SettingCaption(output), SettingValueText(output, sr4_20mA),
                                                 SettingCaption(reaction)));
        return;
    }
    case RefusalKind::OutOfBounds:
    case RefusalKind::NotInSet:
        // The file's values were checked on reading; this is the same check's answer.
        ShowErrorBox(this, MsgFileNotLoaded.arg(fileName),
                     SettingCaption(param) + QStringLiteral(": ") + QString::number(refusal.setting.value));
        return;
    }
}

void TFrmMain::LoadConfig()
{
    QString tag = QString::fromStdString(History.tag());
    const QString path = AskOpenFileName(MFileLoadConfig, MsgConfigFilter, &tag);
    if (path.isEmpty())
        return;
    History.setTag(tag.toStdString());
    const QString fileName = QFileInfo(path).fileName();

    // The file first: a bad one is refused before the unit is asked anything.
    // Read once: the settings written and the SHA-256 recorded are of the same bytes.
    const TConfigFileRead fileRead = ReadConfigFileAt(path);
    const ConfigFileRead& read = fileRead.read;
    if (!read.file) {
        ShowErrorBox(this, MsgFileNotLoaded.arg(fileName), FileMessageText(read.error.message));
        return;
    }
    for (const ConfigSetting& setting : read.file->settings)
        if (const std::optional<FileMessage> why = UnwritableValue(setting)) {
            ShowErrorBox(this, MsgFileNotLoaded.arg(fileName), FileMessageText(*why));
            return;
        }

    if (!ReadUnitAfresh())
        return;
    const TDeviceConfig unit = DeviceConfig;
    const WritePlan plan = PlanWrite(unit, read.file->settings, Session.capabilities);
    if (plan.refusal) {
        ShowLoadRefusal(fileName, *plan.refusal);
        return;
    }
    // What the file gives for words this unit's firmware lacks is never written; one line says so.
    QStringList leftAlone;
    for (const ConfigSetting& s : plan.leftAlone)
        leftAlone << MsgNotOnFirmware.arg(SettingCaption(*s.param));
    const QString caption = CommandCaption(MFileLoadConfig);
    if (plan.ordered.empty()) {
        ShowInformationBox(this, caption, MsgNothingToLoad.arg(fileName), leftAlone.join(u'\n'));
        return;
    }

    // The changes as people read them; they are written in the safe order.
    QStringList changes;
    for (const TParam* param : ReadingOrder())
        for (const ConfigSetting& s : plan.ordered)
            if (s.param == param)
                changes << SettingChangeText(*param, unit.*param->field, s.value);
    QMessageBox question(QMessageBox::Question, caption, MsgConfirmLoad.arg(fileName),
                         QMessageBox::Ok | QMessageBox::Cancel, this);
    if (!leftAlone.isEmpty())
        changes << QString() << leftAlone;
    question.setInformativeText(changes.join(u'\n'));
    question.setDefaultButton(QMessageBox::Ok);
    if (!Confirm(question))
        return;

    History.fileApplied(fileName.toStdString(), fileRead.sha256);
    History.beforeWrite();
    TBusyCursor busy(Session);
    const SettingsWrite run = Session.writeSettings(plan.ordered, [this, &unit](const WordWrite& write) {
        if (write.exchange.replyRead())
            ShowResponseTime(write.exchange);
        const TParam& p = *write.setting.param;
        std::string why;
        if (write.outcome == WriteOutcome::Failed)
            why = std::string("writing ") + p.key + ": " + OutcomeText(write.exchange.outcome);
        else if (write.outcome == WriteOutcome::ReadBackDiffers)
            why = std::string(p.key) + " was written as " + HistoryValueText(p, write.setting.value) +
                  " but reads back as " + HistoryValueText(p, write.readBack);
        History.written(HistoryWriteOf(write, unit.*p.field), why);
    });
    busy.end();
    History.afterWrite();
    WarnHistoryOnce();
    if (run.stopped) {
        QStringList written;
        for (const ConfigSetting& s : run.written)
            written << SettingChangeText(*s.param, unit.*s.param->field, s.value);
        const QString writtenText = written.isEmpty() ? MsgNoneWritten : written.join(u'\n');
        const WordWrite& stopped = *run.stopped;
        const TParam& param = *stopped.setting.param;
        if (stopped.outcome == WriteOutcome::Failed || stopped.outcome == WriteOutcome::Unknown) {
            // A write that went out unconfirmed may be in the unit: the box says so.
            const QString& stoppedAt =
                stopped.outcome == WriteOutcome::Unknown ? MsgWriteMayBeWritten : MsgWriteStopped;
            ShowErrorBox(this, stoppedAt.arg(SettingCaption(param)), writtenText);
            ShowErrorBox(this, MsgLinkLost);
            ShowConnect();
            return;
        }
        // The unit answers but keeps another value: the screen shows what it holds.
        ShowErrorBox(this,
                     MsgReadBackDiffers.arg(SettingCaption(param), SettingValueText(param, stopped.setting.value),
                                            SettingValueText(param, stopped.readBack)),
                     writtenText);
    }

    TBusyCursor loading(Session);
    LoadEE();
    PrgBarLoadEE->hide();
    loading.end();
    if (!ComPort.Active()) {
        // A line error during the load has already returned to the connect panel.
        Loading = false;
        return;
    }
    DrawForm();
    Loading = false;
}
