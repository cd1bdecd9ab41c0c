#include "tools/cli/bench_run.h"

#include "core/files/shown_text.h"
#include "core/history/history_store.h"
#include "core/probe/port_probe.h"
#include "core/serial/port_list.h"
#include "core/sim/virtual_port.h"
#include "tools/cli/bench_output.h"
#include "tools/cli/stop_signals.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>

namespace {

// The one-unit job as the engine's job: a run on the session it is given, its output
// kept, its Stop turned into the unit's status and error line.
BenchJob benchJob(const Options& o, const UnitJob& job, std::vector<char>& stopped, bool keepChanges)
{
    return [&o, &job, &stopped, keepChanges](UnitSession& session, const UnitStart& start) {
        // Each unit its own record in the history.
        UnitRun run(session, start.port, o);
        // With --fail-fast, a unit does not start a write after another unit failed.
        run.gate = start.gate;
        UnitOutcome u;
        std::ostringstream out;
        try {
            run.connect(start.asked);
            u.status = job(run, out);
        } catch (const Stop& stop) {
            u.status = stop.status;
            u.error = stop.message;
        } catch (const std::exception& e) {
            u.status = ExitUnit;
            u.error = e.what();
        }
        if (run.held())
            stopped[start.slot] = 1;
        u.failed = u.status >= ExitUsage;
        u.written = run.changes().size();
        for (const ConfigSetting& s : run.leftAlone())
            u.leftAlone.push_back(s.param->key);
        u.output = keepChanges ? ChangesJson(run.changes()).dump() : out.str();
        return u;
    };
}

std::unique_ptr<UnitSession> benchSession(const Options& o, const std::string& port)
{
    return MakeSession(o, port, true);
}

}  // namespace

std::vector<std::string> PortsWithUnits(const Options& o)
{
    std::vector<ProbeCandidate> candidates = CandidatesFromList(ListSerialPorts());
    ProbeOptions options;
    if (o.demo) {
        candidates.push_back({UnitSession::DemoPortName, std::nullopt, {}, false});
        options.session.namedLine = DemoLine(std::make_shared<VirtualLine>());
    }
    std::vector<std::string> found;
    for (const ProbeResult& r : RunProbe(std::move(candidates), options))
        if (r.found())
            found.push_back(r.candidate.port);
    if (found.empty())
        throw Stop{ExitUnit, "no RD14 found on any port (see 'bh35q-cli scan'); nothing was written"};
    return found;
}

int RunBench(const Options& o, const UnitJob& job, std::ostream& out, std::ostream& err)
{
    std::vector<char> stopped(o.ports.size(), 0);
    std::mutex printMutex;
    BenchOptions bo;
    bo.failFast = o.failFast;
    bo.makeSession = [&o](const std::string& port) { return benchSession(o, port); };
    if (!o.json) {
        // Each unit's lines together, as soon as it is done.
        bo.onUnit = [&](const UnitEvent& e) {
            std::lock_guard lock(printMutex);
            PrintUnitText(BenchUnit{e.port, e.outcome, stopped[e.slot] != 0}, out, err);
        };
    }
    const std::vector<UnitOutcome> outcomes = RunOnEach(o.ports, benchJob(o, job, stopped, false), bo);
    std::vector<BenchUnit> units;
    int status = ExitDone;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        units.push_back(BenchUnit{o.ports[i], outcomes[i], stopped[i] != 0});
        status = std::max(status, outcomes[i].status);
    }
    if (o.json)
        out << ShownJson(BenchJson(units), 2) << "\n";
    else
        out << ShownText(SummaryLine(units)) << "\n";
    out.flush();
    return status;
}

int RunLoop(const Options& o, const UnitJob& job, std::ostream& out, std::ostream& err)
{
    // A production run must leave its record: without a history that opens, the loop does
    // not start unless --no-history says so.
    if (!o.noHistory) {
        const std::filesystem::path file = HistoryLocation(o.history.value_or(""));
        if (file.empty())
            throw Stop{ExitHistory, "no place for the history: HOME is not set; give --history FILE, set "
                                    "BH35Q_HISTORY, or --no-history; the loop did not start"};
        const HistoryStore::Opened opened = HistoryStore::open(file);
        if (!opened.store)
            throw Stop{ExitHistory, HistoryMessage(opened.error, file) +
                                        "; the loop did not start (--no-history runs it without a record)"};
    }
    std::vector<char> stopped(o.ports.size(), 0);
    std::mutex printMutex;
    BenchOptions bo;
    bo.failFast = o.failFast;
    bo.count = o.count;
    bo.makeSession = [&o](const std::string& port) { return benchSession(o, port); };
    // Each unit's line at once, so that a bench's own software can follow.
    bo.onUnit = [&](const UnitEvent& e) {
        std::lock_guard lock(printMutex);
        if (o.json)
            out << ShownJson(LoopLineJson(e)) << "\n";
        else
            out << ShownText(LoopLineText(e)) << "\n";
        out.flush();
    };
    ProductionLoop loop(o.ports, benchJob(o, job, stopped, true), bo);
    // Before the slots' threads start: they inherit the blocked signals.
    StopSignals signals([&loop] { loop.requestStop(); });
    const auto refused = loop.open();
    if (!refused.empty()) {
        for (const auto& [slot, why] : refused)
            err << PrefixLines(ShownText(o.ports[slot]), ShownText(PortRefusalText(why, o.ports[slot])));
        err << "the loop did not start: nothing was written\n";
        return ExitPort;
    }
    const ProductionLoop::Summary summary = loop.run();
    if (o.json)
        out << ShownJson(LoopSummaryJson(summary)) << "\n";
    else
        out << LoopSummaryText(summary) << "\n";
    out.flush();
    return summary.failed ? summary.worst : ExitDone;
}
