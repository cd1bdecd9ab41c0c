#pragma once
// The commands of bh35q-cli, one table. A command runs in two steps: first its arguments
// are checked, and any file they name is read, before a port is opened (input wrong on its
// face is refused with nothing sent); then, for a command against a unit, the job it
// returns runs against each connected unit. A job writes its output to the stream it is
// given, so that runs on several ports can each keep theirs apart.
#include "core/history/history_server.h"
#include "tools/cli/options.h"
#include "tools/cli/texts.h"
#include "tools/cli/unit_run.h"

#include <functional>
#include <ostream>
#include <span>
#include <string_view>

// What a command does with a connected unit: the exit status of that run.
using UnitJob = std::function<int(UnitRun& run, std::ostream& out)>;

struct Command {
    std::string_view name;
    std::string_view form;       // "apply FILE [--dry-run]", for usage messages
    bool needsUnit;              // runs against a unit (--port or --demo)
    bool allowsDryRun = false;   // takes --dry-run
    bool records = false;        // writes to the unit and keeps a record (--no-history, --tag)
    // A command without a unit: runs at once and gives the exit status.
    int (*local)(const Options& o, std::ostream& out) = nullptr;
    // A command against a unit: checks the arguments and returns the job.
    UnitJob (*prepare)(const Options& o) = nullptr;
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

// "usage: bh35q-cli " and the command's form.
std::string UsageMessage(const Command& c);
// Throws Stop(ExitUsage) unless the command has `n` arguments.
void RequireArguments(const Options& o, std::size_t n, const Command& c);

// The groups of commands, each in a file of its own.
int RunPorts(const Options& o, std::ostream& out);     // commands_info.cpp
UnitJob PrepareInfo(const Options& o);
int RunScan(const Options& o, std::ostream& out);      // commands_scan.cpp
UnitJob PrepareShow(const Options& o);                 // commands_read.cpp
UnitJob PrepareSave(const Options& o);
UnitJob PrepareDiff(const Options& o);
UnitJob PrepareSet(const Options& o);                  // commands_write.cpp
UnitJob PrepareApply(const Options& o);
int RunHistory(const Options& o, std::ostream& out);   // commands_history.cpp
int RunHistoryPush(const Options& o, std::ostream& out);  // commands_server.cpp
int RunServerVerify(const Options& o, std::ostream& out);
int RunServer(const Options& o, std::ostream& out);
// The history server at `address`, connected and checked; Stop(ExitServer) when it cannot
// be, Stop(ExitUsage) for an address that holds a password.
std::unique_ptr<HistoryServer> ConnectServer(const std::string& address);

// What was written, as apply --json lists it under "written".
json ChangesJson(const std::vector<UnitRun::Change>& changes);

// The configuration file the user named; exit 2 when it cannot be read or is not one.
ConfigFile ReadFileArgument(const std::string& path, std::string* bytes = nullptr);
