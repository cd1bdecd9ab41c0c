#include "series_window/series_run.h"

#include "core/history/history_json.h"
#include "core/history/history_recorder.h"
#include "core/unit/unit_info.h"

namespace {
// A unit's failure for its record, in the words of the command line's history.
std::string HistoryErrorText(const ApplyFailure& f, const std::vector<AppliedChange>& written)
{
    std::string before;
    for (const AppliedChange& c : written)
        before += (before.empty() ? "" : ", ") + std::string(c.param->key);
    before = "; written before it: " + (before.empty() ? std::string("none") : before);
    const std::string nothing = "; nothing was written";
    switch (f.fault) {
    case ApplyFault::PortRefused: return "the port did not open: " + f.opened.message + nothing;
    case ApplyFault::WrongReply: return "the identify reply did not echo the link address: not an RD14" + nothing;
    case ApplyFault::OtherUnitType: return "unit type " + std::to_string(f.unitType) + " is not an RD14" + nothing;
    case ApplyFault::Held: return "stopped before a write" + before;
    case ApplyFault::Refused: return "this unit does not take " + std::string(f.refusal->setting.param->key) + nothing;
    case ApplyFault::ReadBackDiffers:
        return std::string(f.param->key) + " was written as " + HistoryValueText(*f.param, f.value) +
               " but reads back as " + HistoryValueText(*f.param, f.readBack) + before;
    case ApplyFault::NoAnswer: break;
    }
    const char* steps[] = {"identifying the unit", "reading its version", "reading its temperature", "reading ",
                           "writing "};
    std::string what = steps[int(f.step)];
    if (f.param && (f.step == ApplyStep::Read || f.step == ApplyStep::Write))
        what += f.param->key;
    std::string text = (f.lineLost() ? "the line was lost while " : "no answer while ") + what + " (" +
                       OutcomeText(f.outcome) + ")";
    if (f.mayBeWritten)
        text += "; " + std::string(f.param->key) + " may have been written";
    return text + (f.step == ApplyStep::Write ? before : nothing);
}
}  // namespace

TSeriesRun::TSeriesRun(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

TSeriesRun::~TSeriesRun()
{
    if (loop_)
        loop_->requestStop();
    if (thread_.joinable())
        thread_.join();
    // No event of the run comes after this: the posted ones die with this object.
}

void TSeriesRun::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void TSeriesRun::Start()
{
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
    stores_.resize(setup_.ports.size());
    BenchJob job = [this](UnitSession& session, const UnitStart& start) {
        std::optional<HistoryRecorder> record;
        Finished finished;
        ApplyHooks hooks;
        hooks.progress = [this, slot = start.slot](std::size_t k, std::size_t n) {
            post([this, slot, k, n] { emit Progress(int(slot), int(k), int(n)); });
        };
        if (!setup_.historyFile.empty()) {
            hooks.beforeFirstWrite = [&](const UnitApply& unit) {
                record.emplace(historyStore(start.slot, finished.historyFault), recordContext(start, unit));
                record->setAsFound(AllSettings(session.config));
                record->beforeWrite();
            };
            hooks.onWrite = [&record](const WordWrite& w, std::int32_t before) {
                if (record)
                    record->written(w, before);
            };
        }
        finished.report = ApplyToUnit(session, start, setup_.wanted, hooks);
        const ApplyReport& report = finished.report;
        if (record) {
            if (!report.failure)
                record->finish(HistoryResult::Done);
            else
                record->finish(report.failure->fault == ApplyFault::ReadBackDiffers ? HistoryResult::ReadBackDiffers
                                                                                    : HistoryResult::Failed,
                               HistoryErrorText(*report.failure, report.written));
            finished.record = record->id();
            if (record->error() && finished.historyFault.empty())
                finished.historyFault = record->message();
        }
        UnitOutcome outcome;
        outcome.failed = report.failure.has_value();
        outcome.status = outcome.failed ? 1 : 0;
        outcome.written = report.written.size();
        post([this, finished = std::move(finished)] { pending_[finished.report.slot] = finished; });
        return outcome;
    };
    loop_ = std::make_unique<ProductionLoop>(setup_.ports, std::move(job), std::move(options));
    running_ = true;
    thread_ = std::thread([this] {
        auto refused = loop_->open();
        if (refused.empty())
            loop_->run();
        post([this, refused = std::move(refused)] {
            refusals_ = refused;
            running_ = false;
            emit Ended();
        });
    });
}

void TSeriesRun::Stop()
{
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
    if (auto it = pending_.find(slot); it != pending_.end()) {
        unit.report = std::move(it->second.report);
        unit.record = it->second.record;
        unit.historyFault = std::move(it->second.historyFault);
        pending_.erase(it);
    }
    units_.push_back(std::move(unit));
    emit UnitFinished(int(units_.size() - 1));
}

HistoryStore* TSeriesRun::historyStore(std::size_t slot, std::string& why)
{
    std::unique_ptr<HistoryStore>& store = stores_.at(slot);
    if (!store) {
        HistoryStore::Opened opened = HistoryStore::open(setup_.historyFile);
        if (!opened.store)
            why = HistoryMessage(opened.error, setup_.historyFile);
        store = std::move(opened.store);
    }
    return store.get();
}

HistoryContext TSeriesRun::recordContext(const UnitStart& start, const UnitApply& unit) const
{
    HistoryContext c = setup_.record;
    c.port = start.port;
    if (start.slot < setup_.adapters.size())
        std::tie(c.usb, c.location) = setup_.adapters[start.slot];
    c.unitType = unit.unitType();
    c.firmware = unit.firmware();
    c.channel2 = Channel2KindOf(unit.session().config.AI2Range) == Channel2Kind::Voltage ? "voltage" : "current";
    c.temperature = TemperatureCelsius(unit.rawTemperature());
    return c;
}
