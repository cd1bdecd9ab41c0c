#include "tools/cli/commands.h"

#include <array>

namespace {

const std::array<Command, 8> Table = {{
    {"ports", "ports", false, false, RunPorts, nullptr},
    {"scan", "scan [PORT...] [--first]", false, false, RunScan, nullptr},
    {"info", "info", true, false, nullptr, PrepareInfo},
    {"show", "show", true, false, nullptr, PrepareShow},
    {"set", "set NAME=VALUE...", true, false, nullptr, PrepareSet},
    {"save", "save FILE", true, false, nullptr, PrepareSave},
    {"apply", "apply FILE [--dry-run]", true, true, nullptr, PrepareApply},
    {"diff", "diff FILE", true, false, nullptr, PrepareDiff},
}};

}  // namespace

std::span<const Command> Commands()
{
    return Table;
}

const Command* FindCommand(std::string_view name)
{
    for (const Command& c : Table)
        if (c.name == name)
            return &c;
    return nullptr;
}

void RequireArguments(const Options& o, std::size_t n, const Command& c)
{
    if (o.command.size() != n + 1)
        throw Stop{ExitUsage, "usage: bh35q-cli " + std::string(c.form)};
}

ConfigFile ReadFileArgument(const std::string& path)
{
    ConfigFileRead read = ReadConfigFilePath(path);
    if (!read.file)
        throw Stop{ExitUsage, path + ": " + read.error.message};
    return *read.file;
}
