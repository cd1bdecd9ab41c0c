#include "core/batch/unit_bench.h"

namespace {
using Clock = std::chrono::steady_clock;

// A unit is taken for removed after this many asks in a row without a valid answer.
constexpr int MissedAsksOfARemovedUnit = 2;

std::unique_ptr<UnitSession> makeSession(const BenchOptions& options, const std::string& port)
{
    return options.makeSession ? options.makeSession(port) : std::make_unique<UnitSession>();
}
}  // namespace

std::optional<WriteGate::Closed> WriteGate::closedBy() const
{
    std::lock_guard lock(mutex_);
    return closedBy_;
}

void WriteGate::failed(const std::string& port, int status)
{
    if (!failFast_)
        return;
    std::lock_guard lock(mutex_);
    if (closedBy_)
        return;
    closedBy_ = Closed{port, status};
    closed_ = true;
}

std::vector<UnitOutcome> RunOnEach(const std::vector<std::string>& ports, const BenchJob& job,
                                   const BenchOptions& options)
{
    std::vector<UnitOutcome> outcomes(ports.size());
    WriteGate gate(options.failFast);
    std::mutex reportMutex;
    int reported = 0;
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    const auto start = Clock::now();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&, i] {
            // The session lives and dies on this thread.
            const std::unique_ptr<UnitSession> session = makeSession(options, ports[i]);
            if (options.onState)
                options.onState(i, SlotState::Programming);
            UnitOutcome outcome = job(*session, UnitStart{i, ports[i], nullptr, &gate});
            if (outcome.failed)
                gate.failed(ports[i], outcome.status);
            if (session->port().Active())
                session->sendClosing();
            session->close();
            {
                std::lock_guard lock(reportMutex);
                if (options.onUnit)
                    options.onUnit(UnitEvent{i, ports[i], ++reported, outcome, Clock::now() - start});
            }
            outcomes[i] = std::move(outcome);
            if (options.onState)
                options.onState(i, SlotState::Stopped);
        });
    }
    for (std::thread& t : threads)
        t.join();
    return outcomes;
}

ProductionLoop::ProductionLoop(std::vector<std::string> ports, BenchJob job, BenchOptions options)
    : options_(std::move(options)), job_(std::move(job)), gate_(options_.failFast)
{
    for (std::string& port : ports)
        slots_.push_back(Slot{std::move(port), nullptr, nullptr, SlotState::Idle});
}

ProductionLoop::~ProductionLoop()
{
    for (Slot& slot : slots_)
        if (slot.session)
            slot.session->close();
}

std::vector<std::pair<std::size_t, OpenResult>> ProductionLoop::open()
{
    std::vector<std::pair<std::size_t, OpenResult>> refused;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        slot.session = makeSession(options_, slot.port);
        slot.cancel = std::make_shared<CancelSignal>();
        slot.session->port().SetCancelSignal(slot.cancel);
        const OpenResult opened = slot.session->open(slot.port);
        if (!opened.opened)
            refused.emplace_back(i, opened);
    }
    return refused;
}

ProductionLoop::Summary ProductionLoop::run()
{
    // Each session is handed to its slot's thread here and used by no other from now on.
    std::vector<std::thread> threads;
    threads.reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i)
        threads.emplace_back([this, i] { serve(i); });
    for (std::thread& t : threads)
        t.join();
    std::lock_guard lock(mutex_);
    return summary_;
}

void ProductionLoop::requestStop()
{
    std::lock_guard lock(mutex_);
    stop_ = true;
    endWaitsLocked();
}

void ProductionLoop::endWaitsLocked()
{
    for (Slot& slot : slots_)
        if (slot.state != SlotState::Programming && slot.cancel)
            slot.cancel->raise();
    changed_.notify_all();
}

SlotState ProductionLoop::state(std::size_t slot) const
{
    std::lock_guard lock(mutex_);
    return slots_[slot].state;
}

void ProductionLoop::setState(std::size_t index, SlotState state)
{
    {
        std::lock_guard lock(mutex_);
        if (slots_[index].state == state)
            return;
        slots_[index].state = state;
    }
    if (options_.onState)
        options_.onState(index, state);
}

bool ProductionLoop::endingLocked() const
{
    return stop_ || (options_.count && started_ >= *options_.count) || !gate_.open();
}

bool ProductionLoop::waitUntilOrEnd(Clock::time_point t)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, t, [this] { return endingLocked(); });
}

void ProductionLoop::serve(std::size_t index)
{
    Slot& slot = slots_[index];
    UnitSession& session = *slot.session;
    bool armed = true;
    Clock::time_point lastHeard{};
    int missed = 0;  // asks in a row without a valid answer since the unit was last heard
    Clock::time_point askStarted = Clock::now() - options_.askEvery;
    setState(index, SlotState::Asking);
    for (;;) {
        // Asks start at most every askEvery; the wait ends at once when the loop does.
        if (waitUntilOrEnd(askStarted + options_.askEvery))
            break;
        askStarted = Clock::now();
        // A port that went away (an adapter pulled) is opened again, no more often than asked.
        bool answered = false;
        IdentifyReply asked;
        if (session.port().Active() || session.open(slot.port).opened) {
            asked = session.identify();
            answered = asked.exchange.valid();
        }
        const auto now = Clock::now();
        if (!armed) {
            // One reply lost or garbled on the line is not a unit taken off: two asks in a
            // row must go unanswered, and the removal time pass since it was last heard.
            if (answered) {
                lastHeard = now;
                missed = 0;
            } else if (++missed >= MissedAsksOfARemovedUnit && now - lastHeard >= options_.removedAfter) {
                armed = true;  // taken off the bench: the next unit may come
                setState(index, SlotState::Asking);
            }
            continue;
        }
        if (!answered)
            continue;
        {
            // Counted and marked as programming at once: a stop from now on lets it finish.
            std::lock_guard lock(mutex_);
            if (endingLocked())
                break;
            ++started_;
            slots_[index].state = SlotState::Programming;
            if (endingLocked())
                endWaitsLocked();  // the count is reached: the other slots stop asking
        }
        if (options_.onState)
            options_.onState(index, SlotState::Programming);
        const auto start = Clock::now();
        UnitOutcome outcome = job_(session, UnitStart{index, slot.port, &asked, &gate_});
        const auto took = Clock::now() - start;
        if (outcome.failed)
            gate_.failed(slot.port, outcome.status);
        report(index, std::move(outcome), took);
        session.sendClosing();
        // The unit stays on the bench until it has been silent for removedAfter: it is
        // never programmed twice, and a failed unit is not retried until put back.
        armed = false;
        lastHeard = Clock::now();
        missed = 0;
        setState(index, SlotState::AwaitingRemoval);
        std::lock_guard lock(mutex_);
        if (endingLocked())
            endWaitsLocked();  // the gate closed on this unit's failure
    }
    setState(index, SlotState::Stopped);
}

void ProductionLoop::report(std::size_t index, UnitOutcome outcome, std::chrono::duration<double> took)
{
    {
        std::lock_guard lock(mutex_);
        if (outcome.failed) {
            ++summary_.failed;
            summary_.worst = std::max(summary_.worst, outcome.status);
        } else {
            ++summary_.programmed;
        }
    }
    std::lock_guard lock(reportMutex_);
    UnitEvent event{index, slots_[index].port, ++numbered_, std::move(outcome), took};
    if (options_.onUnit)
        options_.onUnit(event);
}
