#include "tools/cli/bench_output.h"

#include "core/files/shown_text.h"

#include <cmath>
#include <cstdio>

std::string PrefixLines(const std::string& port, const std::string& text)
{
    std::string out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        out += port + ": " + text.substr(begin, end - begin) + "\n";
        begin = end + 1;
    }
    return out;
}

void PrintUnitText(const BenchUnit& unit, std::ostream& out, std::ostream& err)
{
    // The job's output is its own lines, each value escaped as it printed it; the error is a
    // message that may quote outside text, as it is.
    const std::string port = ShownText(unit.port);
    out << PrefixLines(port, unit.outcome.output) << std::flush;
    if (!unit.outcome.error.empty())
        err << PrefixLines(port, ShownText(unit.outcome.error)) << std::flush;
}

std::string SummaryLine(const std::vector<BenchUnit>& units)
{
    std::vector<std::string> done, differ, failed, stopped;
    for (const BenchUnit& u : units) {
        if (u.stopped)
            stopped.push_back(u.port);
        else if (u.outcome.failed)
            failed.push_back(u.port);
        else if (u.outcome.status != 0)
            differ.push_back(u.port);
        else
            done.push_back(u.port);
    }
    std::string line = std::to_string(units.size()) + (units.size() == 1 ? " unit: " : " units: ") + std::to_string(done.size()) + " done";
    auto add = [&line](const std::vector<std::string>& ports, const char* what, bool name) {
        if (ports.empty())
            return;
        line += ", " + std::to_string(ports.size()) + " " + what;
        if (!name)
            return;
        std::string list;
        for (const std::string& p : ports)
            list += (list.empty() ? "" : ", ") + p;
        line += " (" + list + ")";
    };
    add(differ, "differ", true);
    add(failed, "failed", true);
    add(stopped, "stopped", true);
    return line;
}

json BenchJson(const std::vector<BenchUnit>& units)
{
    json list = json::array();
    for (const BenchUnit& u : units) {
        json result = nullptr;
        if (u.outcome.error.empty() || u.outcome.status == 1) {
            result = json::parse(u.outcome.output, nullptr, false);
            if (result.is_discarded())
                result = nullptr;
        }
        list.push_back({{"port", u.port},
                        {"status", u.outcome.status},
                        {"error", u.outcome.error.empty() ? json(nullptr) : json(u.outcome.error)},
                        {"result", result}});
    }
    return list;
}

namespace {
std::string seconds(const UnitEvent& e)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", e.took.count());
    return text;
}
}  // namespace

std::string LoopLineText(const UnitEvent& e)
{
    std::string line = "#" + std::to_string(e.number) + " " + e.port + " ";
    if (e.outcome.failed)
        return line + "FAILED: " + e.outcome.error;
    const std::size_t n = e.outcome.written;
    line += n == 0 ? "done, already as the file, " + seconds(e)
                   : "done, " + std::to_string(n) + (n == 1 ? " setting" : " settings") + " written, " + seconds(e);
    // What of the file this unit's firmware lacks, as apply says it.
    for (const std::string& key : e.outcome.leftAlone)
        line += "; " + key + ": not on this unit's firmware, left alone";
    return line;
}

json LoopLineJson(const UnitEvent& e)
{
    json written = json::parse(e.outcome.output, nullptr, false);
    if (written.is_discarded())
        written = json::array();
    json line;
    line["n"] = e.number;
    line["port"] = e.port;
    line["status"] = e.outcome.status;
    line["error"] = e.outcome.error.empty() ? json(nullptr) : json(e.outcome.error);
    line["written"] = written;
    line["left_alone"] = e.outcome.leftAlone;
    line["seconds"] = std::round(e.took.count() * 1000) / 1000;
    return line;
}

std::string LoopSummaryText(const ProductionLoop::Summary& s)
{
    return "programmed " + std::to_string(s.programmed) + ", failed " + std::to_string(s.failed);
}

json LoopSummaryJson(const ProductionLoop::Summary& s)
{
    return json{{"programmed", s.programmed}, {"failed", s.failed}};
}
