#include "connection/unit_search.h"

#include "app/frm_main.h"
#include "connection/unit_choice_dialog.h"
#include "core/sim/virtual_port.h"
#include "widgets/error_box.h"
#include "widgets/port_combo_box.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

TUnitSearch::TUnitSearch(TFrmMain& window) : QObject(&window), w_(window)
{
    setObjectName(QStringLiteral("UnitSearch"));
    LblSearch = new QLabel(w_.PanelConnect);
    LblSearch->setObjectName(QStringLiteral("LblSearch"));
    LblSearch->setGeometry(224, 130, 300, 36);
    LblSearch->setWordWrap(true);
    LblSearch->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LblSearch->hide();
    BtnSearchCancel = new QPushButton(w_.PanelConnect);
    BtnSearchCancel->setObjectName(QStringLiteral("BtnSearchCancel"));
    BtnSearchCancel->setGeometry(456, 100, 90, 22);
    BtnSearchCancel->hide();
    connect(BtnSearchCancel, &QPushButton::clicked, this, &TUnitSearch::Cancel);
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), &w_);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, &TUnitSearch::Cancel);
}

// The probe goes first: once it is destroyed no event of it comes any more.
TUnitSearch::~TUnitSearch() { probe_.reset(); }

void TUnitSearch::ApplyTexts()
{
    const TUnitSearchTexts& t = w_.SearchTexts;
    BtnSearchCancel->setText(t.Cancel);
    BtnSearchCancel->setAccessibleName(t.Cancel);
    if (Running())
        LblSearch->setText(t.Searching.arg(ports_));
}

void TUnitSearch::Start()
{
    if (Running() || w_.ComPort.Active())
        return;
    // The listed ports; the typed one too when the list does not hold it.
    auto* box = static_cast<TPortComboBox*>(w_.CmbBxPort);
    const std::vector<SerialPortInfo> listed = box->Ports();
    std::vector<ProbeCandidate> candidates = box->Candidates(listed);
    const std::string typed = w_.CmbBxPort->currentText().trimmed().toStdString();
    if (!typed.empty() && std::none_of(candidates.begin(), candidates.end(),
                                       [&](const ProbeCandidate& c) { return c.port == typed; }))
        candidates.push_back(NamedCandidate(typed, listed));

    ProbeOptions options;
    options.session.backends = w_.Options().backendFactory;
    if (w_.Options().demoLine)
        options.session.namedLine = DemoLine(w_.Options().demoLine);
    // Both come from the probe's threads: each is handed to this thread's event loop. The
    // probe is destroyed before this object, and no event of it comes after that.
    options.onResult = [this](const ProbeResult&, std::size_t index) {
        QMetaObject::invokeMethod(this, [this, index] { portConcluded(index); }, Qt::QueuedConnection);
    };
    options.onDone = [this](const std::vector<ProbeResult>& results) {
        QMetaObject::invokeMethod(this, [this, results] { probeDone(results); }, Qt::QueuedConnection);
    };
    ports_ = candidates.size();
    concluded_ = 0;

    w_.SpdBtnConnect->setEnabled(false);
    w_.CmbBxPort->setEnabled(false);
    w_.MCommFind->setEnabled(false);
    LblSearch->setText(w_.SearchTexts.Searching.arg(ports_));
    LblSearch->setAccessibleName(LblSearch->text());
    LblSearch->show();
    BtnSearchCancel->show();
    BtnSearchCancel->setFocus();
    escape_->setEnabled(true);
    w_.SetStatusText(0, w_.SearchTexts.Searching.arg(ports_));

    probe_ = std::make_unique<PortProbe>(std::move(options));
    probe_->start(std::move(candidates));
}

void TUnitSearch::Cancel()
{
    if (!Running())
        return;
    probe_.reset();  // cancels; the ports still out close by themselves
    endUi();
    emit Finished();
}

void TUnitSearch::portConcluded(std::size_t)
{
    if (!Running())
        return;
    ++concluded_;
    LblSearch->setText(w_.SearchTexts.Searching.arg(ports_) + QLatin1Char('\n') +
                       w_.SearchTexts.Progress.arg(concluded_).arg(ports_));
}

void TUnitSearch::endUi()
{
    escape_->setEnabled(false);
    LblSearch->hide();
    BtnSearchCancel->hide();
    w_.CmbBxPort->setEnabled(true);
    w_.SpdBtnConnect->setEnabled(true);
    w_.MCommFind->setEnabled(!w_.ComPort.Active());
    w_.SetStatusText(0, w_.MsgSelectPort);
    w_.CmbBxPort->setFocus();
}

void TUnitSearch::probeDone(std::vector<ProbeResult> results)
{
    if (!Running())
        return;
    probe_.reset();
    endUi();
    std::vector<ProbeResult> found;
    for (const ProbeResult& r : results)
        if (r.found())
            found.push_back(r);

    int chosen = found.empty() ? -1 : 0;
    if (found.size() > 1) {
        TUnitChoiceDialog box(found, w_.SearchTexts, &w_);
        const int answer = ExecChoice ? ExecChoice(box) : box.exec();
        chosen = answer == QDialog::Accepted ? box.Chosen() : -1;
    } else if (found.empty()) {
        QStringList lines;
        for (const ProbeResult& r : results)
            lines << QStringLiteral("%1: %2").arg(QString::fromStdString(r.candidate.port), ReasonText(r));
        ShowInformationBox(&w_, w_.SearchTexts.NoneTitle, w_.SearchTexts.NoneText, lines.join(QLatin1Char('\n')));
    }
    if (chosen >= 0) {
        // Exactly as the Connect button does, on the port found.
        w_.CmbBxPort->setEditText(QString::fromStdString(found[chosen].candidate.port));
        w_.Connect();
    }
    emit Finished();
}

QString TUnitSearch::ReasonText(const ProbeResult& r) const
{
    const TUnitSearchTexts& t = w_.SearchTexts;
    switch (r.outcome) {
    case ProbeOutcome::Found: return QStringLiteral("RD14");
    case ProbeOutcome::Silent: return t.Silent;
    case ProbeOutcome::Other:
        switch (r.check) {
        case FailedCheck::BadCheckBytes: return t.BadCheckBytes;
        case FailedCheck::OtherCommand: return t.OtherCommand;
        case FailedCheck::NoEcho: return t.NoEcho;
        case FailedCheck::OtherUnitType: return t.OtherUnitType.arg(r.unitType);
        case FailedCheck::LaterRead: return t.LaterRead;
        }
        break;
    case ProbeOutcome::Missing: return w_.MsgPortMissing;
    case ProbeOutcome::Busy: return w_.MsgPortBusy;
    case ProbeOutcome::Denied: return w_.MsgPortDenied;
    case ProbeOutcome::NotSerial: return w_.MsgPortNotSerial;
    case ProbeOutcome::Failed: return QString::fromStdString(r.message);
    case ProbeOutcome::Skipped: return t.Skipped;
    case ProbeOutcome::Cancelled: return t.Cancel;
    }
    return {};
}
