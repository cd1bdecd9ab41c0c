#include "tools/cli/texts.h"

#include "tools/cli/options.h"

json ValueJson(const TParam& p, std::int32_t value)
{
    if (const TChoice* c = p.choiceFor(value))
        return c->name;
    return value;
}

std::string LeftAloneText(const TParam& p)
{
    return std::string(p.key) + ": not on this unit's firmware, left alone";
}

json LeftAloneJson(const PartialConfig& leftAlone)
{
    json keys = json::array();
    for (const ConfigSetting& s : leftAlone)
        keys.push_back(s.param->key);
    return keys;
}

ConfigSetting ParseAssignment(const std::string& text)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        throw Stop{ExitUsage, "'" + text + "' is not NAME=VALUE"};
    const std::string key = text.substr(0, eq), value = text.substr(eq + 1);
    const TParam* p = ParamForKey(key);
    if (!p)
        throw Stop{ExitUsage, "unknown setting '" + key + "'; settings are ai1.range ai1.begin ai1.end "
                                                          "ai2.range ai2.begin ai2.end operation ao.range "
                                                          "ao.begin ao.end filter reaction"};
    if (!p->isValue()) {
        if (const TChoice* c = p->choiceNamed(value))
            return {p, c->value};
        throw Stop{ExitUsage, key + "=" + value + " is refused: use " + AcceptedValues(*p)};
    }
    std::size_t used = 0;
    long long number = 0;
    try {
        number = std::stoll(value, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || number < ValueFieldMin || number > ValueFieldMax)
        throw Stop{ExitUsage, key + "=" + value + " is refused: use " + AcceptedValues(*p)};
    return {p, static_cast<std::int32_t>(number)};
}
