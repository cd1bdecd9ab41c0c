#include "core/unit/unit_info.h"

#include "core/unit/config_words.h"

#include <cfenv>
#include <cmath>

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
    const auto d = static_cast<std::int32_t>(raw - 0x800000u);
    const double t = (double(d) * 1.39e-7) / 8.1e-4 - 273;
    // nearbyint in the default rounding mode rounds halves to even.
    return static_cast<int>(std::nearbyint(t));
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
