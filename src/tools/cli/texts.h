#pragma once
// The words bh35q-cli prints for values, refusals and ports: the core gives kinds, these
// lines give them text.
#include "core/unit/unit_session.h"
#include "core/unit/config_rules.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using json = nlohmann::ordered_json;

// A value by its name, or as its number when it has none.
std::string ValueText(const TParam& p, std::int32_t value);
json ValueJson(const TParam& p, std::int32_t value);
// "a, b, c", or "none".
std::string JoinList(const std::vector<std::string>& items);
std::string RefusalText(const Refusal& r);
// Why the port `typed` did not open.
std::string PortRefusalText(const OpenResult& r, const std::string& typed);
// NAME=VALUE as a setting; refused on its face (Stop, ExitUsage), before any port is opened.
ConfigSetting ParseAssignment(const std::string& text);
