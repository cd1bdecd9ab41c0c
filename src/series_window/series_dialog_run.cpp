// The series dialog's run: its start (refused, saying why, without a file, a slot or a
// history), its tiles, the counters, and its end.
#include "series_window/series_dialog.h"

#include "core/history/history_recorder.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
// 3725000 ms are 3725 s: 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as
// 01:02:05. Parts of a second are dropped.
QString elapsedText(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Tiles in as few rows as read well: up to two side by side, then two, three or four columns.
int tileColumns(std::size_t tiles)
{
    // Five tiles take 3 columns and so two rows; nine take 4 columns and three rows. Zero tiles
    // would give 0 columns, but refuseStart lets no empty choice reach makeTiles, which divides by
    // this.
    return tiles <= 2 ? int(tiles) : tiles <= 4 ? 2 : tiles <= 6 ? 3 : 4;
}
}  // namespace

// May pass twice for one click: while the ports are being probed it only notes the wish and locks
// the set-up, and probeDone calls it again. The checks are then made anew, with the boxes as the
// probe left them.
void TSeriesDialog::StartRun()
{
    if (Running())
        return;
    const std::vector<std::size_t> chosen = chosenSlots();
    if (refuseStart(chosen))
        return;
    if (Probing()) {
        // The probe holds the ports for a moment: the run starts when it is done.
        startWhenChecked_ = true;
        note(Note::StartsAfterCheck);
        lockSetUp(true);
        return;
    }
    makeTiles(chosen);
    beginRun(runSetup(chosen));
}

// Returns indices into ports_. The place of an index in this list, not the index itself, becomes
// the slot number of the run: with boxes 0 and 3 checked, slot 1 is ports_[3].
std::vector<std::size_t> TSeriesDialog::chosenSlots() const
{
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < SlotBoxes.size() && i < ports_.size(); ++i)
        if (SlotBoxes[i]->isChecked())
            chosen.push_back(i);
    return chosen;
}

// Returns true when the run must not start, with the reason already in the message line. The first
// lack found is the one told: file, then slot, then history.
bool TSeriesDialog::refuseStart(const std::vector<std::size_t>& chosen)
{
    if (!file_) {
        note(Note::NeedFile);
        return true;
    }
    if (chosen.empty()) {
        note(Note::NeedSlot);
        return true;
    }
    // A production run must leave its record: without a history that opens, it does not
    // start (the program started with --no-history records nothing).
    if (!host_.recordHistory)
        return false;
    QString why;
    // The history is opened here just to learn whether it opens; the store is let go at the end of
    // this statement, before the run is set up.
    if (host_.historyFile.empty())
        why = texts().NoHistoryPlace;
    else if (const HistoryStore::Opened opened = HistoryStore::open(host_.historyFile); !opened.store)
        why = QString::fromStdString(HistoryMessage(opened.error, host_.historyFile));
    if (why.isEmpty())
        return false;
    note(Note::Other, texts().NoHistory.arg(why));
    return true;
}

void TSeriesDialog::makeTiles(const std::vector<std::size_t>& chosen)
{
    // The tiles of the last run stay in view until here, so its outcomes can be read until the
    // next start.
    for (TSeriesTile* tile : tiles_)
        delete tile;
    tiles_.clear();
    const int columns = tileColumns(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const ProbeCandidate& c = ports_[chosen[k]].candidate;
        auto* tile = new TSeriesTile(texts(), QString::fromStdString(c.port), adapterText(c), tileArea_);
        // Filled row by row: with five tiles in 3 columns, k = 3 goes to row 1, column 0.
        tileGrid_->addWidget(tile, int(k) / columns, int(k) % columns);
        tiles_.push_back(tile);
    }
}

// Needs file_ to be set, which refuseStart has made sure of. Ports and adapters are filled in the
// order of chosen, the same as the tiles, so that a slot number in the run's signals finds its
// tile.
TSeriesRun::Setup TSeriesDialog::runSetup(const std::vector<std::size_t>& chosen) const
{
    TSeriesRun::Setup setup;
    for (std::size_t i : chosen) {
        setup.ports.push_back(ports_[i].candidate.port);
        setup.adapters.emplace_back(usbText(ports_[i].candidate), ports_[i].candidate.location);
    }
    setup.wanted = file_->config.settings;
    setup.session = host_.session;
    setup.askEvery = AskEvery;
    setup.removedAfter = RemovedAfter;
    // Without recording, the history file and the callback are left as Setup has them by default.
    if (host_.recordHistory) {
        setup.historyFile = host_.historyFile;
        setup.onRecordClosed = host_.onRecordClosed;
    }
    setup.record.tool = "window";
    setup.record.command = "series";
    setup.record.version = QCoreApplication::applicationVersion().toStdString();
    setup.record.operatorName = SystemUserName();
    setup.record.host = SystemHostName();
    setup.record.file = QFileInfo(file_->path).fileName().toStdString();
    setup.record.fileSha256 = file_->sha256;
    return setup;
}

void TSeriesDialog::beginRun(TSeriesRun::Setup setup)
{
    // Replaces the last run and with it the units that Csv() reads, so an unsaved CSV of that run
    // can no longer be made.
    run_ = std::make_unique<TSeriesRun>(std::move(setup));
    connect(run_.get(), &TSeriesRun::SlotStateChanged, this, &TSeriesDialog::slotState);
    connect(run_.get(), &TSeriesRun::Progress, this, [this](int slot, int done, int of) {
        tiles_.at(slot)->SetState(TTileState::Programming, done, of);
    });
    connect(run_.get(), &TSeriesRun::UnitFinished, this, &TSeriesDialog::unitFinished);
    connect(run_.get(), &TSeriesRun::Ended, this, &TSeriesDialog::runEnded);
    // Counters, clock and message are set before Start, so that an event raised by it counts from
    // zero and its message is not overwritten by the one for a running series.
    programmed_ = failed_ = 0;
    historyWarned_ = false;
    elapsedMs_ = 0;
    elapsed_.start();
    clock_->start();
    note(Note::Running);
    run_->Start();
    lockSetUp(true);
    showCounters();
}

// Takes back a start still waiting for the probe, which ends at once, or asks the run to stop. In
// the second case the run goes on until its slots have ended, and runEnded then unlocks the
// set-up.
void TSeriesDialog::StopRun()
{
    if (startWhenChecked_) {
        startWhenChecked_ = false;
        note(Note::None);
        lockSetUp(false);
        return;
    }
    if (!Running())
        return;
    run_->Stop();
    note(Note::Stopping);
    // A stop needs asking for once; the other controls stay locked until the run has ended.
    BtnStop->setEnabled(false);
    nameControls();
}

void TSeriesDialog::slotState(int slot, int state)
{
    TSeriesTile* tile = tiles_.at(slot);
    switch (SlotState(state)) {
    case SlotState::Idle: tile->SetState(TTileState::Idle); break;
    case SlotState::Asking: tile->SetState(TTileState::Waiting); break;
    case SlotState::Programming: tile->SetState(TTileState::Programming); break;
    case SlotState::AwaitingRemoval: {
        // The unit's event came before this state: the slot's last unit says how it went.
        bool failed = false;
        // Units of all slots share one list, so the walk keeps overwriting the answer and the last
        // match wins: a slot with one failed unit and then a good one ends as done.
        for (const TSeriesUnit& u : run_->Units())
            if (u.slot == std::size_t(slot))
                failed = u.failed();
        tile->SetState(failed ? TTileState::Failed : TTileState::Done);
        break;
    }
    case SlotState::Stopped: tile->SetState(TTileState::Stopped); break;
    }
}

void TSeriesDialog::unitFinished(int index)
{
    // The index is the unit's place in the run's list, while u.slot below picks the tile.
    const TSeriesUnit& u = run_->Units().at(index);
    const TSeriesTexts& t = texts();
    QString line;
    if (u.failed()) {
        ++failed_;
        line = t.LastFailed.arg(u.number).arg(ReasonText(u.report));
    } else {
        ++programmed_;
        line = t.LastDone.arg(u.number).arg(u.report.written.size()).arg(u.seconds, 0, 'f', 1);
        // A unit can be done although its firmware lacks some of the file's settings; the line
        // then names them after the result.
        if (!u.report.leftAlone.empty())
            line += QStringLiteral("; ") + leftAloneText(u.report);
    }
    tiles_.at(u.slot)->SetLastOutcome(line);
    // Told once a run, in the message line: the run goes on, and no box waits for a click.
    if (!u.historyFault.empty() && !historyWarned_) {
        historyWarned_ = true;
        note(Note::Other, t.HistoryFault.arg(QString::fromStdString(u.historyFault)));
    }
    // From the first unit on, the CSV can be saved while the run is still going.
    BtnCsv->setEnabled(true);
    showCounters();
}

// Called each second by clock_, and after each unit. Once the run is over the last time measured
// stays, so that a change of language shows the same figure again.
void TSeriesDialog::showCounters()
{
    if (run_ && run_->Running())
        elapsedMs_ = elapsed_.elapsed();
    LblCounters->setText(texts().Counters.arg(programmed_).arg(failed_).arg(elapsedText(elapsedMs_)));
    LblCounters->setAccessibleName(LblCounters->text());
}

void TSeriesDialog::runEnded()
{
    showCounters();
    clock_->stop();
    // Marks the slots that were refused, with the reason on their tiles; the other tiles keep
    // their last state.
    for (const auto& [slot, why] : run_->Refusals())
        tiles_.at(slot)->SetState(TTileState::Refused, 0, 0, host_.portRefusal(why));
    // Said before askCsv, so that the message about a saved or failed CSV replaces this one and
    // not the other way round.
    note(run_->Refusals().empty() ? Note::Ended : Note::NotOpened);
    lockSetUp(false);
    if (!run_->Units().empty())
        askCsv();
    // Emitted after askCsv has returned, so whoever waits for it finds the question about the CSV
    // settled.
    emit RunEnded();
    if (closeWhenEnded_) {
        // Cleared before close(), so that a dialog opened again does not close by itself after its
        // next run.
        closeWhenEnded_ = false;
        close();
    }
}
