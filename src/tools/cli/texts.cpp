#include "tools/cli/texts.h"

#include "core/serial/port_name.h"
#include "tools/cli/options.h"

json ValueJson(const TParam& p, std::int32_t value)
{
    if (const TChoice* c = p.choiceFor(value))
        return c->name;
    return value;
}

std::string JoinList(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

namespace {

// The accepted values of a word, for messages.
std::string acceptedValues(const TParam& p)
{
    if (p.isValue())
        return "a whole number from " + std::to_string(ValueFieldMin) + " to " + std::to_string(ValueFieldMax);
    std::vector<std::string> names;
    for (const TChoice& c : p.choices)
        names.push_back(c.name);
    return JoinList(names);
}

}  // namespace

std::string RefusalText(const Refusal& r, const PartialConfig& wanted)
{
    const ConfigSetting* outputGiven = nullptr;
    for (const ConfigSetting& s : wanted)
        if (s.param->field == &TDeviceConfig::AORange)
            outputGiven = &s;
    const TParam& p = *r.setting.param;
    const std::string what = std::string(p.key) + "=" + ValueText(p, r.setting.value);
    switch (r.kind) {
    case RefusalKind::OutOfBounds:
    case RefusalKind::NotInSet:
        return what + " is refused: use " + acceptedValues(p);
    case RefusalKind::ReactionNeeds4To20:
        // The output moving away from 4-20 mA under the stored reaction: the way out is
        // another reaction, never the output back at 4-20 mA.
        if (p.field == &TDeviceConfig::AORange)
            return what + " is refused: the unit holds reaction=3.5mA, which needs ao.range=4-20mA; "
                          "give another reaction with it (reaction=none, zero or max)";
        if (outputGiven)
            return what + " is refused: the 3.5mA reaction needs ao.range=4-20mA, and cannot go with " +
                   outputGiven->param->key + "=" + ValueText(*outputGiven->param, outputGiven->value);
        return what + " is refused: the 3.5mA reaction needs ao.range=4-20mA; "
                      "set ao.range=4-20mA together with reaction=3.5mA";
    case RefusalKind::Channel2Kind:
        // The value is a range; the unit's kind is the other one.
        return what + " is refused: this unit's channel 2 takes only " +
               (r.setting.value == sr0_10V ? "0-20mA or 4-20mA" : "0-10V");
    }
    return what + " is refused";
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
        throw Stop{ExitUsage, key + "=" + value + " is refused: use " + acceptedValues(*p)};
    }
    std::size_t used = 0;
    long long number = 0;
    try {
        number = std::stoll(value, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || number < ValueFieldMin || number > ValueFieldMax)
        throw Stop{ExitUsage, key + "=" + value + " is refused: use " + acceptedValues(*p)};
    return {p, static_cast<std::int32_t>(number)};
}

std::string PortRefusalText(const OpenResult& r, const std::string& typed)
{
    switch (r.refusal) {
    case ComErrorKind::Missing:
        return "cannot open " + typed + ": the port does not exist";
    case ComErrorKind::Busy:
        return "cannot open " + typed + ": the port is busy, another program holds it";
    case ComErrorKind::Denied: {
        const std::string command = DialoutCommand();
        return "cannot open " + typed + ": permission denied" +
               (command.empty() ? std::string()
                                : "; add yourself to the group dialout with '" + command +
                                      "', then log out and log in again");
    }
    case ComErrorKind::NotSerial:
        return "cannot open " + typed + ": not a serial port";
    default:
        return "cannot open " + typed + ": " + r.message;
    }
}
