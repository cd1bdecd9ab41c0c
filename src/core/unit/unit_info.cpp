#include "core/unit/unit_info.h"

#include "core/unit/config_words.h"

#include <cstdint>

UnitCapabilities UnitCapabilities::OfFirmware(std::int32_t version)
{
    UnitCapabilities c;
    c.reaction = version > SignalLimitFirmware;
    return c;
}

bool UnitCapabilities::has(const TParam& param) const
{
    return reaction || param.field != &TDeviceConfig::SignalLimit;
}

std::string VersionText(std::int32_t version)
{
    std::string s = std::to_string(version);
    auto insertAt = [&s](std::size_t pos, char mark) {
        if (s.size() >= pos)
            s.insert(pos, 1, mark);
        else
            s.push_back(mark);
    };
    insertAt(1, '.');
    insertAt(5, '/');
    return s;
}

int TemperatureCelsius(std::uint32_t raw)
{
    // t = d * 1.39e-7 / 8.1e-4 - 273 = (d * 139 - 273 * 810000) / 810000, in integers: in
    // doubles an exact half such as d = 2835000 (213.5) comes out just below it.
    constexpr std::int64_t Divisor = 810000;
    const std::int64_t d = static_cast<std::int32_t>(raw - 0x800000u);
    const std::int64_t scaled = d * 139 - 273 * Divisor;
    std::int64_t whole = scaled / Divisor;
    std::int64_t rest = scaled % Divisor;
    if (rest < 0) {  // towards minus infinity, so rest is 0..Divisor-1
        rest += Divisor;
        --whole;
    }
    if (2 * rest > Divisor || (2 * rest == Divisor && whole % 2 != 0))
        ++whole;  // the nearer degree; a half to the even one
    return static_cast<int>(whole);
}

std::string TemperatureText(std::uint32_t raw)
{
    return std::to_string(TemperatureCelsius(raw)) + " \xC2\xB0" "C";
}

std::string UnitDescription(std::int32_t ai2Range, const std::string& versionText)
{
    return std::string("Matematick\xC3\xBD \xC4\x8Dlen RD14") +
           (ai2Range == sr0_10V ? "-U , firmware: " : "-I , firmware: ") + versionText;
}
