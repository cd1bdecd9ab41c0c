#pragma once
// The window's files: the one conversion between the paths Qt gives (QString) and the file
// paths of the core, and a configuration file read once.
//
// On Windows a path goes through the wide text the system uses; elsewhere through UTF-8, as
// Qt names files there, whatever the locale (a wide string would go through the locale's
// encoding, and "čerpadlo.json" would not convert under LANG=C).

#include "core/files/config_file.h"

#include <QString>

#include <filesystem>
#include <string>

std::filesystem::path FilePath(const QString& path);
// A path as the core's texts take it: UTF-8.
std::string FilePathUtf8(const QString& path);
QString FilePathText(const std::filesystem::path& path);

// A configuration file read once: what its bytes hold, and the SHA-256 of those very bytes
// (for the history's record of the file applied); `sha256` is empty when it was not read.
struct TConfigFileRead {
    ConfigFileRead read;
    std::string sha256;
};
TConfigFileRead ReadConfigFileAt(const QString& path);
