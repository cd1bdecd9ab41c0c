#pragma once
// What `bh35q-cli scan` prints of a probe: one line or one JSON object a port.

#include "core/probe/port_probe.h"

#include <nlohmann/json.hpp>

#include <string>

// "ttyUSB0  RD14  firmware 1.101/120521  channel 2 current  25 °C", "ttyS0  silent".
std::string ScanLine(const ProbeResult& result);

// {"port", "device", "result", then for a unit found "type", "firmware", "channel2",
// "temperature", "ms", for the others "reason"; "usb" and "location" (null when unknown)}.
nlohmann::ordered_json ScanJson(const ProbeResult& result);
