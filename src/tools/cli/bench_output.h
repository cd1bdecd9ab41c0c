#pragma once
// What bh35q-cli prints for a bench of units: each unit's lines prefixed with its port and
// printed together when the unit is done, the summary line, the JSON array; the production
// loop's line per unit and its summary, as text or as JSON Lines.
// The text lines quote ports and errors as they are: PrintUnitText escapes them as it prints
// (core/files/shown_text.h), the other lines are escaped where they are written.
#include "core/batch/unit_bench.h"
#include "tools/cli/texts.h"

#include <ostream>
#include <string>
#include <vector>

// "PORT: " before each line of `text`.
std::string PrefixLines(const std::string& port, const std::string& text);

// What the CLI keeps of each unit of a run on several ports.
struct BenchUnit {
    std::string port;
    UnitOutcome outcome;
    bool stopped = false;  // held by --fail-fast after another unit failed
};

// The unit's lines, at once: standard output gets its output, standard error its error.
void PrintUnitText(const BenchUnit& unit, std::ostream& out, std::ostream& err);
// "3 units: 2 done, 1 failed (ttyUSB2)".
std::string SummaryLine(const std::vector<BenchUnit>& units);
// [{"port", "status", "error", "result"}, ...] in the order of the ports; the result is the
// one-unit command's JSON output, or null.
json BenchJson(const std::vector<BenchUnit>& units);

// The loop's line for one unit: "#17 ttyUSB1 done, 4 settings written, 1.21 s".
std::string LoopLineText(const UnitEvent& event);
// The same as one JSON object: n, port, status, error, written, seconds. `written` is the
// list of apply --json (held in the outcome's output).
json LoopLineJson(const UnitEvent& event);
std::string LoopSummaryText(const ProductionLoop::Summary& s);
json LoopSummaryJson(const ProductionLoop::Summary& s);
