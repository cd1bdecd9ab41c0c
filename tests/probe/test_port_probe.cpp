// The probe of every port at once: one run over a table of ports, each showing one way a
// port concludes, on injected backends (the virtual unit, refusals, an opening that hangs)
// and, on POSIX, on pseudo-terminals served by the virtual unit. What each unit received
// shows that nothing is written and that only identify goes to a port before it has proven
// to hold an RD14.

#include "core/probe/port_probe.h"
#include "core/serial/cancel_signal.h"
#include "core/serial/port_name.h"
#include "core/sim/virtual_port.h"
#include "core/unit/config_words.h"
#include "core/unit/unit_info.h"

#ifndef _WIN32
#include "core/serial/posix_serial.h"
#include "core/sim/pty_unit.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// A flag one thread raises and another waits for.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    void raise()
    {
        {
            std::lock_guard lock(m);
            set = true;
        }
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return set; });
    }
    bool isSet()
    {
        std::lock_guard lock(m);
        return set;
    }
};

// A backend that does nothing by itself: the base of the fakes below.
class IdleBackend : public SerialBackend {
public:
    void open(const std::string&) override {}
    void close() noexcept override {}
    void discardInput() override {}
    void startWrite(const std::uint8_t*, std::size_t) override {}
    bool awaitWrite(milliseconds) override { return true; }
    std::size_t read(std::uint8_t*, std::size_t, milliseconds) override { return 0; }
    unsigned takeLineErrors() override { return 0; }
    void startWatch(std::function<void()>) override {}
    void stopWatch() noexcept override {}
};

// An opening that hangs in the driver until the test lets it go, as a Bluetooth COM port's
// does; `gone` is raised when its thread has let go of the backend.
class HangingOpen : public IdleBackend {
public:
    HangingOpen(std::shared_ptr<Latch> release, std::shared_ptr<Latch> gone)
        : release_(std::move(release)), gone_(std::move(gone))
    {
    }
    ~HangingOpen() override { gone_->raise(); }
    void open(const std::string&) override { release_->wait(); }

private:
    std::shared_ptr<Latch> release_, gone_;
};

// A port that opens and then never answers; its read waits as long as it is let, and
// `closed` is raised when the port is closed.
class NeverAnswers : public IdleBackend {
public:
    explicit NeverAnswers(std::shared_ptr<Latch> closed) : closed_(std::move(closed)) {}
    std::size_t read(std::uint8_t*, std::size_t, milliseconds) override
    {
        // Far beyond any limit of the probe: only the cancel ends it.
        if (cancel_)
            cancel_->waitUntil(CancelSignal::Clock::now() + std::chrono::hours(1));
        return 0;
    }
    void close() noexcept override { closed_->raise(); }

private:
    std::shared_ptr<Latch> closed_;
};

class Refusing : public IdleBackend {
public:
    explicit Refusing(ComErrorKind kind) : kind_(kind) {}
    void open(const std::string& device) override { throw EComError("refused " + device, kind_); }

private:
    ComErrorKind kind_;
};

// Port names that every system's naming accepts, and the device each opens.
std::string portName(int i) { return "COM" + std::to_string(10 + i); }
std::string deviceOf(const std::string& port) { return DeviceNameFor(port).value(); }

std::vector<std::uint8_t> commands(const std::vector<TLinkFrame>& frames)
{
    std::vector<std::uint8_t> out;
    for (const TLinkFrame& f : frames)
        out.push_back(f[0]);
    return out;
}

const std::vector<std::uint8_t> ProvenUnitLog = {cmdIdentify, cmdVersion, cmdTemperature, cmdReadParam, cmdClosing};
const std::vector<std::uint8_t> IdentifyOnly = {cmdIdentify};

struct InjectedCase {
    const char* what;
    std::function<void(VirtualUnit&)> unit;  // a virtual unit on the port, so faulted
    std::optional<ComErrorKind> refusal;     // or an opening refused so
    ProbeOutcome outcome;
    std::optional<FailedCheck> check;
    std::vector<std::uint8_t> log;  // commands the unit received
};

TEST(PortProbe, EachPortConcludesByWhatItAnsweredAndOnlyIdentifyGoesToUnproven)
{
    const std::vector<InjectedCase> cases = {
        {"found", [](VirtualUnit&) {}, {}, ProbeOutcome::Found, {}, ProvenUnitLog},
        {"silent", [](VirtualUnit& u) { u.faults.silent = true; }, {}, ProbeOutcome::Silent, {}, IdentifyOnly},
        {"bad check bytes", [](VirtualUnit& u) { u.faults.badCrc = true; }, {}, ProbeOutcome::Other,
         FailedCheck::BadCheckBytes, IdentifyOnly},
        {"another command", [](VirtualUnit& u) { u.faults.wrongCommand = true; }, {}, ProbeOutcome::Other,
         FailedCheck::OtherCommand, IdentifyOnly},
        {"no echo", [](VirtualUnit& u) { u.faults.wrongEcho = true; }, {}, ProbeOutcome::Other, FailedCheck::NoEcho,
         IdentifyOnly},
        {"another unit type", [](VirtualUnit& u) { u.unitType = 7; }, {}, ProbeOutcome::Other,
         FailedCheck::OtherUnitType, IdentifyOnly},
        {"stops answering after the identify", [](VirtualUnit& u) { u.faults.silentAfterFrames = 1; }, {},
         ProbeOutcome::Other, FailedCheck::LaterRead, {cmdIdentify, cmdVersion, cmdClosing}},
        {"word 80 unanswered", [](VirtualUnit& u) { u.faults.unansweredWord = 80; }, {}, ProbeOutcome::Other,
         FailedCheck::LaterRead, ProvenUnitLog},
        {"missing", {}, ComErrorKind::Missing, ProbeOutcome::Missing, {}, {}},
        {"busy", {}, ComErrorKind::Busy, ProbeOutcome::Busy, {}, {}},
        {"denied", {}, ComErrorKind::Denied, ProbeOutcome::Denied, {}, {}},
        {"not serial", {}, ComErrorKind::NotSerial, ProbeOutcome::NotSerial, {}, {}},
        {"other refusal", {}, ComErrorKind::Other, ProbeOutcome::Failed, {}, {}},
    };

    std::map<std::string, std::shared_ptr<VirtualLine>> lines;
    std::map<std::string, ComErrorKind> refusals;
    std::vector<ProbeCandidate> candidates;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string port = portName(static_cast<int>(i));
        candidates.push_back({port, std::nullopt, {}, false});
        if (cases[i].unit) {
            auto line = std::make_shared<VirtualLine>();
            line->paced = false;
            cases[i].unit(line->unit);
            lines[deviceOf(port)] = line;
        } else {
            refusals[deviceOf(port)] = *cases[i].refusal;
        }
    }
    // The system's console, listed: never opened.
    candidates.push_back({portName(90), std::nullopt, {}, true});
    // An opening that hangs until the test lets it go, after the probe has returned.
    const std::string hanging = portName(91);
    candidates.push_back({hanging, std::nullopt, {}, false});
    auto release = std::make_shared<Latch>();
    auto gone = std::make_shared<Latch>();
    auto consoleOpened = std::make_shared<Latch>();

    ProbeOptions options;
    options.session.backends = [=](const std::string& device) -> std::unique_ptr<SerialBackend> {
        if (device == deviceOf(hanging))
            return std::make_unique<HangingOpen>(release, gone);
        if (device == deviceOf(portName(90)))
            consoleOpened->raise();
        if (auto line = lines.find(device); line != lines.end())
            return std::make_unique<VirtualPort>(line->second);
        if (auto refusal = refusals.find(device); refusal != refusals.end())
            return std::make_unique<Refusing>(refusal->second);
        return nullptr;
    };
    std::mutex eventsMutex;
    std::vector<std::size_t> events;
    int done = 0;
    options.onResult = [&](const ProbeResult&, std::size_t index) {
        std::lock_guard lock(eventsMutex);
        events.push_back(index);
    };
    options.onDone = [&](const std::vector<ProbeResult>&) {
        std::lock_guard lock(eventsMutex);
        ++done;
    };

    std::vector<ProbeResult> results;
    {
        PortProbe probe(options);
        probe.start(candidates);
        results = probe.wait();
    }
    // The probe returned while the opening still hangs: it did not wait for it.
    EXPECT_FALSE(gone->isSet());
    ASSERT_EQ(results.size(), cases.size() + 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const InjectedCase& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(results[i].candidate.port, portName(static_cast<int>(i)));
        EXPECT_EQ(results[i].device, deviceOf(portName(static_cast<int>(i))));
        EXPECT_EQ(ProbeOutcomeWord(results[i].outcome), std::string(ProbeOutcomeWord(c.outcome)));
        if (c.check) {
            EXPECT_EQ(results[i].check, *c.check);
        }
        if (c.unit) {
            const VirtualUnit& unit = lines[deviceOf(portName(static_cast<int>(i)))]->unit;
            EXPECT_EQ(commands(unit.framesReceived()), c.log);
            EXPECT_TRUE(unit.writes().empty());
        }
    }
    const ProbeResult& found = results[0];
    EXPECT_EQ(found.unitType, MathUnitType);
    EXPECT_EQ(found.firmware, 1101120521);
    EXPECT_EQ(found.channel2Range, sr4_20mA);
    EXPECT_STREQ(Channel2KindText(found.channel2Range), "current");
    EXPECT_EQ(found.temperature, 25);
    EXPECT_GE(found.ms, 0);
    EXPECT_EQ(lines[deviceOf(portName(0))]->unit.framesReceived().at(3)[4], 80);  // the read of word 80
    EXPECT_EQ(ProbeReasonText(results[2]), "not an RD14 (bad check bytes)");
    EXPECT_EQ(ProbeReasonText(results[9]), "busy: another program holds it");

    EXPECT_EQ(results[cases.size()].outcome, ProbeOutcome::Skipped);
    EXPECT_FALSE(consoleOpened->isSet());
    EXPECT_EQ(results[cases.size() + 1].outcome, ProbeOutcome::Silent);

    std::size_t eventsSeen = 0;
    {
        std::lock_guard lock(eventsMutex);
        eventsSeen = events.size();
        EXPECT_EQ(done, 1);
        std::vector<std::size_t> sorted = events;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::size_t> each(results.size());
        for (std::size_t i = 0; i < each.size(); ++i)
            each[i] = i;
        EXPECT_EQ(sorted, each) << "one event a port";
    }
    // Let the hung opening go: its thread ends without a word to the probe's owner.
    release->raise();
    gone->wait();
    std::lock_guard lock(eventsMutex);
    EXPECT_EQ(events.size(), eventsSeen);
    EXPECT_EQ(done, 1);
}

// First-found mode: the other ports stop waiting at once, and are closed; a cancel from
// the owner does the same to every port.
TEST(PortProbe, FirstFoundAndCancelEndTheOtherPortsWaitsAtOnce)
{
    for (const bool cancelByOwner : {false, true}) {
        SCOPED_TRACE(cancelByOwner ? "cancelled by the owner" : "first found");
        auto unitLine = std::make_shared<VirtualLine>();
        unitLine->paced = false;
        std::vector<std::shared_ptr<Latch>> closed;
        std::vector<ProbeCandidate> candidates;
        std::map<std::string, std::shared_ptr<Latch>> waiting;
        for (int i = 0; i < 3; ++i) {
            closed.push_back(std::make_shared<Latch>());
            waiting[deviceOf(portName(i))] = closed.back();
            candidates.push_back({portName(i), std::nullopt, {}, false});
        }
        if (!cancelByOwner)
            candidates.push_back({portName(3), std::nullopt, {}, false});
        ProbeOptions options;
        options.firstFound = true;
        options.session.backends = [=](const std::string& device) -> std::unique_ptr<SerialBackend> {
            if (auto w = waiting.find(device); w != waiting.end())
                return std::make_unique<NeverAnswers>(w->second);
            return std::make_unique<VirtualPort>(unitLine);
        };
        PortProbe probe(options);
        probe.start(candidates);
        if (cancelByOwner)
            probe.cancel();
        const std::vector<ProbeResult> results = probe.wait();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(results[i].outcome, ProbeOutcome::Cancelled) << i;
        if (!cancelByOwner) {
            EXPECT_EQ(results[3].outcome, ProbeOutcome::Found);
            EXPECT_EQ(commands(unitLine->unit.framesReceived()), ProvenUnitLog);
        }
        // Each waiting port wakes and closes long before its hour is up.
        for (auto& latch : closed)
            latch->wait();
    }
}

TEST(PortProbe, CandidatesFromTheListingSkipTheConsoleUnlessNamed)
{
    std::vector<SerialPortInfo> listed(2);
    listed[0].name = "ttyS0";
    listed[0].console = true;
    listed[1].name = "ttyUSB0";
    listed[1].usb = UsbIdentity{"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"};
    listed[1].location = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    const auto candidates = CandidatesFromList(listed);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_TRUE(candidates[0].console);
    EXPECT_FALSE(candidates[1].console);
    EXPECT_EQ(candidates[1].usb, listed[1].usb);

    const ProbeCandidate named = NamedCandidate("ttyS0", listed);
    EXPECT_FALSE(named.console);
#ifndef _WIN32
    const ProbeCandidate byPath = NamedCandidate("/dev/ttyUSB0", listed);
    EXPECT_EQ(byPath.usb, listed[1].usb);
    EXPECT_EQ(byPath.location, listed[1].location);
#endif
    EXPECT_FALSE(NamedCandidate("ttyUSB9", listed).usb);
}

#ifndef _WIN32
// The same over pseudo-terminals with the system's backend, paced as the line is.
TEST(PortProbe, PseudoTerminals)
{
    struct PtyCase {
        const char* what;
        std::function<void(VirtualUnit&)> fault;
        ProbeOutcome outcome;
        std::vector<std::uint8_t> log;
    };
    const std::vector<PtyCase> cases = {
        {"found", [](VirtualUnit&) {}, ProbeOutcome::Found, ProvenUnitLog},
        {"silent", [](VirtualUnit& u) { u.faults.silent = true; }, ProbeOutcome::Silent, IdentifyOnly},
        {"bad check bytes", [](VirtualUnit& u) { u.faults.badCrc = true; }, ProbeOutcome::Other, IdentifyOnly},
        {"another command", [](VirtualUnit& u) { u.faults.wrongCommand = true; }, ProbeOutcome::Other, IdentifyOnly},
        {"no echo", [](VirtualUnit& u) { u.faults.wrongEcho = true; }, ProbeOutcome::Other, IdentifyOnly},
        {"another unit type", [](VirtualUnit& u) { u.unitType = 3; }, ProbeOutcome::Other, IdentifyOnly},
        {"busy", [](VirtualUnit&) {}, ProbeOutcome::Busy, {}},
    };
    struct Logged {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> frames;
    };
    std::vector<std::unique_ptr<PtyUnit>> units;
    std::vector<std::shared_ptr<Logged>> logs;
    std::vector<ProbeCandidate> candidates;
    for (const PtyCase& c : cases) {
        auto log = std::make_shared<Logged>();
        PtyUnitOptions o;
        o.log = [log](const std::string& hex) {
            {
                std::lock_guard lock(log->m);
                log->frames.push_back(hex.substr(0, 2));
            }
            log->cv.notify_all();
        };
        units.push_back(std::make_unique<PtyUnit>(o));
        units.back()->withUnit(c.fault);
        logs.push_back(log);
        candidates.push_back({units.back()->path(), std::nullopt, {}, false});
    }
    PosixSerial holder;  // another program holds the last
    holder.open(units.back()->path());
    candidates.push_back({"/dev/bh35q-no-such-port", std::nullopt, {}, false});
    candidates.push_back({"/dev/null", std::nullopt, {}, false});

    const std::vector<ProbeResult> results = RunProbe(candidates);
    ASSERT_EQ(results.size(), cases.size() + 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(ProbeOutcomeWord(results[i].outcome), std::string(ProbeOutcomeWord(cases[i].outcome)));
        std::vector<std::string> expected;
        for (std::uint8_t command : cases[i].log) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", command);
            expected.push_back(hex);
        }
        // The port was closed before its result came; the unit may still be reading the
        // last frame.
        std::unique_lock lock(logs[i]->m);
        logs[i]->cv.wait_for(lock, std::chrono::seconds(10),
                             [&] { return logs[i]->frames.size() >= expected.size(); });
        EXPECT_EQ(logs[i]->frames, expected);
        EXPECT_TRUE(units[i]->withUnit([](VirtualUnit& u) { return u.writes().empty(); }));
    }
    EXPECT_EQ(results[0].firmware, 1101120521);
    EXPECT_EQ(results[0].temperature, 25);
    EXPECT_EQ(results[cases.size()].outcome, ProbeOutcome::Missing);
    EXPECT_EQ(results[cases.size() + 1].outcome, ProbeOutcome::NotSerial);
}

TEST(CancelSignal, WakesAPosixReadAtOnce)
{
    PtyUnit unit;
    unit.withUnit([](VirtualUnit& u) { u.faults.silent = true; });
    auto signal = std::make_shared<CancelSignal>();
    PosixSerial port;
    port.setCancelSignal(signal);
    port.open(unit.path());
    std::thread raiser([signal] { signal->raise(); });
    std::uint8_t buffer[7];
    // An hour's limit: only the raise ends this read (a failure hangs until ctest's timeout).
    EXPECT_EQ(port.read(buffer, sizeof buffer, std::chrono::hours(1)), 0u);
    raiser.join();
    // Raised stays raised: the next read returns at once too.
    EXPECT_EQ(port.read(buffer, sizeof buffer, std::chrono::hours(1)), 0u);
}
#endif

}  // namespace
