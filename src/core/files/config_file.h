#pragma once
// Configuration files: the unit's settings as JSON.
#include "core/unit/config_words.h"
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Information about the unit a file was saved from; never applied.
struct SavedUnitInfo {
    std::optional<int> type;
    std::string firmware, description, port;
    bool operator==(const SavedUnitInfo&) const = default;
};

struct ConfigFile {
    std::string saved;  // UTC ISO 8601, "2026-12-17T01:02:03Z"
    SavedUnitInfo unit;
    PartialConfig settings;
    bool operator==(const ConfigFile&) const = default;
};

// A moment as the "saved" text: UTC ISO 8601 to the second, "2026-12-17T01:02:03Z".
std::string SavedTimestamp(std::chrono::system_clock::time_point when);

// The text of a file. Enumerated values by name, or by number when outside the word's set;
// begin/end values as the integers they are (even outside -29999..29999). Pretty-printed,
// keys in ReadingOrder(), newline at the end. Empty unit texts and an empty
// `saved` are left out.
std::string WriteConfigFile(const ConfigFile& file);

// What kind of fault kept a file from being read; the message says which key and why.
enum class ConfigFileFault {
    None,
    Unreadable,     // the file cannot be opened or read
    TooLarge,       // over MaxConfigFileSize
    NotJson,        // a syntax error (the message says where)
    NotThisFormat,  // not an object, or a missing or unknown format or version
    UnknownKey,     // a key this program does not know, at any level
    DuplicateKey,   // a key given twice in one object
    MissingKey,     // "configuration" left out
    BadValue,       // a value of the wrong type, an unknown name, a number out of range
};

// Reading is strict: the first fault found is reported as one message naming the key and
// what is accepted, e.g. `"ai1.range": "4-20" is not a range; use 0-20mA, 4-20mA or 0-10V`.
struct ConfigFileError {
    std::string message;
    ConfigFileFault kind = ConfigFileFault::None;
};
struct ConfigFileRead {
    std::optional<ConfigFile> file;   // set when read
    ConfigFileError error;            // when not
};
ConfigFileRead ReadConfigFile(const std::string& text);
// From a path, refusing files over 64 KiB before reading them whole, and files that cannot be read.
ConfigFileRead ReadConfigFilePath(const std::string& path);
constexpr std::size_t MaxConfigFileSize = 64 * 1024;

// A value a file may hold but no unit may be given: an enumerated value outside its set,
// a begin/end value outside -29999..29999. The message names the key and value.
std::optional<std::string> UnwritableValue(const ConfigSetting& setting);
