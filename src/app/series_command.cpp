// File › Program a series from the window: the dialog gets what it needs through its host,
// and closing the window while a series runs asks first.
#include "app/frm_main.h"
#include "history_window/server_link.h"
#include "core/sim/virtual_port.h"
#include "series_window/series_dialog.h"
#include "widgets/port_combo_box.h"

#include <QCloseEvent>
#include <QMessageBox>

TSeriesHost TFrmMain::SeriesHost()
{
    // The captions and values of the settings come from the configuration panel.
    EnsureConfigPanel();
    TSeriesHost host;
    host.texts = &SeriesTexts;
    host.caption = [this](const TParam& p) { return SettingCaption(p); };
    host.valueText = [this](const TParam& p, std::int32_t v) { return SettingValueText(p, v); };
    host.fileMessage = [this](const FileMessage& m) { return FileMessageText(m); };
    host.portRefusal = [this](const OpenResult& r) { return PortRefusalText(r); };
    host.probeAnswer = [this](const ProbeResult& r) { return UnitSearch->ReasonText(r); };
    host.ports = [box = static_cast<TPortComboBox*>(CmbBxPort)] { return box->Candidates(box->Ports()); };
    host.lastFolder = [this] { return LastFileFolder; };
    host.setLastFolder = [this](const QString& folder) { LastFileFolder = folder; };
    host.session.backends = options_.backendFactory;
    if (options_.demoLine)
        host.session.namedLine = DemoLine(options_.demoLine);
    host.historyFile = options_.historyFile;
    host.recordHistory = options_.recordHistory;
    host.onRecordClosed = ServerLink->onClosed();
    return host;
}

void TFrmMain::MFileSeriesClick()
{
    if (ComPort.Active())
        return;
    if (!SeriesDialog)
        SeriesDialog = new TSeriesDialog(SeriesHost(), this);
    else if (!SeriesDialog->Running() && !SeriesDialog->Probing())
        SeriesDialog->CheckPorts();
    SeriesDialog->show();
    SeriesDialog->raise();
    SeriesDialog->activateWindow();
}

bool TFrmMain::SeriesHoldsClose()
{
    if (!SeriesDialog || !SeriesDialog->Running())
        return false;
    // Asked once: after OK the window closes when the run has ended.
    if (closeAfterSeries_)
        return true;
    QMessageBox question(QMessageBox::Question, windowTitle(), MsgSeriesRunning, QMessageBox::Ok | QMessageBox::Cancel,
                         this);
    question.setDefaultButton(QMessageBox::Cancel);
    if (!Confirm(question))
        return true;
    // The slots finish their units on their own threads; their end comes as an event, and
    // the window's thread never waits for them.
    closeAfterSeries_ = true;
    connect(SeriesDialog, &TSeriesDialog::RunEnded, this, &TFrmMain::close,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    SeriesDialog->StopRun();
    return true;
}

void TFrmMain::closeEvent(QCloseEvent* event)
{
    if (SeriesHoldsClose()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}
