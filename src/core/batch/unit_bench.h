#pragma once
// A bench of units: several ports at once, each a slot with its own thread and its own
// session (a session is only ever used by the thread of its slot). Two ways to drive it:
//
// - RunOnEach: one job against the unit on each port, all at once; the outcomes in the
//   order of the ports.
// - ProductionLoop: each slot asks for a unit, runs the job on each RD14 that answers,
//   sends the closing frame, waits until the unit has been taken off, and asks again.
//
// The job is the caller's: it does the unit's work (handshake, load, plan, writes with
// their read-back) through the session it is given and says how it went. The engine knows
// neither texts nor output formats; it reports each unit by an event, on the slot's thread,
// which the caller hands to its own thread or prints under its own lock.
#include "core/serial/cancel_signal.h"
#include "core/unit/unit_session.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// How one unit's run went, in the caller's terms.
struct UnitOutcome {
    int status = 0;           // the caller's status for the unit; 0 is done
    bool failed = false;      // the unit failed (with fail-fast, the others stop writing)
    std::string error;        // one line, or empty
    std::string output;       // what the job reports, in the caller's format
    std::size_t written = 0;  // settings written
    std::vector<std::string> leftAlone;  // keys of settings the unit's firmware lacks: not written
};

// Shared by the units of one run. With fail-fast, the first failure closes it: from then
// on no unit starts another write (a write under way finishes its word and read-back).
class WriteGate {
public:
    struct Closed {
        std::string port;  // the unit that failed
        int status = 0;    // its status, which the units stopped by it take
    };

    explicit WriteGate(bool failFast = false) : failFast_(failFast) {}

    // Whether a unit may start another write.
    bool open() const { return !closed_.load(); }
    // Why it closed; none while open.
    std::optional<Closed> closedBy() const;
    // A unit failed: closes the gate with fail-fast, once.
    void failed(const std::string& port, int status);

private:
    const bool failFast_;
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::optional<Closed> closedBy_;
};

// What a job is given besides the session.
struct UnitStart {
    std::size_t slot = 0;
    std::string port;                     // as the caller named it
    const IdentifyReply* asked = nullptr; // the loop's ask that found the unit (port open); null
                                          // in RunOnEach, where the job opens the port itself
    const WriteGate* gate = nullptr;      // pass gate->open() to writeSettings as mayGoOn
};

using BenchJob = std::function<UnitOutcome(UnitSession& session, const UnitStart& start)>;
using SessionMaker = std::function<std::unique_ptr<UnitSession>(const std::string& port)>;

enum class SlotState {
    Idle,             // not started, or its port not open
    Asking,           // armed: asks for a unit
    Programming,      // runs the job on a unit
    AwaitingRemoval,  // done with a unit; waits until it has been silent long enough and
                      // for two asks in a row
    Stopped,
};

struct UnitEvent {
    std::size_t slot = 0;
    std::string port;
    int number = 0;  // the running number in the loop (1, 2, ...), in the order reported
    UnitOutcome outcome;
    std::chrono::duration<double> took{};  // from the unit found (or the run's start) to its outcome
};

struct BenchOptions {
    SessionMaker makeSession;  // one session per slot; a plain UnitSession when empty
    bool failFast = false;
    // Each unit's outcome, on the slot's thread; events are delivered one at a time, in the
    // order of their numbers.
    std::function<void(const UnitEvent&)> onUnit;
    // Each change of a slot's state, on the slot's thread.
    std::function<void(std::size_t slot, SlotState)> onState;

    // The loop only.
    std::optional<int> count;  // end after this many units in total
    // Asks start at most this often; a silent slot asks about once per read limit.
    std::chrono::milliseconds askEvery{500};
    // A unit silent this long, and for two asks in a row, has been taken off the bench.
    std::chrono::milliseconds removedAfter{1000};
};

// The job once on each port, each on its own thread; the outcomes in the order of the
// ports. Each session ends with the closing frame when its port was open.
std::vector<UnitOutcome> RunOnEach(const std::vector<std::string>& ports, const BenchJob& job,
                                   const BenchOptions& options);

class ProductionLoop {
public:
    struct Summary {
        int programmed = 0;  // units done
        int failed = 0;
        int worst = 0;       // the largest status of a failed unit; 0 when none failed
    };

    ProductionLoop(std::vector<std::string> ports, BenchJob job, BenchOptions options);
    ~ProductionLoop();
    ProductionLoop(const ProductionLoop&) = delete;
    ProductionLoop& operator=(const ProductionLoop&) = delete;

    // Opens every slot's port, nothing sent yet: the slots whose port did not open, and why.
    // The loop is only run when all opened.
    std::vector<std::pair<std::size_t, OpenResult>> open();
    // Runs the slots until --count units, a stop request or, with fail-fast, a failure; a
    // slot in the middle of a unit finishes it first. Returns when every slot has stopped.
    Summary run();
    // From any thread (a console handler, a signal-waiting thread, a window): waiting slots
    // stop at once (an ask under way ends through the port's cancel signal), a slot with a
    // unit after that unit.
    void requestStop();

    SlotState state(std::size_t slot) const;
    std::size_t slotCount() const { return slots_.size(); }

private:
    struct Slot {
        std::string port;
        std::unique_ptr<UnitSession> session;
        // Ends the slot's asks at once when the loop ends; never raised while it programs.
        std::shared_ptr<CancelSignal> cancel;
        SlotState state = SlotState::Idle;
    };
    void serve(std::size_t index);
    void setState(std::size_t index, SlotState state);
    // Sleeps until `t` or until the loop ends; true when it ends.
    bool waitUntilOrEnd(std::chrono::steady_clock::time_point t);
    bool endingLocked() const;
    // The loop ends: the slots that are not programming stop asking at once.
    void endWaitsLocked();
    void report(std::size_t index, UnitOutcome outcome, std::chrono::duration<double> took);

    BenchOptions options_;
    BenchJob job_;
    std::vector<Slot> slots_;
    WriteGate gate_;

    mutable std::mutex mutex_;  // guards the fields below and the slots' states
    std::condition_variable changed_;
    bool stop_ = false;
    int started_ = 0;
    Summary summary_;
    std::mutex reportMutex_;  // events one at a time, in the order of their numbers
    int numbered_ = 0;
};
