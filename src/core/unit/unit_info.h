#pragma once
// What the handshake makes of the unit's identity replies.

#include "core/unit/config_words.h"

#include <cstdint>
#include <string>

constexpr int MathUnitType = 15;
// Firmware above this number knows the reaction to a faulty 4-20 mA input.
constexpr std::int32_t SignalLimitFirmware = 1100000000;

// The words a unit's firmware has beyond those of every RD14, from the version the
// handshake reads. A unit lacking a word has no such setting: nothing shows, saves or
// writes it. The default, before any handshake, is a unit that has them all.
struct UnitCapabilities {
    bool reaction = true;  // word 44, the reaction to a faulty 4-20 mA input

    static UnitCapabilities OfFirmware(std::int32_t version);
    bool has(const TParam& param) const;
    bool operator==(const UnitCapabilities&) const = default;
};

// 1101120521 -> "1.101/120521": "." becomes the 2nd character, "/" the 6th,
// each appended at the end when the text is too short.
std::string VersionText(std::int32_t version);

// Raw ADC word -> whole degrees Celsius, halves rounded to even.
int TemperatureCelsius(std::uint32_t raw);
// "25 °C" (UTF-8).
std::string TemperatureText(std::uint32_t raw);

// Status panel 0 after a connection.
std::string UnitDescription(std::int32_t ai2Range, const std::string& versionText);
