#include "core/probe/port_probe.h"

#include "core/serial/cancel_signal.h"
#include "core/serial/port_name.h"
#include "core/unit/config_rules.h"
#include "core/unit/config_words.h"
#include "core/unit/unit_info.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

// Who owns what, and why no thread touches anything after the probe has returned:
//
// - Everything the ports' threads share with the probe lives in one Board, held by
//   shared_ptr: by the PortProbe, by each port's thread and by the supervisor. A thread that
//   is still stuck in a driver when the PortProbe has gone keeps the Board alive by itself
//   and frees it when it ends. Threads are detached, so a stuck one never holds up the
//   return of the probe or the end of the process (the process ending takes it along).
// - A port's thread owns its UnitSession (port, backend, link address) outright: a session
//   is never shared between threads. It reaches the Board only through conclude(), which
//   writes the result under the Board's mutex and drops it once the run is over.
// - The supervisor ends the run: when every port has concluded, on cancel(), on the first
//   RD14 in first-found mode, or at the bound. It then fills in the ports still out, marks
//   the run done and raises the cancel signal, which wakes every port still waiting for a
//   reply: those close their ports at once and end.
// - Callbacks run with callbackMutex held, and the destructor takes it to mark the Board
//   closed: once the destructor has returned no callback runs, and none is running.
//   callbackMutex is recursive so that a callback may destroy or cancel the probe.
//   Lock order: callbackMutex, then mutex; user code never runs with mutex held.

using Clock = std::chrono::steady_clock;

namespace {

// How far a port has got; what it concludes as when the run ends before it does.
enum class Stage { Waiting, Proven };

}  // namespace

struct PortProbe::Board {
    std::recursive_mutex callbackMutex;
    bool closed = false;  // guarded by callbackMutex

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ProbeResult> results;
    std::vector<bool> concluded;
    std::vector<Stage> stage;
    std::size_t outstanding = 0;
    bool started = false;
    bool cancelled = false;
    bool anyFound = false;
    bool done = false;

    bool firstFound = false;
    std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
    std::function<void(const ProbeResult&, std::size_t)> onResult;
    std::function<void(const std::vector<ProbeResult>&)> onDone;

    void setStage(std::size_t index, Stage s)
    {
        std::lock_guard lock(mutex);
        stage[index] = s;
    }

    void conclude(std::size_t index, ProbeResult result)
    {
        std::lock_guard callbackLock(callbackMutex);
        {
            std::lock_guard lock(mutex);
            if (done || concluded[index])
                return;
            result.candidate = results[index].candidate;
            results[index] = result;
            concluded[index] = true;
            --outstanding;
            anyFound = anyFound || result.found();
        }
        changed.notify_all();
        if (!closed && onResult)
            onResult(result, index);
    }

    // Ends the run unless it has ended: the ports still out conclude here, each with its
    // event, then the run's.
    void finish()
    {
        std::vector<ProbeResult> all;
        std::vector<std::size_t> late;  // concluded here, not by their threads
        {
            std::lock_guard callbackLock(callbackMutex);
            {
                std::lock_guard lock(mutex);
                if (done)
                    return;
                const bool cut = cancelled || (firstFound && anyFound);
                for (std::size_t i = 0; i < results.size(); ++i) {
                    if (concluded[i])
                        continue;
                    late.push_back(i);
                    ProbeResult& r = results[i];
                    if (cut) {
                        r.outcome = ProbeOutcome::Cancelled;
                    } else if (stage[i] == Stage::Proven) {
                        r.outcome = ProbeOutcome::Other;
                        r.check = FailedCheck::LaterRead;
                        r.message = "no reply within the probe's time";
                    } else {
                        r.outcome = ProbeOutcome::Silent;  // an opening or a read that hung
                    }
                }
                done = true;
                all = results;
            }
            cancel->raise();
            changed.notify_all();
            if (!closed && onResult)
                for (std::size_t i : late)
                    onResult(all[i], i);
            if (!closed && onDone)
                onDone(all);
        }
    }

    void supervise(Clock::time_point deadline)
    {
        {
            std::unique_lock lock(mutex);
            changed.wait_until(lock, deadline,
                               [this] { return done || outstanding == 0 || cancelled || (firstFound && anyFound); });
        }
        finish();
    }
};

std::chrono::milliseconds ProbeReadLimit() { return TComPort::LimitFor(TLinkFrame::Size); }

namespace {

ProbeOutcome refusalOutcome(ComErrorKind kind)
{
    switch (kind) {
    case ComErrorKind::Missing: return ProbeOutcome::Missing;
    case ComErrorKind::Busy: return ProbeOutcome::Busy;
    case ComErrorKind::Denied: return ProbeOutcome::Denied;
    case ComErrorKind::NotSerial: return ProbeOutcome::NotSerial;
    default: return ProbeOutcome::Failed;
    }
}

// One port, on its own thread, with its own session.
ProbeResult probePort(const std::string& typed, SessionOptions options,
                      const std::function<void()>& proven)
{
    ProbeResult result;
    const std::shared_ptr<const CancelSignal> cancel = options.cancel;
    UnitSession session(std::move(options));
    const auto start = Clock::now();
    const OpenResult opened = session.open(typed);
    result.device = opened.device;
    if (!opened.opened) {
        result.outcome = refusalOutcome(opened.refusal);
        result.message = opened.message;
        return result;
    }

    const IdentifyReply identity = session.identify();
    result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    auto other = [&](FailedCheck check, std::string message = {}) {
        result.outcome = ProbeOutcome::Other;
        result.check = check;
        result.message = std::move(message);
    };
    switch (identity.exchange.outcome) {
    case ExchangeOutcome::NoReply:
        result.outcome = cancel && cancel->raised() ? ProbeOutcome::Cancelled : ProbeOutcome::Silent;
        break;
    case ExchangeOutcome::InvalidReply:
        other(identity.exchange.reply.checkBytesValid() ? FailedCheck::OtherCommand : FailedCheck::BadCheckBytes);
        break;
    case ExchangeOutcome::LineLost:
    case ExchangeOutcome::PortClosed:
        result.outcome = ProbeOutcome::Failed;
        result.message = "the line failed during the identify";
        break;
    case ExchangeOutcome::Valid:
        if (!identity.echoed)
            other(FailedCheck::NoEcho);
        else if (identity.unitType != MathUnitType)
            other(FailedCheck::OtherUnitType);
        result.unitType = identity.unitType;
        break;
    }
    if (identity.exchange.outcome != ExchangeOutcome::Valid || result.outcome == ProbeOutcome::Other) {
        session.close();
        return result;
    }

    // An RD14 is on this port: the other reads may go out, and the closing frame at the end.
    proven();
    auto failedRead = [&](const ExchangeResult& exchange, const char* what) {
        if (exchange.valid())
            return false;
        if (cancel && cancel->raised())
            result.outcome = ProbeOutcome::Cancelled;
        else
            other(FailedCheck::LaterRead, std::string(what) + ": " + OutcomeText(exchange.outcome));
        return true;
    };
    const NumberReply version = session.readVersion();
    if (!failedRead(version.exchange, "version")) {
        const NumberReply temperature = session.readTemperature();
        if (!failedRead(temperature.exchange, "temperature")) {
            const WordRead word80 = session.readWord(ParamAt(80));
            if (!failedRead(word80.exchange, "word 80")) {
                result.outcome = ProbeOutcome::Found;
                result.firmware = static_cast<std::int32_t>(version.value);
                result.temperature = TemperatureCelsius(temperature.value);
                result.channel2Range = word80.value;
            }
        }
    }
    session.sendClosing();
    session.close();
    return result;
}

}  // namespace

PortProbe::PortProbe(ProbeOptions options) : options_(std::move(options)), board_(std::make_shared<Board>())
{
    board_->firstFound = options_.firstFound;
    board_->onResult = options_.onResult;
    board_->onDone = options_.onDone;
}

PortProbe::~PortProbe()
{
    cancel();
    std::lock_guard callbackLock(board_->callbackMutex);
    board_->closed = true;
}

void PortProbe::start(std::vector<ProbeCandidate> candidates)
{
    const std::shared_ptr<Board> board = board_;
    {
        std::lock_guard lock(board->mutex);
        if (board->started)
            return;
        board->started = true;
        board->results.resize(candidates.size());
        board->concluded.assign(candidates.size(), false);
        board->stage.assign(candidates.size(), Stage::Waiting);
        board->outstanding = candidates.size();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            board->results[i].candidate = candidates[i];
            board->results[i].device = DeviceNameFor(candidates[i].port).value_or(std::string());
        }
    }
    SessionOptions session = options_.session;
    session.cancel = board->cancel;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].console) {
            ProbeResult skipped;
            skipped.device = board->results[i].device;
            skipped.outcome = ProbeOutcome::Skipped;
            board->conclude(i, skipped);
            continue;
        }
        try {
            std::thread([board, i, typed = candidates[i].port, session] {
                ProbeResult result;
                try {
                    result = probePort(typed, session, [&board, i] { board->setStage(i, Stage::Proven); });
                } catch (const std::exception& e) {  // no resources for the session, say
                    result.outcome = ProbeOutcome::Failed;
                    result.message = e.what();
                }
                board->conclude(i, std::move(result));
            }).detach();
        } catch (const std::system_error& e) {  // no thread to be had
            ProbeResult failed;
            failed.outcome = ProbeOutcome::Failed;
            failed.message = e.what();
            board->conclude(i, std::move(failed));
        }
    }
    // The bound counts from the start of the last port: each has had its read limit then.
    const auto deadline = Clock::now() + ProbeReadLimit() + options_.margin;
    try {
        std::thread([board, deadline] { board->supervise(deadline); }).detach();
    } catch (const std::system_error&) {
        board->supervise(deadline);  // no thread to be had: the run ends here, within its bound
    }
}

void PortProbe::cancel()
{
    {
        std::lock_guard lock(board_->mutex);
        board_->cancelled = true;
    }
    board_->changed.notify_all();
}

std::vector<ProbeResult> PortProbe::wait()
{
    std::unique_lock lock(board_->mutex);
    board_->changed.wait(lock, [this] { return board_->done || !board_->started; });
    return board_->results;
}

std::vector<ProbeResult> RunProbe(std::vector<ProbeCandidate> candidates, ProbeOptions options)
{
    PortProbe probe(std::move(options));
    probe.start(std::move(candidates));
    return probe.wait();
}

std::vector<ProbeCandidate> CandidatesFromList(const std::vector<SerialPortInfo>& ports)
{
    std::vector<ProbeCandidate> out;
    for (const SerialPortInfo& p : ports)
        out.push_back({p.name, p.usb, p.location, p.console});
    return out;
}

ProbeCandidate NamedCandidate(const std::string& typed, const std::vector<SerialPortInfo>& ports)
{
    ProbeCandidate c{typed, std::nullopt, {}, false};
    const auto device = DeviceNameFor(typed);
    for (const SerialPortInfo& p : ports) {
        if (p.name == typed || (device && DeviceNameFor(p.name) == device)) {
            c.usb = p.usb;
            c.location = p.location;
            break;
        }
    }
    return c;
}

const char* ProbeOutcomeWord(ProbeOutcome outcome)
{
    switch (outcome) {
    case ProbeOutcome::Found: return "found";
    case ProbeOutcome::Other: return "other";
    case ProbeOutcome::Silent: return "silent";
    case ProbeOutcome::Missing: return "missing";
    case ProbeOutcome::Busy: return "busy";
    case ProbeOutcome::Denied: return "denied";
    case ProbeOutcome::NotSerial: return "not-serial";
    case ProbeOutcome::Failed: return "failed";
    case ProbeOutcome::Skipped: return "skipped";
    case ProbeOutcome::Cancelled: return "cancelled";
    }
    return "?";
}

std::string ProbeReasonText(const ProbeResult& r)
{
    switch (r.outcome) {
    case ProbeOutcome::Found: return "RD14";
    case ProbeOutcome::Other:
        switch (r.check) {
        case FailedCheck::BadCheckBytes: return "not an RD14 (bad check bytes)";
        case FailedCheck::OtherCommand: return "not an RD14 (reply to another command)";
        case FailedCheck::NoEcho: return "not an RD14 (no echo of the link address)";
        case FailedCheck::OtherUnitType: return "not an RD14 (unit type " + std::to_string(r.unitType) + ")";
        case FailedCheck::LaterRead: return "an RD14 that stopped answering (" + r.message + ")";
        }
        break;
    case ProbeOutcome::Silent: return "silent";
    case ProbeOutcome::Missing: return "missing: no such port";
    case ProbeOutcome::Busy: return "busy: another program holds it";
    case ProbeOutcome::Denied: return "denied: this user may not open it";
    case ProbeOutcome::NotSerial: return "not-serial: not a serial port";
    case ProbeOutcome::Failed: return "failed: " + r.message;
    case ProbeOutcome::Skipped: return "skipped: the system's console";
    case ProbeOutcome::Cancelled: return "cancelled";
    }
    return "?";
}
