#include "core/files/config_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string_view>

namespace {

// Keys keep the order of the file, so the first fault found is the first in the text.
using Json = nlohmann::ordered_json;

constexpr const char* FormatName = "bh35q-configuration";
constexpr int FormatVersion = 1;
// What a begin/end word holds: a signed 16-bit number.
constexpr std::int64_t WordMin = -32768, WordMax = 32767;
// What an enumerated word holds as read: an unsigned 16-bit number.
constexpr std::int64_t ChoiceWordMax = 65535;
// A value shown in a message is cut to this many bytes.
constexpr std::size_t ShownValueMax = 40;

// How deep objects and arrays may nest. A file nests 2 levels; the limit keeps the
// recursive printing of a wrong value (into its message) off the end of a small stack.
constexpr std::size_t MaxNesting = 32;

// Thrown out of the parser's callback at the first key given twice in one object.
struct DuplicateKey {
    std::string key, object;
};
// Thrown out of the parser's callback where the nesting goes past MaxNesting.
struct TooDeep {
    std::string object;
};

struct Fault {
    ConfigFileFault kind;
    FileMessage message;
};

// A message with its data filled in by the caller.
FileMessage about(FileProblem problem, std::string key = {}, std::string value = {})
{
    FileMessage m;
    m.problem = problem;
    m.key = std::move(key);
    m.value = std::move(value);
    return m;
}

std::string dumped(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A value from the file as it stood there, cut short when long.
std::string shown(const Json& value)
{
    std::string text = dumped(value);
    if (text.size() <= ShownValueMax)
        return text;
    std::size_t cut = ShownValueMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return text.substr(0, cut) + "...";
}

std::vector<std::string> choiceNames(const TParam& p)
{
    std::vector<std::string> names;
    for (const TChoice& c : p.choices)
        names.emplace_back(c.name);
    return names;
}

std::vector<std::string> paramKeys()
{
    std::vector<std::string> keys;
    for (const TParam& p : ParamMap())
        keys.emplace_back(p.key);
    return keys;
}

// An integer of any size; a number beyond 64 bits is taken as the largest, which no range admits.
std::optional<std::int64_t> integerOf(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<Fault> readSetting(const TParam& p, const Json& value, std::int32_t& out)
{
    auto bad = [&](FileProblem problem) { return Fault{ConfigFileFault::BadValue, about(problem, p.key, shown(value))}; };
    if (!p.isValue()) {
        Fault refusal = bad(FileProblem::NotChoice);
        refusal.message.accepted = choiceNames(p);
        if (value.is_string()) {
            const TChoice* c = p.choiceNamed(value.get_ref<const std::string&>());
            if (!c)
                return refusal;
            out = c->value;
            return std::nullopt;
        }
        // A number stands for a value a unit reported outside the set.
        const auto n = integerOf(value);
        if (!n || *n < 0 || *n > ChoiceWordMax)
            return refusal;
        out = std::int32_t(*n);
        return std::nullopt;
    }
    if (value.is_number_float())
        return bad(FileProblem::NotWholeNumber);
    const auto n = integerOf(value);
    if (!n)
        return bad(FileProblem::NotNumber);
    // A file keeps what a unit reported, so the whole of a signed word reads.
    if (*n < WordMin || *n > WordMax)
        return bad(FileProblem::OutOfRange);
    out = std::int32_t(*n);
    return std::nullopt;
}

std::optional<Fault> readConfiguration(const Json& object, PartialConfig& settings)
{
    if (!object.is_object())
        return Fault{ConfigFileFault::BadValue, about(FileProblem::NotAnObjectValue, "configuration", shown(object))};
    const auto map = ParamMap();
    std::vector<std::optional<std::int32_t>> values(map.size());
    for (const auto& [key, value] : object.items()) {
        const TParam* p = ParamForKey(key);
        if (!p) {
            FileMessage m = about(FileProblem::UnknownKey, key);
            m.object = "configuration";
            m.accepted = paramKeys();
            return Fault{ConfigFileFault::UnknownKey, std::move(m)};
        }
        std::int32_t v = 0;
        if (auto fault = readSetting(*p, value, v))
            return fault;
        values[std::size_t(p - map.data())] = v;
    }
    for (std::size_t i = 0; i < map.size(); ++i)
        if (values[i])
            settings.push_back({&map[i], *values[i]});
    return std::nullopt;
}

std::optional<Fault> readUnit(const Json& object, SavedUnitInfo& unit)
{
    if (!object.is_object())
        return Fault{ConfigFileFault::BadValue, about(FileProblem::NotAnObjectValue, "unit", shown(object))};
    for (const auto& [key, value] : object.items()) {
        auto bad = [&key = key, &value = value](FileProblem problem) {
            FileMessage m = about(problem, key, shown(value));
            m.object = "unit";
            return Fault{ConfigFileFault::BadValue, std::move(m)};
        };
        if (key == "type") {
            const auto n = integerOf(value);
            if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
                return bad(FileProblem::NotUnitType);
            unit.type = int(*n);
            continue;
        }
        std::string* text = key == "firmware"      ? &unit.firmware
                            : key == "description" ? &unit.description
                            : key == "port"        ? &unit.port
                                                   : nullptr;
        if (!text) {
            FileMessage m = about(FileProblem::UnknownKey, key);
            m.object = "unit";
            m.accepted = {"type", "firmware", "description", "port"};
            return Fault{ConfigFileFault::UnknownKey, std::move(m)};
        }
        if (!value.is_string())
            return bad(FileProblem::NotText);
        *text = value.get<std::string>();
    }
    return std::nullopt;
}

std::optional<Fault> readFile(const Json& top, ConfigFile& file)
{
    auto notThisFormat = [](FileProblem problem, std::string value = {}) {
        FileMessage m = about(problem, {}, std::move(value));
        m.number = FormatVersion;
        return Fault{ConfigFileFault::NotThisFormat, std::move(m)};
    };
    if (!top.is_object())
        return notThisFormat(FileProblem::NotAnObject);
    const auto format = top.find("format");
    if (format == top.end())
        return notThisFormat(FileProblem::FormatMissing);
    if (*format != FormatName)
        return notThisFormat(FileProblem::UnknownFormat, shown(*format));
    const auto version = top.find("version");
    if (version == top.end())
        return notThisFormat(FileProblem::VersionMissing);
    if (integerOf(*version) != FormatVersion)
        return notThisFormat(FileProblem::UnknownVersion, shown(*version));

    bool haveConfiguration = false;
    for (const auto& [key, value] : top.items()) {
        if (key == "format" || key == "version")
            continue;
        if (key == "saved") {
            if (!value.is_string())
                return Fault{ConfigFileFault::BadValue, about(FileProblem::NotDate, key, shown(value))};
            file.saved = value.get<std::string>();
        } else if (key == "unit") {
            if (auto fault = readUnit(value, file.unit))
                return fault;
        } else if (key == "configuration") {
            if (auto fault = readConfiguration(value, file.settings))
                return fault;
            haveConfiguration = true;
        } else {
            FileMessage m = about(FileProblem::UnknownKey, key);
            m.accepted = {"format", "version", "saved", "unit", "configuration"};
            return Fault{ConfigFileFault::UnknownKey, std::move(m)};
        }
    }
    if (!haveConfiguration)
        return Fault{ConfigFileFault::MissingKey, about(FileProblem::ConfigurationMissing)};
    return std::nullopt;
}

// Parses the text, refusing a key given twice in one object (the parser would keep the last).
Json parseOnce(const std::string& text)
{
    struct Level {
        std::string name;  // the key the object or array stands at; empty at the top
        bool object;
        std::set<std::string> keys;
    };
    std::vector<Level> levels;
    std::string lastKey;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        switch (event) {
        case E::object_start:
        case E::array_start: {
            std::string name = levels.empty() ? std::string() : levels.back().object ? lastKey : levels.back().name;
            if (levels.size() == MaxNesting)
                throw TooDeep{name};
            levels.push_back({std::move(name), event == E::object_start, {}});
            break;
        }
        case E::object_end:
        case E::array_end:
            levels.pop_back();
            break;
        case E::key:
            lastKey = parsed.get<std::string>();
            if (!levels.back().keys.insert(lastKey).second)
                throw DuplicateKey{lastKey, levels.back().name};
            break;
        case E::value:
            break;
        }
        return true;
    };
    return Json::parse(text, callback);
}

ConfigFileRead refused(ConfigFileFault kind, FileMessage message)
{
    return {std::nullopt, {std::move(message), kind}};
}

FileMessage tooLarge()
{
    FileMessage m = about(FileProblem::TooLarge);
    m.number = MaxConfigFileSize / 1024;
    return m;
}

}  // namespace

std::string WriteConfigFile(const ConfigFile& file)
{
    Json top;
    top["format"] = FormatName;
    top["version"] = FormatVersion;
    if (!file.saved.empty())
        top["saved"] = file.saved;
    Json unit = Json::object();
    if (file.unit.type)
        unit["type"] = *file.unit.type;
    if (!file.unit.firmware.empty())
        unit["firmware"] = file.unit.firmware;
    if (!file.unit.description.empty())
        unit["description"] = file.unit.description;
    if (!file.unit.port.empty())
        unit["port"] = file.unit.port;
    if (!unit.empty())
        top["unit"] = std::move(unit);

    Json configuration = Json::object();
    for (const TParam* p : ReadingOrder())
        for (const ConfigSetting& s : file.settings) {
            if (s.param != p)
                continue;
            if (const TChoice* c = p->choiceFor(s.value))
                configuration[p->key] = c->name;
            else
                configuration[p->key] = s.value;
        }
    top["configuration"] = std::move(configuration);
    return top.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

ConfigFileRead ReadConfigFile(const std::string& text)
{
    if (text.size() > MaxConfigFileSize)
        return refused(ConfigFileFault::TooLarge, tooLarge());
    Json top;
    try {
        top = parseOnce(text);
    } catch (const DuplicateKey& d) {
        FileMessage m = about(FileProblem::KeyTwice, d.key);
        m.object = d.object;
        return refused(ConfigFileFault::DuplicateKey, std::move(m));
    } catch (const TooDeep& t) {
        FileMessage m = about(FileProblem::NestedTooDeep);
        m.object = t.object;
        m.number = MaxNesting;
        return refused(ConfigFileFault::BadValue, std::move(m));
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ...", or a
        // number too large for a double: "[json.exception.out_of_range.406] number overflow ..."
        std::string what = e.what();
        if (const auto end = what.find("] "); what.starts_with("[json.") && end != std::string::npos)
            what.erase(0, end + 2);
        FileMessage m = about(FileProblem::NotJson);
        m.detail = std::move(what);
        return refused(ConfigFileFault::NotJson, std::move(m));
    }
    ConfigFile file;
    if (auto fault = readFile(top, file))
        return refused(fault->kind, std::move(fault->message));
    return {std::move(file), {}};
}

ConfigFileRead ReadConfigFilePath(const std::string& path, std::string* bytes)
{
    namespace fs = std::filesystem;
    const fs::path where(std::u8string(path.begin(), path.end()));
    auto unreadable = [&path](FileProblem problem) {
        FileMessage m = about(problem);
        m.path = path;
        return refused(ConfigFileFault::Unreadable, std::move(m));
    };
    std::error_code ec;
    const fs::file_status status = fs::status(where, ec);
    if (!fs::exists(status))
        return unreadable(FileProblem::NoSuchFile);
    if (fs::is_directory(status))
        return unreadable(FileProblem::IsFolder);
    if (!fs::is_regular_file(status))
        return unreadable(FileProblem::NotPlainFile);
    if (const auto size = fs::file_size(where, ec); !ec && size > MaxConfigFileSize)
        return refused(ConfigFileFault::TooLarge, tooLarge());

    std::ifstream in(where, std::ios::binary);
    if (!in)
        return unreadable(FileProblem::CannotOpen);
    // One byte past the limit tells a file that grew since its size was taken.
    std::string text(MaxConfigFileSize + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad())
        return unreadable(FileProblem::ReadFailed);
    text.resize(std::size_t(in.gcount()));
    ConfigFileRead read = ReadConfigFile(text);
    if (bytes)
        *bytes = std::move(text);
    return read;
}

std::optional<FileMessage> UnwritableValue(const ConfigSetting& setting)
{
    if (!setting.param)
        return std::nullopt;
    const TParam& p = *setting.param;
    const std::string value = std::to_string(setting.value);
    if (!p.isValue()) {
        if (p.choiceFor(setting.value))
            return std::nullopt;
        FileMessage m = about(FileProblem::ChoiceNotAccepted, p.key, value);
        m.accepted = choiceNames(p);
        return m;
    }
    if (setting.value >= ValueFieldMin && setting.value <= ValueFieldMax)
        return std::nullopt;
    return about(FileProblem::ValueNotAccepted, p.key, value);
}
