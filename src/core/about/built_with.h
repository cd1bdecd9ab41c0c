// The libraries this build carries, as its bill of materials (bh35q.cdx.json) lists them, and
// the text --version --verbose and the About box show of them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// One library: written into the program by cmake/components.cmake from the same table as the
// bill of materials, so that the two cannot disagree.
struct BuiltComponent {
    std::string_view name;           // "SQLite"
    std::string_view version;        // "3.40.1": the version the build found
    std::string_view debianSource;   // "sqlite3": the Debian source package; empty if none
    std::string_view debianVersion;  // "3.40.1-2+deb12u2"
};

std::span<const BuiltComponent> BuiltComponents();
// The row of that name, or null.
const BuiltComponent* FindBuiltComponent(std::string_view name);

// A library as this program runs it: the version the library itself reports.
struct RunningLibrary {
    std::string name;
    std::string version;
};
// SQLite (sqlite3_libversion) and, where built with it, libpq (PQlibVersion).
std::vector<RunningLibrary> RunningLibraries();
// PQlibVersion's number as PostgreSQL writes it: 150018 is "15.18", 90605 "9.6.5".
std::string PostgresVersionText(int number);

// The words around the table, in the language shown.
struct BuiltWithTexts {
    std::string_view builtWith;  // heads the libraries built with
    std::string_view running;    // heads those running
    std::string_view builtAs;    // "built with": notes a running version the build did not find
};
// The lines after the program's own: one per library with its version and Debian source,
// aligned for a terminal, then those running, each noted where it is not what the build found.
std::vector<std::string> BuiltWithLines(const std::vector<RunningLibrary>& running, const BuiltWithTexts& texts);
// BuiltWithLines in English, the text of --version --verbose after the program's line.
std::string VerboseVersionText(std::string_view programLine, const std::vector<RunningLibrary>& running);
