#pragma once
// The words bh35q-cli prints for values, refusals and ports: the core gives kinds, these
// lines give them text.
#include "core/unit/unit_session.h"
#include "core/unit/config_rules.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using json = nlohmann::ordered_json;

json ValueJson(const TParam& p, std::int32_t value);
// "a, b, c", or "none".
std::string JoinList(const std::vector<std::string>& items);
// Why `wanted` is refused, with the way out that keeps what the user asked for.
std::string RefusalText(const Refusal& r, const PartialConfig& wanted);
// "reaction: not on this unit's firmware, left alone": a file's setting that is not written.
std::string LeftAloneText(const TParam& p);
// The keys of such settings, for --json: ["reaction"].
json LeftAloneJson(const PartialConfig& leftAlone);
// Why the port `typed` did not open.
std::string PortRefusalText(const OpenResult& r, const std::string& typed);
// NAME=VALUE as a setting; refused on its face (Stop, ExitUsage), before any port is opened.
ConfigSetting ParseAssignment(const std::string& text);
