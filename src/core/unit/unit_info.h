#pragma once
// What the handshake makes of the unit's identity replies.

#include <cstdint>
#include <string>

constexpr int MathUnitType = 15;
// Firmware above this number knows the reaction to a faulty 4-20 mA input.
constexpr std::int32_t SignalLimitFirmware = 1100000000;

// 1101120521 -> "1.101/120521": "." becomes the 2nd character, "/" the 6th,
// each appended at the end when the text is too short.
std::string VersionText(std::int32_t version);

// Raw ADC word -> whole degrees Celsius, halves rounded to even.
int TemperatureCelsius(std::uint32_t raw);
// "25 °C" (UTF-8).
std::string TemperatureText(std::uint32_t raw);

// Status panel 0 after a connection.
std::string UnitDescription(std::int32_t ai2Range, const std::string& versionText);
