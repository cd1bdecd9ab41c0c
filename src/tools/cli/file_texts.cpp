#include "tools/cli/file_texts.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace {

// A key or name as JSON writes it, quotes included.
std::string jsonQuoted(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "a, b or c"
std::string listed(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// What the values of an enumerated setting are called: "is not a range".
const char* kindOfChoice(std::string_view key)
{
    if (key.ends_with(".range"))
        return "a range";
    if (key == "operation")
        return "an operation";
    if (key == "filter")
        return "a filter";
    return "a reaction";
}

std::string valueRange()
{
    return "use an integer from " + std::to_string(ValueFieldMin) + " to " + std::to_string(ValueFieldMax);
}

}  // namespace

std::string FileMessageText(const FileMessage& m)
{
    using P = FileProblem;
    // The path as typed: JSON quoting would double every backslash of a Windows path.
    const std::string cannotRead = "cannot read \"" + m.path + "\": ";
    const std::string setting = jsonQuoted(m.key) + ": " + m.value;
    const std::string inUnit = jsonQuoted(m.key) + " in \"unit\": " + m.value;
    const std::string useFormat = "use \"format\": \"bh35q-configuration\"";
    const std::string useVersion = "use " + std::to_string(m.number);
    switch (m.problem) {
    case P::None: return {};
    case P::NoSuchFile: return cannotRead + "no such file";
    case P::IsFolder: return cannotRead + "it is a folder";
    case P::NotPlainFile: return cannotRead + "not a plain file";
    case P::CannotOpen: return cannotRead + "the file cannot be opened";
    case P::ReadFailed: return cannotRead + "reading failed";
    case P::TooLarge:
        return "the file is larger than " + std::to_string(m.number) + " KiB; a configuration file is far smaller";
    case P::NotJson: return "not a configuration file: the text is not JSON: " + m.detail;
    case P::NestedTooDeep:
        return (m.object.empty() ? std::string() : jsonQuoted(m.object) + ": ") + "nested over " +
               std::to_string(m.number) + " levels deep; a configuration file nests 2";
    case P::KeyTwice:
        return jsonQuoted(m.key) + " is given twice" + (m.object.empty() ? std::string() : " in " + jsonQuoted(m.object)) +
               "; give each key once";
    case P::NotAnObject: return "not a configuration file: the text is not a JSON object; " + useFormat;
    case P::FormatMissing: return "not a configuration file: \"format\" is missing; " + useFormat;
    case P::UnknownFormat: return "\"format\": " + m.value + " is not a known format; " + useFormat;
    case P::VersionMissing: return "\"version\" is missing; " + useVersion;
    case P::UnknownVersion: return "\"version\": " + m.value + " is not a known version; " + useVersion;
    case P::UnknownKey:
        return "unknown key " + jsonQuoted(m.key) + (m.object.empty() ? std::string() : " in " + jsonQuoted(m.object)) +
               "; use " + listed(m.accepted);
    case P::ConfigurationMissing:
        return "\"configuration\" is missing; use settings such as \"configuration\": {\"ai1.range\": \"4-20mA\"}";
    case P::NotAnObjectValue:
        return setting + " is not an object; " +
               (m.key == "unit" ? "use {\"type\": 15, \"firmware\": \"...\", ...}"
                                : "use settings such as {\"ai1.range\": \"4-20mA\"}");
    case P::NotUnitType: return inUnit + " is not a unit type; use an integer such as 15";
    case P::NotText: return inUnit + " is not text; use a string";
    case P::NotDate: return setting + " is not a date; use text such as \"2026-12-17T01:02:03Z\"";
    case P::NotChoice: return setting + " is not " + kindOfChoice(m.key) + "; use " + listed(m.accepted);
    case P::NotWholeNumber: return setting + " is not a whole number; " + valueRange();
    case P::NotNumber: return setting + " is not a number; " + valueRange();
    case P::OutOfRange: return setting + " is out of range; " + valueRange();
    case P::ChoiceNotAccepted:
        return setting + " is not " + kindOfChoice(m.key) + " a unit accepts; use " + listed(m.accepted);
    case P::ValueNotAccepted: return setting + " is outside what a unit accepts; " + valueRange();
    }
    return {};
}
