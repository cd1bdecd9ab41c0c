#include "tools/cli/commands.h"
#include "tools/cli/file_texts.h"

#include <array>

namespace {

const std::array<Command, 10> Table = {{
    {"ports", "ports", false, false, false, RunPorts, nullptr},
    {"scan", "scan [PORT...] [--first]", false, false, false, RunScan, nullptr},
    {"info", "info", true, false, false, nullptr, PrepareInfo},
    {"show", "show", true, false, false, nullptr, PrepareShow},
    {"set", "set NAME=VALUE...", true, false, true, nullptr, PrepareSet},
    {"save", "save FILE", true, false, false, nullptr, PrepareSave},
    {"apply", "apply FILE [--dry-run]", true, true, true, nullptr, PrepareApply},
    {"diff", "diff FILE", true, false, false, nullptr, PrepareDiff},
    {"history", "history [--since YYYY-MM-DD] [--port NAME] [--tag TEXT] [--failed] [--limit N] [--csv]\n"
                "       [--server URL [--station ID|HOST]]\n"
                "       bh35q-cli history show ID\n"
                "       bh35q-cli history verify [--server URL [--station ID|HOST]]\n"
                "       bh35q-cli history push [--server URL]",
     false, false, false, RunHistory, nullptr},
    {"server", "server init --server URL\n"
               "       bh35q-cli server move-station STATION LOGIN --server URL",
     false, false, false, RunServer, nullptr},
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

std::string UsageMessage(const Command& c)
{
    return "usage: bh35q-cli " + std::string(c.form);
}

void RequireArguments(const Options& o, std::size_t n, const Command& c)
{
    if (o.command.size() != n + 1)
        throw Stop{ExitUsage, UsageMessage(c)};
}

ConfigFile ReadFileArgument(const std::string& path, std::string* bytes)
{
    ConfigFileRead read = ReadConfigFilePath(path, bytes);
    if (!read.file)
        throw Stop{ExitUsage, path + ": " + FileMessageText(read.error.message)};
    return *read.file;
}
