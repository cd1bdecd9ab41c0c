#pragma once
// The one way this program writes a moment into its files (the history's records, a
// configuration file's "saved"): UTC ISO 8601 to the millisecond, "2026-12-17T01:02:03.456Z".
// Files written before hold "2026-12-17T01:02:03Z" as well; both read as ISO 8601.

#include <chrono>
#include <string>

std::string UtcTimestamp(std::chrono::system_clock::time_point when);
