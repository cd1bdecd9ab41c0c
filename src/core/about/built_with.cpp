#include "core/about/built_with.h"

#include <sqlite3.h>
#ifdef BH35Q_WITH_LIBPQ
#include <libpq-fe.h>
#endif

#include <algorithm>
#include <iterator>

namespace {
// Written by cmake/components.cmake (generated/about/built_components.inc).
constexpr BuiltComponent Components[] = {
#include "about/built_components.inc"
};

std::string padded(std::string_view text, std::size_t width)
{
    std::string out(text);
    out.resize(std::max(width, text.size()), ' ');
    return out;
}
}  // namespace

std::span<const BuiltComponent> BuiltComponents() { return Components; }

const BuiltComponent* FindBuiltComponent(std::string_view name)
{
    for (const BuiltComponent& c : Components)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string PostgresVersionText(int number)
{
    // From version 10 on the number is major * 10000 + minor; before, three parts of two digits.
    if (number >= 100000)
        return std::to_string(number / 10000) + "." + std::to_string(number % 10000);
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
}

std::vector<RunningLibrary> RunningLibraries()
{
    std::vector<RunningLibrary> running{{"SQLite", sqlite3_libversion()}};
#ifdef BH35Q_WITH_LIBPQ
    running.push_back({"libpq", PostgresVersionText(PQlibVersion())});
#endif
    return running;
}

std::vector<std::string> BuiltWithLines(const std::vector<RunningLibrary>& running, const BuiltWithTexts& texts)
{
    std::size_t nameWidth = 0, versionWidth = 0;
    for (const BuiltComponent& c : Components) {
        nameWidth = std::max(nameWidth, c.name.size());
        versionWidth = std::max(versionWidth, c.version.size());
    }
    std::vector<std::string> lines{std::string(texts.builtWith)};
    for (const BuiltComponent& c : Components) {
        std::string line = "  " + padded(c.name, nameWidth) + "  " + padded(c.version, versionWidth);
        if (!c.debianSource.empty())
            line += "  Debian " + std::string(c.debianSource) + " " + std::string(c.debianVersion);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    std::string now(texts.running);
    for (auto it = running.begin(); it != running.end(); ++it) {
        now += (it == running.begin() ? " " : ", ") + it->name + " " + it->version;
        const BuiltComponent* built = FindBuiltComponent(it->name);
        if (built && built->version != it->version)
            now += " (" + std::string(texts.builtAs) + " " + std::string(built->version) + ")";
    }
    lines.push_back(now);
    return lines;
}

std::string VerboseVersionText(std::string_view programLine, const std::vector<RunningLibrary>& running)
{
    std::string text = std::string(programLine) + "\n";
    const BuiltWithTexts english{"Built with, as the bill of materials bh35q.cdx.json lists them:", "Running:",
                                 "built with"};
    for (const std::string& line : BuiltWithLines(running, english))
        text += line + "\n";
    return text;
}
