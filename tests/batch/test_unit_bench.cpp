// The bench of units in the core: runs on several in-process virtual units at once, and the
// production loop with units that come, stay and go. The job here is a plain apply through
// the session (handshake, load, the write plan, writes with their read-back), as the
// command line's is.
#include "core/batch/apply_job.h"
#include "core/batch/unit_bench.h"
#include "core/serial/port_name.h"
#include "core/sim/virtual_port.h"
#include "core/unit/config_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every word of the unit differs from what it holds when it comes new.
PartialConfig allTwelve()
{
    return {{ParamForKey("ai1.range"), sr0_10V}, {ParamForKey("ai1.begin"), -100}, {ParamForKey("ai1.end"), 2000},
            {ParamForKey("ai2.range"), sr0_20mA}, {ParamForKey("ai2.begin"), 5}, {ParamForKey("ai2.end"), 29999},
            {ParamForKey("operation"), opSqrt}, {ParamForKey("ao.range"), sr0_20mA}, {ParamForKey("ao.begin"), -29999},
            {ParamForKey("ao.end"), 1}, {ParamForKey("filter"), ftPolynomial}, {ParamForKey("reaction"), slMaxRise}};
}

// Units on lines of their own, named as ports ("COM1", ...), with or without wire timing.
struct Bench {
    std::vector<std::string> ports;
    std::map<std::string, std::shared_ptr<VirtualLine>> byDevice;

    explicit Bench(int n, bool paced = false)
    {
        for (int i = 1; i <= n; ++i) {
            const std::string port = "COM" + std::to_string(i);
            auto line = std::make_shared<VirtualLine>();
            line->paced = paced;
            ports.push_back(port);
            byDevice[*DeviceNameFor(port)] = line;
        }
    }
    VirtualLine& line(std::size_t i) { return *byDevice.at(*DeviceNameFor(ports[i])); }
    template <class F>
    auto unit(std::size_t i, F f)
    {
        return line(i).withUnit(f);
    }
    std::size_t writes(std::size_t i)
    {
        return unit(i, [](VirtualUnit& u) { return u.writes().size(); });
    }

    BenchOptions options()
    {
        BenchOptions o;
        o.makeSession = [this](const std::string&) {
            SessionOptions so;
            // A port of no line here is the system's (and none of that name exists).
            so.backends = [this](const std::string& device) -> std::unique_ptr<SerialBackend> {
                const auto line = byDevice.find(device);
                if (line == byDevice.end())
                    return MakeSystemSerialBackend();
                return std::make_unique<VirtualPort>(line->second);
            };
            return std::make_unique<UnitSession>(std::move(so));
        };
        return o;
    }
};

// Status 4: the line failed; 9: held by the gate. `mayGoOn` is asked before each word; by
// default the gate is.
UnitOutcome applyJob(UnitSession& s, const UnitStart& start, const PartialConfig& wanted,
                     std::function<bool()> mayGoOn = {})
{
    if (!mayGoOn)
        mayGoOn = [gate = start.gate] { return gate->open(); };
    UnitOutcome u;
    auto fail = [&u](int status) {
        u.status = status;
        u.failed = true;
        return u;
    };
    if (!start.asked && !s.open(start.port).opened)
        return fail(3);
    const IdentifyReply id = start.asked ? *start.asked : s.identify();
    if (!id.exchange.valid())
        return fail(4);
    for (const WordRead& r : s.load())
        if (!r.exchange.valid())
            return fail(4);
    const WritePlan plan = PlanWrite(s.config, wanted);
    const SettingsWrite w = s.writeSettings(plan.ordered, {}, mayGoOn);
    u.written = w.written.size();
    if (w.held)
        return fail(9);
    if (w.stopped)
        return fail(w.stopped->outcome == WriteOutcome::ReadBackDiffers ? 5 : 4);
    return u;
}

BenchJob apply(PartialConfig wanted = allTwelve())
{
    return [wanted](UnitSession& s, const UnitStart& start) { return applyJob(s, start, wanted); };
}

TEST(RunOnEach, OneUnitGoingSilentMidApplyLeavesTheOthersDone)
{
    Bench bench(3);
    // The handshake, the load and two words with their read-backs; then nothing.
    bench.unit(1, [](VirtualUnit& u) { u.faults.silentAfterFrames = 1 + 12 + 4; });
    std::vector<std::size_t> reported;
    BenchOptions o = bench.options();
    o.onUnit = [&](const UnitEvent& e) { reported.push_back(e.slot); };
    const std::vector<UnitOutcome> out = RunOnEach(bench.ports, apply(), o);

    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].failed);
    EXPECT_EQ(out[0].written, 12u);
    EXPECT_TRUE(out[1].failed);
    EXPECT_EQ(out[1].status, 4);
    EXPECT_EQ(out[1].written, 2u);
    EXPECT_FALSE(out[2].failed);
    EXPECT_EQ(bench.writes(2), 12u);
    // The silent unit is reported last: it waited one read limit for its third word.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported.back(), 1u);
    // Every session ended with the closing frame.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(bench.unit(i, [](VirtualUnit& u) { return u.framesReceived().back()[0]; }), cmdClosing);
}

// After the first failure no unit starts a new write: those writing finish the word under
// way with its read-back and stop, and a unit not yet writing writes nothing. A write starts
// when the gate, asked before its word, lets it through; one let through just before the
// failure closed the gate goes out, and may do so after the failure has been reported. So
// "after the failure" is told by the gate's own answers: each is taken under the lock the
// report is noted under, and none may let a word through once the failure was reported;
// every word that goes out is one the gate let through.
TEST(RunOnEach, FailFastStartsNoWriteAfterTheFailure)
{
    Bench bench(4, true);
    // The line drops on the request of the second word.
    bench.unit(0, [](VirtualUnit& u) { u.faults.hangUpAfterFrames = 1 + 12 + 2; });
    // This one answers slowly: it is still loading when the first fails.
    bench.unit(3, [](VirtualUnit& u) { u.faults.replyDelayMs = 60; });

    std::mutex m;
    bool failureReported = false;
    int letThroughAfterFailure = 0;
    std::vector<std::size_t> letThrough(4), sent(4);
    BenchOptions o = bench.options();
    o.failFast = true;
    o.onUnit = [&](const UnitEvent& e) {
        std::lock_guard lock(m);
        if (e.slot == 0)
            failureReported = true;
    };
    const BenchJob job = [&](UnitSession& s, const UnitStart& start) {
        s.trace = [&, slot = start.slot](TraceDirection d, std::span<const std::uint8_t> frame, auto) {
            std::lock_guard lock(m);
            if (d == TraceDirection::Sent && frame[0] == cmdWriteParam)
                ++sent[slot];
        };
        return applyJob(s, start, allTwelve(), [&, slot = start.slot, gate = start.gate] {
            std::lock_guard lock(m);
            const bool open = gate->open();
            if (open) {
                ++letThrough[slot];
                letThroughAfterFailure += failureReported;
            }
            return open;
        });
    };
    const std::vector<UnitOutcome> out = RunOnEach(bench.ports, job, o);

    EXPECT_EQ(out[0].status, 4);
    EXPECT_TRUE(failureReported);
    EXPECT_EQ(letThroughAfterFailure, 0);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(out[i].failed) << i;
        EXPECT_EQ(out[i].status, 9) << i;
        EXPECT_LT(out[i].written, 12u) << i;
        EXPECT_EQ(sent[i], letThrough[i]) << i;
        // Each write that went out was read back: the unit holds what the run counts.
        EXPECT_EQ(bench.writes(i), out[i].written) << i;
    }
    EXPECT_EQ(out[3].written, 0u);
}

// The loop's bench: short asks and a short removal time, so the tests run in seconds.
BenchOptions loopOptions(Bench& bench)
{
    BenchOptions o = bench.options();
    o.askEvery = std::chrono::milliseconds(20);
    o.removedAfter = std::chrono::milliseconds(300);
    return o;
}

// A unit comes, stays while the slot asks again, goes, and comes again as a new unit:
// programmed exactly twice. The unit is driven from the slot's own events.
TEST(ProductionLoop, UnitThatComesStaysGoesAndComesAgainIsProgrammedTwice)
{
    Bench bench(1);
    std::vector<UnitEvent> events;
    ProductionLoop* loop = nullptr;
    int removals = 0;
    int identifiesWhileInPlace = 0;
    BenchOptions o = loopOptions(bench);
    o.onUnit = [&](const UnitEvent& e) { events.push_back(e); };
    o.onState = [&](std::size_t, SlotState s) {
        if (s == SlotState::AwaitingRemoval) {
            // Stays on the bench for five more asks, then is taken off.
            bench.unit(0, [](VirtualUnit& u) { u.faults.silentAfterFrames = u.framesAnswered() + 5; });
        } else if (s == SlotState::Asking && !events.empty()) {
            identifiesWhileInPlace = bench.unit(0, [](VirtualUnit& u) { return int(u.framesReceived().size()); });
            if (++removals == 2) {
                loop->requestStop();
                return;
            }
            // A new unit is put in its place.
            bench.unit(0, [](VirtualUnit& u) {
                u = VirtualUnit();
            });
        }
    };
    ProductionLoop l(bench.ports, apply(), o);
    loop = &l;
    ASSERT_TRUE(l.open().empty());
    const ProductionLoop::Summary s = l.run();

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].number, 1);
    EXPECT_EQ(events[1].number, 2);
    EXPECT_EQ(events[1].outcome.written, 12u);
    EXPECT_EQ(s.programmed, 2);
    EXPECT_EQ(s.failed, 0);
    // The frames of the second unit: its ask, its load and writes, the closing frame and
    // the five asks it answered while left in place, then the unanswered asks.
    EXPECT_GE(identifiesWhileInPlace, 1 + 12 + 24 + 1 + 5);
    EXPECT_EQ(bench.writes(0), 12u);
    EXPECT_EQ(l.state(0), SlotState::Stopped);
}

// A unit whose apply fails is not tried again while it stays on the bench.
TEST(ProductionLoop, FailedUnitIsNotRetriedWhileItStays)
{
    Bench bench(1);
    bench.unit(0, [](VirtualUnit& u) { u.faults.stuckWord = 8; });  // filter reads back different
    std::vector<UnitEvent> events;
    ProductionLoop* loop = nullptr;
    BenchOptions o = loopOptions(bench);
    o.onUnit = [&](const UnitEvent& e) { events.push_back(e); };
    o.onState = [&](std::size_t, SlotState s) {
        if (s == SlotState::AwaitingRemoval)
            bench.unit(0, [](VirtualUnit& u) { u.faults.silentAfterFrames = u.framesAnswered() + 8; });
        else if (s == SlotState::Asking && !events.empty())
            loop->requestStop();
    };
    ProductionLoop l(bench.ports, apply(), o);
    loop = &l;
    ASSERT_TRUE(l.open().empty());
    const ProductionLoop::Summary s = l.run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].outcome.failed);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.programmed, 0);
    EXPECT_EQ(s.worst, 5);
    // One attempt: the writes up to the word that failed, never again.
    const auto writes = bench.unit(0, [](VirtualUnit& u) { return u.writes(); });
    std::size_t filterWrites = 0;
    for (const auto& w : writes)
        filterWrites += w.first == 8;
    EXPECT_EQ(filterWrites, 1u);
}

// A unit left on the bench that misses one ask (its reply lost, cut short or garbled on the
// line) is the same unit: it is taken for removed only after two asks in a row went
// unanswered and the removal time has passed, whether its apply went well or failed. The
// loop's own times: a lost reply then comes more than the removal time after the unit was
// last heard. Each slot's unit answers two asks, misses one, answers (the identify that
// settles the line, then the ask), is taken off for two asks and put back: it is programmed
// a second time only after it was taken off, when its script has been used up.
TEST(ProductionLoop, OneMissedAskIsNotARemovedUnit)
{
    struct Case {
        const char* name;
        const char* replies;  // the unit's identify replies (VirtualUnitFaults::identifyReplies)
        bool fails;           // its apply fails: the filter reads back different
    };
    const Case cases[] = {
        {"lost", "..l..ll..", false},       {"lost, failed unit", "..l..ll..", true},
        {"cut short", "..s..ll..", false},  {"cut short, failed unit", "..s..ll..", true},
        {"garbled", "..g..ll..", false},    {"garbled, failed unit", "..g..ll..", true},
    };
    const int n = int(std::size(cases));
    Bench bench(n);
    for (int i = 0; i < n; ++i)
        bench.unit(i, [&](VirtualUnit& u) {
            u.faults.identifyReplies = cases[i].replies;
            if (cases[i].fails)
                u.faults.stuckWord = 8;
        });
    std::mutex m;
    std::vector<std::vector<std::string>> programmedWithScriptLeft(n);
    BenchOptions o = bench.options();
    o.count = 2 * n;
    o.onUnit = [&](const UnitEvent& e) {
        const std::string left = bench.unit(e.slot, [](VirtualUnit& u) { return u.faults.identifyReplies; });
        std::lock_guard lock(m);
        programmedWithScriptLeft[e.slot].push_back(left);
    };
    ProductionLoop l(bench.ports, apply(), o);
    ASSERT_TRUE(l.open().empty());
    const ProductionLoop::Summary s = l.run();

    EXPECT_EQ(s.programmed + s.failed, 2 * n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        // The first time with the rest of the script to come, the second once all was used.
        EXPECT_EQ(programmedWithScriptLeft[i], (std::vector<std::string>{std::string(cases[i].replies).substr(1), ""}));
    }
}

// The removal time counts from the last time the unit was heard, its programming included:
// a unit that then misses two asks in a row within that time stays, and is not programmed
// again. Whether it was in place for longer than the removal time before it missed them, or
// missed them right after it was programmed.
TEST(ProductionLoop, RemovalTimeCountsFromTheLastAnswer)
{
    struct Case {
        const char* name;
        std::string replies;  // the unit's identify replies (VirtualUnitFaults::identifyReplies)
    };
    // Found, then (an ask every 20 ms at most) two asks missed (the second is the identify
    // that settles the line), then heard again.
    const Case cases[] = {
        {"in place for longer than the removal time", "." + std::string(200, '.') + "ll" + "...."},
        {"right after its programming", ".ll...."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(1);
        bench.unit(0, [&](VirtualUnit& u) { u.faults.identifyReplies = c.replies; });
        ProductionLoop* loop = nullptr;
        std::vector<UnitEvent> events;
        BenchOptions o = loopOptions(bench);
        // Two missed asks take two read limits (1.6 s); the removal time is well beyond.
        o.removedAfter = std::chrono::milliseconds(3500);
        const SessionMaker plain = o.makeSession;
        o.makeSession = [&](const std::string& port) {
            std::unique_ptr<UnitSession> session = plain(port);
            // Ends the loop once the unit's script has been used up.
            session->trace = [&](TraceDirection d, std::span<const std::uint8_t>, auto) {
                if (d == TraceDirection::Received &&
                    bench.unit(0, [](VirtualUnit& u) { return u.faults.identifyReplies.empty(); }))
                    loop->requestStop();
            };
            return session;
        };
        o.onUnit = [&](const UnitEvent& e) { events.push_back(e); };
        ProductionLoop l(bench.ports, apply(), o);
        loop = &l;
        ASSERT_TRUE(l.open().empty());
        l.run();
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(bench.writes(0), 12u);
    }
}

// Once --count is reached, the slots still asking stop at once and send nothing more. The
// unit of the first slot is found once the other two slots have sent their asks; their
// units answer late. When the count is reached, those asks end at once, before any reply,
// and the unit reaching the count is programmed only once the other slots have stopped
// (with asks an hour apart, the loop would otherwise not end).
TEST(ProductionLoop, CountReachedEndsTheOtherSlotsAtOnce)
{
    Bench bench(3);
    for (std::size_t i : {1u, 2u})
        bench.unit(i, [](VirtualUnit& u) { u.faults.replyDelayMs = 400; });
    BenchOptions o = loopOptions(bench);
    o.askEvery = std::chrono::hours(1);
    o.count = 1;
    std::mutex m;
    std::condition_variable changed;
    int stopped = 0;
    std::map<std::string, int> asks, replies;
    const SessionMaker plain = o.makeSession;
    o.makeSession = [&](const std::string& port) {
        std::unique_ptr<UnitSession> session = plain(port);
        session->trace = [&, port](TraceDirection d, std::span<const std::uint8_t> frame, auto) {
            if (frame[0] != cmdIdentify)
                return;
            std::unique_lock lock(m);
            ++(d == TraceDirection::Sent ? asks : replies)[port];
            changed.notify_all();
            if (port == "COM1" && d == TraceDirection::Sent)
                changed.wait(lock, [&] { return asks["COM2"] == 1 && asks["COM3"] == 1; });
        };
        return session;
    };
    o.onState = [&](std::size_t, SlotState s) {
        std::lock_guard lock(m);
        stopped += s == SlotState::Stopped;
        changed.notify_all();
    };
    const BenchJob job = [&](UnitSession& session, const UnitStart& start) {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return stopped == 2; });
        lock.unlock();
        return applyJob(session, start, allTwelve());
    };
    std::vector<UnitEvent> events;
    o.onUnit = [&](const UnitEvent& e) { events.push_back(e); };
    ProductionLoop l(bench.ports, job, o);
    ASSERT_TRUE(l.open().empty());
    const ProductionLoop::Summary s = l.run();
    EXPECT_EQ(s.programmed, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].slot, 0u);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(asks[bench.ports[i]], 1) << i;
        EXPECT_EQ(replies[bench.ports[i]], 0) << i;
        EXPECT_EQ(bench.unit(i, [](VirtualUnit& u) { return u.framesReceived().size(); }), 1u) << i;
        EXPECT_EQ(l.state(i), SlotState::Stopped);
    }
}

// --count ends the loop after that many units in all, across the slots; a stop request
// while a slot is in the middle of a unit lets it finish that unit.
TEST(ProductionLoop, CountAndStopEndTheLoop)
{
    {
        Bench bench(3);
        BenchOptions o = loopOptions(bench);
        o.count = 2;
        ProductionLoop l(bench.ports, apply(), o);
        ASSERT_TRUE(l.open().empty());
        const ProductionLoop::Summary s = l.run();
        EXPECT_EQ(s.programmed, 2);
        EXPECT_EQ(bench.writes(0) + bench.writes(1) + bench.writes(2), 24u);
    }
    {
        Bench bench(1, true);
        ProductionLoop* loop = nullptr;
        BenchOptions o = loopOptions(bench);
        o.onState = [&](std::size_t, SlotState s) {
            if (s == SlotState::Programming)
                loop->requestStop();
        };
        ProductionLoop l(bench.ports, apply(), o);
        loop = &l;
        ASSERT_TRUE(l.open().empty());
        const ProductionLoop::Summary s = l.run();
        EXPECT_EQ(s.programmed, 1);
        EXPECT_EQ(bench.writes(0), 12u);
        EXPECT_EQ(bench.unit(0, [](VirtualUnit& u) { return u.framesReceived().back()[0]; }), cmdClosing);
    }
}

// A slot waiting between asks stops at once: with asks an hour apart the loop would
// otherwise not end (the test's time limit would). Both slots have programmed their unit
// and wait for the next ask when the stop comes.
TEST(ProductionLoop, StopEndsWaitingSlotsAtOnce)
{
    Bench bench(2);
    std::mutex m;
    std::condition_variable changed;
    int awaiting = 0;
    BenchOptions o = loopOptions(bench);
    o.askEvery = std::chrono::hours(1);
    o.onState = [&](std::size_t, SlotState s) {
        std::lock_guard lock(m);
        awaiting += s == SlotState::AwaitingRemoval;
        changed.notify_all();
    };
    ProductionLoop l(bench.ports, apply(), o);
    ASSERT_TRUE(l.open().empty());
    ProductionLoop::Summary s;
    std::thread running([&] { s = l.run(); });
    {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return awaiting == 2; });
    }
    l.requestStop();
    running.join();
    EXPECT_EQ(s.programmed, 2);
    EXPECT_EQ(l.state(0), SlotState::Stopped);
    EXPECT_EQ(l.state(1), SlotState::Stopped);
}

// A slot whose port does not open stops the loop before anything is sent to any unit.
TEST(ProductionLoop, PortThatDoesNotOpenIsReportedBeforeAnythingIsSent)
{
    Bench bench(1);
    BenchOptions o = bench.options();
    ProductionLoop l({"COM1", "COM97"}, apply(), o);
    const auto refused = l.open();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].first, 1u);
    EXPECT_FALSE(refused[0].second.opened);
    EXPECT_TRUE(bench.unit(0, [](VirtualUnit& u) { return u.framesReceived().empty(); }));
}

// The core's apply of one unit: a write that went out without its confirmation is told as
// one that may have been written; an old firmware's unit leaves the reaction alone, and
// the history's observer hears of each write with the value it replaces.
TEST(ApplyToUnit, UnknownWriteAndLeftAloneSettings)
{
    Bench bench(2);
    bench.unit(0, [](VirtualUnit& u) { u.faults.unconfirmedWord = 8; });  // the filter: kept, not confirmed
    bench.unit(1, [](VirtualUnit& u) { u.version = 1100000000; });       // no reaction word
    const BenchOptions options = bench.options();

    auto lost = options.makeSession(bench.ports[0]);
    const ApplyReport unconfirmed = ApplyToUnit(*lost, UnitStart{0, bench.ports[0]}, allTwelve());
    ASSERT_TRUE(unconfirmed.failure);
    EXPECT_EQ(unconfirmed.failure->fault, ApplyFault::NoAnswer);
    EXPECT_EQ(unconfirmed.failure->step, ApplyStep::Write);
    EXPECT_TRUE(unconfirmed.failure->mayBeWritten);

    auto old = options.makeSession(bench.ports[1]);
    UnitApply apply(*old);
    std::vector<std::pair<std::string, std::int32_t>> heard;
    ApplyHooks hooks;
    hooks.onWrite = [&](const WordWrite& w, std::int32_t before) { heard.emplace_back(w.setting.param->key, before); };
    ASSERT_TRUE(old->open(bench.ports[1]).opened);
    apply.connect();
    const ApplyReport report = ApplyToConnected(apply, UnitStart{1, bench.ports[1]}, allTwelve(), hooks);
    EXPECT_FALSE(report.failure);
    ASSERT_EQ(report.leftAlone.size(), 1u);
    EXPECT_STREQ(report.leftAlone[0].param->key, "reaction");
    EXPECT_EQ(report.written.size(), 11u);
    ASSERT_EQ(heard.size(), 11u);
    EXPECT_EQ(bench.writes(1), 11u);
    for (const auto& [key, before] : heard)
        EXPECT_NE(key, "reaction");
}

// A device that answers the identify at another link address is not the unit this opening
// speaks to: nothing is written to it, whether the apply asks itself or takes the loop's ask.
TEST(ApplyToUnit, ReplyAtAnotherLinkAddressIsNeverWritten)
{
    Bench bench(2);
    for (std::size_t i : {0u, 1u})
        bench.unit(i, [](VirtualUnit& u) { u.faults.wrongEcho = true; });
    auto own = bench.options().makeSession(bench.ports[0]);
    const ApplyReport asked = ApplyToUnit(*own, UnitStart{0, bench.ports[0]}, allTwelve());
    ASSERT_TRUE(asked.failure);
    EXPECT_EQ(asked.failure->fault, ApplyFault::WrongReply);
    EXPECT_EQ(bench.writes(0), 0u);

    std::vector<ApplyReport> reports;
    BenchOptions o = loopOptions(bench);
    o.count = 1;
    ProductionLoop l({bench.ports[1]}, [&](UnitSession& s, const UnitStart& start) {
        reports.push_back(ApplyToUnit(s, start, allTwelve()));
        UnitOutcome failed;
        failed.failed = true;
        return failed;
    }, o);
    ASSERT_TRUE(l.open().empty());
    l.run();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].failure);
    EXPECT_EQ(reports[0].failure->fault, ApplyFault::WrongReply);
    EXPECT_EQ(bench.writes(1), 0u);
}

// The hook that begins a unit's record comes once, before the first word goes out, with the
// unit identified and loaded; a unit already as the file, or one held by a closed gate, gets
// none (nothing is written there, so nothing is recorded).
TEST(ApplyToUnit, RecordBeginsOnceBeforeTheFirstWriteAndOnlyWhenOneFollows)
{
    Bench bench(3);
    {  // the second unit already holds the file
        auto first = bench.options().makeSession(bench.ports[1]);
        ASSERT_FALSE(ApplyToUnit(*first, UnitStart{0, bench.ports[1]}, allTwelve()).failure);
        bench.unit(1, [](VirtualUnit& u) { u.clearLog(); });
    }
    WriteGate closed(true);
    closed.failed("COM9", 4);
    struct Case {
        std::size_t unit;
        const WriteGate* gate;
        int begun;          // times the hook came
        std::size_t words;  // words written to the unit
    };
    const Case cases[] = {{0, nullptr, 1, 12}, {1, nullptr, 0, 0}, {2, &closed, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(bench.ports[c.unit]);
        auto session = bench.options().makeSession(bench.ports[c.unit]);
        std::vector<std::string> heard;
        ApplyHooks hooks;
        hooks.beforeFirstWrite = [&](const UnitApply& unit) {
            heard.push_back("begin");
            EXPECT_EQ(bench.writes(c.unit), 0u);
            EXPECT_EQ(unit.firmware(), "1.101/120521");
            EXPECT_EQ(unit.session().config.AI1Range, ParamForKey("ai1.range")->decode(bench.unit(c.unit, [](VirtualUnit& u) { return u.word(4); })));
        };
        hooks.onWrite = [&](const WordWrite& w, std::int32_t) { heard.push_back(w.setting.param->key); };
        const ApplyReport report = ApplyToUnit(*session, UnitStart{0, bench.ports[c.unit], nullptr, c.gate}, allTwelve(), hooks);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "begin"), c.begun);
        if (c.begun) {
            EXPECT_EQ(heard.front(), "begin");
        }
        EXPECT_EQ(bench.writes(c.unit), c.words);
        EXPECT_EQ(report.failure.has_value(), c.gate != nullptr);
    }
}

}  // namespace
