// The series dialog's slots: the ports offered, their probe (an RD14 answering gets its slot
// checked), and the set-up locked while a run is under way.
#include "series_window/series_dialog.h"

#include "core/history/record_context.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// Does nothing during a run, because listSlots replaces the ports and boxes the run was chosen
// from. The old probe is dropped before the list is rebuilt, and the new one gets the same
// candidates in the same order as ports_.
void TSeriesDialog::CheckPorts()
{
    if (Running())
        return;
    probe_.reset();
    std::vector<ProbeCandidate> candidates = host_.ports();
    listSlots(candidates);
    startProbe(std::move(candidates));
}

void TSeriesDialog::listSlots(const std::vector<ProbeCandidate>& candidates)
{
    // What was checked stays checked.
    std::vector<std::string> checked;
    // ports_ and SlotBoxes run in parallel: index i means the same slot in both. The port's name
    // is remembered, not its index, since the list may shift: with COM3 gone, COM5 moves from
    // place 1 to 0 and stays checked.
    for (std::size_t i = 0; i < SlotBoxes.size() && i < ports_.size(); ++i)
        if (SlotBoxes[i]->isChecked())
            checked.push_back(ports_[i].candidate.port);
    ports_.clear();
    // Deleting a box also takes it out of slotList_, so the layout needs no clearing of its own.
    for (QCheckBox* b : SlotBoxes)
        delete b;
    SlotBoxes.clear();
    for (const ProbeCandidate& c : candidates) {
        ports_.push_back({c, std::nullopt});
        auto* b = new QCheckBox(slotsGroup_);
        b->setObjectName(QStringLiteral("ChkSlot_") + QString::fromStdString(c.port));
        b->setChecked(std::find(checked.begin(), checked.end(), c.port) != checked.end());
        // Connected after setChecked, so that restoring the old state does not call nameControls
        // while the list is half built.
        connect(b, &QCheckBox::toggled, this, &TSeriesDialog::nameControls);
        slotList_->addWidget(b);
        SlotBoxes.push_back(b);
    }
}

void TSeriesDialog::startProbe(std::vector<ProbeCandidate> candidates)
{
    ProbeOptions options;
    options.session = host_.session;
    // Both come from the probe's threads: each is handed to this thread's event loop.
    options.onResult = [this](const ProbeResult& r, std::size_t index) {
        QMetaObject::invokeMethod(this, [this, r, index] {
            // The index is the candidate's place in the list given to start(), which is its place
            // in ports_. With no probe held any more, the result is not stored.
            if (index < ports_.size() && probe_)
                ports_[index].result = r;
            showPorts();
        }, Qt::QueuedConnection);
    };
    options.onDone = [this](const std::vector<ProbeResult>& results) {
        QMetaObject::invokeMethod(this, [this, results] { probeDone(results); }, Qt::QueuedConnection);
    };
    // Set before the two calls below: lockSetUp asks Probing() to keep the search button disabled,
    // and ports without a result are shown as being checked.
    probe_ = std::make_unique<PortProbe>(std::move(options));
    showPorts();
    lockSetUp(false);
    probe_->start(std::move(candidates));
}

void TSeriesDialog::probeDone(std::vector<ProbeResult> results)
{
    // The probe was dropped while this call was waiting in the event loop, as closeEvent does; its
    // results no longer count.
    if (!probe_)
        return;
    // Let go before lockSetUp and StartRun. Both look at Probing(): the search button would stay
    // disabled, and a waiting start would go on waiting.
    probe_.reset();
    for (std::size_t i = 0; i < results.size() && i < ports_.size(); ++i) {
        ports_[i].result = results[i];
        // An answer checks the box, but silence does not uncheck one: a slot chosen by hand stays
        // chosen.
        if (results[i].found())
            SlotBoxes[i]->setChecked(true);
    }
    showPorts();
    lockSetUp(false);
    emit PortsChecked();
    if (startWhenChecked_) {
        // Cleared before StartRun, which reads the boxes afresh, so the slots just found are part
        // of the run.
        startWhenChecked_ = false;
        StartRun();
    }
}

void TSeriesDialog::showPorts()
{
    // The port and what it holds on the first line; the adapter, shortened to the box, below.
    for (std::size_t i = 0; i < ports_.size() && i < SlotBoxes.size(); ++i) {
        const QString adapter = adapterText(ports_[i].candidate);
        // Cut in the middle to at most 420 pixels, which keeps both ends of the text; the tool tip
        // has it whole.
        const QString shown = SlotBoxes[i]->fontMetrics().elidedText(adapter, Qt::ElideMiddle, 420);
        SlotBoxes[i]->setText(QStringLiteral("%1 — %2\n%3").arg(QString::fromStdString(ports_[i].candidate.port),
                                                                 portStatus(ports_[i]), shown));
        SlotBoxes[i]->setToolTip(adapter);
    }
    nameControls();
}

QString TSeriesDialog::portStatus(const Port& p) const
{
    if (!p.result)
        return texts().Checking;
    if (p.result->found())
        return texts().Answers;
    return host_.probeAnswer(*p.result);
}

// A product "USB Serial" at location "1-2" gives "USB Serial · 1-2". An empty part is left out
// with its separator, and with neither part a dash stands alone.
QString TSeriesDialog::adapterText(const ProbeCandidate& c) const
{
    QStringList parts;
    if (c.usb && !c.usb->product.empty())
        parts << QString::fromStdString(c.usb->product);
    if (!c.location.empty())
        parts << QString::fromStdString(c.location);
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
}

std::string TSeriesDialog::usbText(const ProbeCandidate& c) { return UsbText(c.usb); }

// Locked means that a run is under way or a start is waiting for the probe. The search button also
// waits for the probe, and the CSV button depends on the units alone, not on the lock.
void TSeriesDialog::lockSetUp(bool locked)
{
    // Stop also takes back a start that waits for the ports to be checked.
    BtnFile->setEnabled(!locked);
    BtnCheck->setEnabled(!locked && !Probing());
    for (QCheckBox* b : SlotBoxes)
        b->setEnabled(!locked);
    BtnStart->setEnabled(!locked);
    BtnStop->setEnabled(locked);
    BtnCsv->setEnabled(run_ && !run_->Units().empty());
    nameControls();
}

// Gives screen readers the state along with the caption. The names are built from the current
// text, check mark and enabled state, so this must be called again after one of them changes.
void TSeriesDialog::nameControls()
{
    const TSeriesTexts& t = texts();
    auto state = [&t](const QWidget* c) { return c->isEnabled() ? t.Available : t.Locked; };
    for (QPushButton* b : {BtnFile, BtnCheck, BtnStart, BtnStop, BtnCsv, BtnClose})
        b->setAccessibleName(b->text().remove(QLatin1Char('&')) + QStringLiteral(" – ") + state(b));
    for (QCheckBox* b : SlotBoxes)
        b->setAccessibleName(b->text().replace(QLatin1Char('\n'), QStringLiteral(", ")) + QStringLiteral(" – ") +
                             (b->isChecked() ? t.Checked : t.Unchecked) +
                             (b->isEnabled() ? QString() : QStringLiteral(", ") + t.Locked));
    LblFile->setAccessibleName(LblFile->text() + QStringLiteral(" – ") + state(BtnFile));
    LblMessage->setAccessibleName(LblMessage->text());
    LblCounters->setAccessibleName(LblCounters->text());
}
