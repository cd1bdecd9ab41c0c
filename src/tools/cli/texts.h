#pragma once
// The words bh35q-cli prints beside the core's (core/batch/apply_text.h: values, refusals,
// ports and an apply's failures).
#include "core/batch/apply_text.h"
#include "core/unit/unit_session.h"
#include "core/unit/config_rules.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using json = nlohmann::ordered_json;

json ValueJson(const TParam& p, std::int32_t value);
// "reaction: not on this unit's firmware, left alone": a file's setting that is not written.
std::string LeftAloneText(const TParam& p);
// The keys of such settings, for --json: ["reaction"].
json LeftAloneJson(const PartialConfig& leftAlone);
// NAME=VALUE as a setting; refused on its face (Stop, ExitUsage), before any port is opened.
ConfigSetting ParseAssignment(const std::string& text);
