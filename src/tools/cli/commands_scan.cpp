// scan: every port probed at once for an RD14; nothing is ever written.
#include "core/files/shown_text.h"
#include "core/probe/port_probe.h"
#include "core/probe/scan_report.h"
#include "core/serial/port_list.h"
#include "core/sim/virtual_port.h"
#include "tools/cli/commands.h"
#include "tools/cli/texts.h"

#include <algorithm>

int RunScan(const Options& o, std::ostream& out)
{
    if (!o.ports.empty() || o.all)
        throw Stop{ExitUsage, "scan takes the ports as its arguments: bh35q-cli scan [PORT...]"};
    // The ports named, or every port that `ports` lists (its console listed, not probed).
    const std::vector<SerialPortInfo> listed = ListSerialPorts();
    std::vector<ProbeCandidate> candidates;
    const std::vector<std::string> named = o.arguments();
    if (named.empty()) {
        candidates = CandidatesFromList(listed);
        if (o.demo)
            candidates.push_back({UnitSession::DemoPortName, std::nullopt, {}, false});
    } else {
        for (const std::string& port : named)
            candidates.push_back(NamedCandidate(port, listed));
    }

    ProbeOptions options;
    options.firstFound = o.first;
    if (o.demo) {
        auto line = std::make_shared<VirtualLine>();
        line->paced = true;
        options.session.namedLine = DemoLine(line);
    }
    std::vector<ProbeResult> results = RunProbe(std::move(candidates), options);
    const bool found = std::any_of(results.begin(), results.end(), [](const ProbeResult& r) { return r.found(); });
    // --first: the unit found alone; the ports cut short by it are no answer to report.
    if (o.first && found)
        results.erase(std::remove_if(results.begin(), results.end(), [](const ProbeResult& r) { return !r.found(); }),
                      results.end());
    if (o.first && results.size() > 1)
        results.resize(1);
    if (o.json) {
        json list = json::array();
        for (const ProbeResult& r : results)
            list.push_back(ScanJson(r));
        out << ShownJson(list, 2) << "\n";
    } else {
        for (const ProbeResult& r : results)
            out << ShownText(ScanLine(r)) << "\n";
    }
    return found ? ExitDone : ExitUnit;
}
