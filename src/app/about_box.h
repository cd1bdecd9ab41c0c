// Help › About BH35_Q and the window's --version --verbose: the libraries built with, as the
// bill of materials lists them (core/about/built_with.h), and those running.
#pragma once

#include "core/about/built_with.h"

#include <vector>

// Qt as the window runs it (qVersion()), then the core's libraries.
std::vector<RunningLibrary> WindowRunningLibraries();
