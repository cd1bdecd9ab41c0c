/*
 * Runs a production loop on a thread of its own and turns its callbacks into signals on the
 * window's thread. Start builds the loop and the job that applies the settings to one unit and
 * records it; the job posts its report, and the unit's event, posted later, picks it up in
 * unitEnded. The results, the pending reports, the refusals and the running flag are touched on
 * the window's thread only, so they need no lock. The history stores belong to the slots' threads
 * instead, one each, and may be destroyed only after the join in the destructor.
 */
#include "series_window/series_run.h"

#include "core/batch/apply_record.h"
#include "core/history/history_recorder.h"
#include "core/history/record_context.h"
#include "core/unit/unit_info.h"

TSeriesRun::TSeriesRun(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

TSeriesRun::~TSeriesRun()
{
    // The stop request must come before the join, or the join would wait for a loop that nobody
    // has told to end. Joining before the members are destroyed keeps the loop, the setup and the
    // stores alive for as long as the threads use them.
    if (loop_)
        loop_->requestStop();
    if (thread_.joinable())
        thread_.join();
    // No event of the run comes after this: the posted ones die with this object.
}

void TSeriesRun::post(std::function<void()> call)
{
    // Queued even when called from the window's own thread, so calls run in the order they were
    // posted and never inside the caller.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TSeriesRun::Start()
{
    // An object serves one run: loop_ stays set after the end, so a second Start does nothing even
    // when the first run is over.
    if (running_ || loop_)
        return;
    BenchOptions options;
    options.makeSession = [session = setup_.session](const std::string&) {
        return std::make_unique<UnitSession>(session);
    };
    options.askEvery = setup_.askEvery;
    options.removedAfter = setup_.removedAfter;
    // From the slots' threads; each handed to the window's thread in the order it came.
    options.onState = [this](std::size_t slot, SlotState state) {
        post([this, slot, state] { emit SlotStateChanged(int(slot), int(state)); });
    };
    options.onUnit = [this](const UnitEvent& e) {
        post([this, slot = e.slot, number = e.number, seconds = e.took.count()] { unitEnded(slot, number, seconds); });
    };
    // The apply of the core, as apply --loop runs it; its report comes before the unit's event.
    // A unit that is written to is recorded: begun with the state found just before the
    // first write, each write once its outcome is known, closed with how it went.
    stores_.clear();
    // Sized before any thread exists and not resized afterwards, so each slot's thread can fill
    // its own element while the others use theirs.
    stores_.resize(setup_.ports.size());
    BenchJob job = [this](UnitSession& session, const UnitStart& start) {
        Finished finished;
        ApplyRecord record([&](const UnitApply& unit) -> std::optional<HistoryRecorder> {
            // Without a history file there is no recorder, and the unit's record number stays 0.
            if (setup_.historyFile.empty())
                return std::nullopt;
            return HistoryRecorder(historyStore(start.slot, finished.historyFault), recordContext(start, unit));
        });
        ApplyHooks hooks;
        hooks.progress = [this, slot = start.slot](std::size_t k, std::size_t n) {
            post([this, slot, k, n] { emit Progress(int(slot), int(k), int(n)); });
        };
        finished.report = ApplyToUnit(session, start, setup_.wanted, record.hooks(std::move(hooks)));
        const ApplyReport& report = finished.report;
        record.finish(report, setup_.wanted);
        if (const std::optional<HistoryRecorder>& recorder = record.recorder()) {
            finished.record = recorder->id();
            // A fault from opening the store is kept, since it came first; the recorder's own
            // message is taken only when there is none yet.
            if (recorder->error() && finished.historyFault.empty())
                finished.historyFault = recorder->message();
        }
        UnitOutcome outcome;
        outcome.failed = report.failure.has_value();
        outcome.status = outcome.failed ? 1 : 0;
        outcome.written = report.written.size();
        // Posted last because `report` refers into `finished`, which is moved from here; the
        // outcome had to be filled before. It is still queued ahead of the unit's event, so
        // unitEnded finds it.
        post([this, finished = std::move(finished)] { pending_[finished.report.slot] = finished; });
        return outcome;
    };
    loop_ = std::make_unique<ProductionLoop>(setup_.ports, std::move(job), std::move(options));
    running_ = true;
    thread_ = std::thread([this] {
        auto refused = loop_->open();
        // One refused port is enough to keep the whole loop from running.
        if (refused.empty())
            loop_->run();
        post([this, refused = std::move(refused)] {
            refusals_ = refused;
            // Cleared on the window's thread and before the signal, so a receiver of Ended already
            // sees Running() as false and the refusals in place.
            running_ = false;
            emit Ended();
        });
    });
}

void TSeriesRun::Stop()
{
    // Returns at once. Running() stays true until the loop has returned and its last call is
    // handled; before Start there is no loop and nothing happens.
    if (loop_)
        loop_->requestStop();
}

void TSeriesRun::unitEnded(std::size_t slot, int number, double seconds)
{
    TSeriesUnit unit;
    unit.number = number;
    unit.time = QDateTime::currentDateTime();
    unit.slot = slot;
    unit.seconds = seconds;
    // A unit with no report waiting is still listed, with an empty report. Erasing the entry keeps
    // the slot's next unit from inheriting this one.
    if (auto it = pending_.find(slot); it != pending_.end()) {
        unit.report = std::move(it->second.report);
        unit.record = it->second.record;
        unit.historyFault = std::move(it->second.historyFault);
        pending_.erase(it);
    }
    units_.push_back(std::move(unit));
    // The index is that of the unit just appended: the third unit is announced as 2 while its
    // number comes from the loop.
    emit UnitFinished(int(units_.size() - 1));
}

HistoryStore* TSeriesRun::historyStore(std::size_t slot, std::string& why)
{
    // `why` is written only when an opening fails. The pointer then stays null, which is what
    // makes the next call try again.
    std::unique_ptr<HistoryStore>& store = stores_.at(slot);
    if (!store) {
        HistoryStore::Options options;
        options.onClosed = setup_.onRecordClosed;
        HistoryStore::Opened opened = HistoryStore::open(setup_.historyFile, std::move(options));
        if (!opened.store)
            why = HistoryMessage(opened.error, setup_.historyFile);
        store = std::move(opened.store);
    }
    return store.get();
}

HistoryContext TSeriesRun::recordContext(const UnitStart& start, const UnitApply& unit) const
{
    RecordAdapter adapter;
    // The adapters may be fewer than the ports; a slot beyond their end is recorded with a blank
    // adapter.
    if (start.slot < setup_.adapters.size())
        std::tie(adapter.usb, adapter.location) = setup_.adapters[start.slot];
    const HistoryContext& shared = setup_.record;
    HistoryContext c = RecordContext(
        {shared.tool, shared.command, shared.version}, start.port, adapter,
        {unit.unitType(), unit.firmware(), unit.session().config.AI2Range, TemperatureCelsius(unit.rawTemperature())});
    // The file, its hash and the tag are not among the arguments of RecordContext, so they are
    // copied from the shared part afterwards.
    c.file = shared.file;
    c.fileSha256 = shared.fileSha256;
    c.tag = shared.tag;
    return c;
}
