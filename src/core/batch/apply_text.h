#pragma once
// The words of an apply, in English, in one place: what bh35q-cli prints and what the
// history's `error` column holds, whichever tool wrote the record (the command line, its
// loop, the window's series). The window words what it shows itself, in its languages.
#include "core/batch/apply_job.h"
#include "core/unit/config_rules.h"
#include "core/unit/unit_session.h"

#include <string>
#include <vector>

// "a, b, c", or "none".
std::string JoinList(const std::vector<std::string>& items);
// The values a word accepts: "a whole number from -29999 to 29999", "none, moving-average, ...".
std::string AcceptedValues(const TParam& p);
// Why `wanted` is refused, with the way out that keeps what was asked for (`wanted` names
// the other settings given with it).
std::string RefusalText(const Refusal& r, const PartialConfig& wanted);
// Why the port `typed` did not open.
std::string PortRefusalText(const OpenResult& r, const std::string& typed);
// Where a unit's apply stopped: the step, the setting, what was written before it, and
// what may have been written. `wanted`: the settings the apply was given.
std::string ApplyFailureText(const ApplyReport& report, const PartialConfig& wanted = {});
