#pragma once
// Configuration files: the unit's settings as JSON.
#include "core/files/utc_timestamp.h"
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
    std::string saved;  // UTC ISO 8601, "2026-12-17T01:02:03.456Z" (older files: "...03Z")
    SavedUnitInfo unit;
    PartialConfig settings;
    bool operator==(const ConfigFile&) const = default;
};

// A moment as the "saved" text: the one timestamp of this program's files (UtcTimestamp).
inline std::string SavedTimestamp(std::chrono::system_clock::time_point when) { return UtcTimestamp(when); }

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

// What exactly kept a file from being read, or a value from being written. The core gives
// the problem and its data; the words are added where it is shown: in English by the
// command line (tools/cli/file_texts.h), in Czech or English by the window.
enum class FileProblem {
    None,
    // The file itself; `path` as given.
    NoSuchFile, IsFolder, NotPlainFile, CannotOpen, ReadFailed,
    TooLarge,              // `number`: the limit in KiB
    NotJson,               // `detail`: the parser's own words, with the line and column
    NestedTooDeep,         // `object`: where (empty at the top); `number`: the limit
    KeyTwice,              // `key`; `object`: where (empty at the top)
    NotAnObject,           // the text is JSON, but no object
    FormatMissing,
    UnknownFormat,         // `value`
    VersionMissing,        // `number`: the version known
    UnknownVersion,        // `value`; `number`: the version known
    UnknownKey,            // `key`; `object`: where (empty at the top); `accepted`: the keys known there
    ConfigurationMissing,
    NotAnObjectValue,      // `key`: "configuration" or "unit"; `value`
    NotUnitType,           // `key` ("type") in "unit"; `value`
    NotText,               // `key` in "unit"; `value`
    NotDate,               // `key` ("saved"); `value`
    NotChoice,             // `key`: a setting; `value`; `accepted`: its names
    NotWholeNumber,        // `key`: a begin/end setting; `value`
    NotNumber,             // the same
    OutOfRange,            // the same; the range is ValueFieldMin..ValueFieldMax
    // A value a file may hold but no unit may be given (UnwritableValue); `value` is the number.
    ChoiceNotAccepted,     // `key`; `value`; `accepted`: the names
    ValueNotAccepted,      // `key`; `value`
};

struct FileMessage {
    FileProblem problem = FileProblem::None;
    std::string path;                   // the file as given
    std::string key;                    // a key of the file, as it stands there
    std::string object;                 // the object holding `key`; empty at the top
    std::string value;                  // a value as the file has it (JSON text, cut when long)
    std::string detail;                 // the parser's own words
    std::vector<std::string> accepted;  // what is accepted instead
    std::int64_t number = 0;
};

// Reading is strict: the first fault found is reported, naming the key and what is
// accepted, e.g. "ai1.range" holding "4-20" (NotChoice, accepted 0-20mA, 4-20mA, 0-10V).
struct ConfigFileError {
    FileMessage message;
    ConfigFileFault kind = ConfigFileFault::None;
};
struct ConfigFileRead {
    std::optional<ConfigFile> file;   // set when read
    ConfigFileError error;            // when not
};
ConfigFileRead ReadConfigFile(const std::string& text);
// From a path, refusing files over 64 KiB before reading them whole, and files that cannot be read.
// With `bytes`, the bytes read are kept there: those parsed, for their SHA-256.
ConfigFileRead ReadConfigFilePath(const std::string& path, std::string* bytes = nullptr);
constexpr std::size_t MaxConfigFileSize = 64 * 1024;

// A value a file may hold but no unit may be given: an enumerated value outside its set,
// a begin/end value outside -29999..29999. The message names the key and value.
std::optional<FileMessage> UnwritableValue(const ConfigSetting& setting);
