#pragma once
// The command line's English words for what kept a configuration file from being read, or
// a value from being written. On its own, with no other part of the command line, so the
// tests of the files module read the same words.
#include "core/files/config_file.h"

#include <string>

// `"ai1.range": "4-20" is not a range; use 0-20mA, 4-20mA or 0-10V`
std::string FileMessageText(const FileMessage& m);
