#pragma once
// bh35q-cli on a bench of units: the command against several ports at once, and the
// production loop (apply FILE --loop). Both drive the core's engine (core/batch); the run
// against one unit stays in main.cpp, unchanged.
#include "tools/cli/commands.h"

#include <ostream>

// The command's job on each port, in parallel: each unit's lines when it is done, then the
// summary line (text), or one JSON array. The exit status is the largest of the units'.
int RunBench(const Options& o, const UnitJob& job, std::ostream& out, std::ostream& err);

// The ports where the probe finds an RD14 (--all), in the order listed; exit 4 (nothing
// written) when there is none.
std::vector<std::string> PortsWithUnits(const Options& o);

// apply FILE --loop on the ports named: a line per unit as it is done, then the summary.
// Exit 3 (nothing sent) when a slot's port does not open; 0 when no unit failed, otherwise
// the largest status.
int RunLoop(const Options& o, const UnitJob& job, std::ostream& out, std::ostream& err);
