#include "app/series_run.h"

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
    BenchJob job = [this, wanted = setup_.wanted](UnitSession& session, const UnitStart& start) {
        ApplyReport report = ApplyToUnit(session, start, wanted, [this, slot = start.slot](std::size_t k, std::size_t n) {
            post([this, slot, k, n] { emit Progress(int(slot), int(k), int(n)); });
        });
        UnitOutcome outcome;
        outcome.failed = report.failure.has_value();
        outcome.status = outcome.failed ? 1 : 0;
        outcome.written = report.written.size();
        post([this, report = std::move(report)] { pending_[report.slot] = report; });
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
        unit.report = std::move(it->second);
        pending_.erase(it);
    }
    units_.push_back(std::move(unit));
    emit UnitFinished(int(units_.size() - 1));
}
