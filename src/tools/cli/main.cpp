// bh35q-cli: the RD14's configuration from the command line and from scripts. It speaks
// to the unit through the same session as the window, with the same rules.
//
// This folder is Qt-free like the core (tests/qt_free_sources.sh checks every file under
// src/tools): options.*   the command line and the exit statuses
//             commands.*  the command table; commands_<group>.cpp the commands
//             unit_run.*  the run against one unit
//             bench_run.* several units at once, and the production loop
//             bench_output.* their lines and JSON; stop_signals.* Ctrl+C for the loop
//             texts.*     the words beside the core's (core/batch/apply_text.h)
// set and apply run the core's apply and record (core/batch/apply_job.h, apply_record.h).
#include "tools/cli/bench_run.h"
#include "tools/cli/commands.h"
#include "tools/cli/server_push.h"
#include "core/about/built_with.h"

#include "core/files/shown_text.h"

#ifdef _WIN32
#include "core/win32/wide_text.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// A message as standard error is given it. It may quote outside text (a file's or a port's
// name, a server's or the system's words), so it is shown escaped (core/files/shown_text.h):
// one line, no control character. A usage message is the command table's own text, its
// forms on lines of their own.
std::string shownMessage(const std::string& message)
{
    for (const Command& c : Commands())
        if (message == UsageMessage(c))
            return message;
    return ShownText(message);
}

void requireUnit(const Options& o)
{
    if (o.ports.empty() && !o.demo && !o.all)
        throw Stop{ExitUsage, "no port: give --port NAME (see 'bh35q-cli ports') or --demo"};
}

int run(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << UsageText;
            return ExitDone;
        }
        if (a == "--version") {
            // With --verbose: the libraries built with, as the bill of materials lists them.
            if (std::find(args.begin(), args.end(), "--verbose") != args.end())
                std::cout << VerboseVersionText("bh35q-cli " BH35Q_VERSION, RunningLibraries());
            else
                std::cout << "bh35q-cli " BH35Q_VERSION "\n";
            return ExitDone;
        }
    }
    const Options o = ParseOptions(args);
    if (o.command.empty())
        throw Stop{ExitUsage, "no command; try 'bh35q-cli --help'"};
    const Command* command = FindCommand(o.command[0]);
    if (!command)
        throw Stop{ExitUsage, "unknown command '" + o.command[0] + "'; try 'bh35q-cli --help'"};
    if (o.dryRun && !command->allowsDryRun)
        throw Stop{ExitUsage, "--dry-run goes with apply only"};
    const bool history = command->name == "history";
    if (o.noHistory && !command->records)
        throw Stop{ExitUsage, "--no-history goes with set and apply"};
    if (o.server && !command->records && !history && command->name != "server")
        throw Stop{ExitUsage, "--server goes with set, apply, history and server"};
    if (o.station && !history)
        throw Stop{ExitUsage, "--station goes with history --server"};
    if ((o.history || o.tag) && !command->records && !history)
        throw Stop{ExitUsage, std::string(o.history ? "--history" : "--tag") + " goes with set, apply and history"};
    for (const auto& [given, name] : {std::pair{o.since.has_value(), "--since"}, {o.failed, "--failed"},
                                      {o.limit.has_value(), "--limit"}, {o.csv, "--csv"}})
        if (given && !history)
            throw Stop{ExitUsage, std::string(name) + " goes with history only"};
    if (o.first && command->name != "scan")
        throw Stop{ExitUsage, "--first goes with scan only"};
    if (!command->needsUnit)
        return command->local(o, std::cout);
    if (o.loop && command->name != "apply")
        throw Stop{ExitUsage, "--loop goes with apply only"};
    if (o.bench() && command->name == "save")
        throw Stop{ExitUsage, "save reads one unit: give one --port"};

    const UnitJob job = command->prepare(o);
    requireUnit(o);
    if (command->records)
        StartServerPush(o);
    if (o.loop)
        return RunLoop(o, job, std::cout, std::cerr);
    if (o.all) {
        Options found = o;
        found.ports = PortsWithUnits(o);
        return RunBench(found, job, std::cout, std::cerr);
    }
    if (o.bench())
        return RunBench(o, job, std::cout, std::cerr);
    UnitRun unit(o);
    unit.connect();
    return job(unit, std::cout);
}

int runAll(const std::vector<std::string>& args)
{
    try {
        const int status = run(args);
        // Output that did not reach its file (a full disk, a closed pipe) is a failure too.
        std::cout.flush();
        if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))
            throw Stop{ExitOutput, std::string("cannot write the output: ") + std::strerror(errno)};
        // The result is out before the run waits for its push to the history server.
        EndServerPush(std::cerr);
        return status;
    } catch (const Stop& stop) {
        std::cout.flush();
        EndServerPush(std::cerr);
        std::cerr << "bh35q-cli: " << shownMessage(stop.message) << "\n";
        return stop.status;
    } catch (const std::exception& e) {
        std::cerr << "bh35q-cli: " << ShownText(e.what()) << "\n";
        return ExitUnit;
    }
}

}  // namespace

#ifdef _WIN32
// Windows gives the arguments as typed only in UTF-16: through the ANSI code page a name
// such as "čerpadlo.json" would arrive as "cerpadlo.json". They go on as UTF-8, which is
// what every path and text of the program is. The console shows the UTF-8 output ("°C") for
// the run, and gets its own code page back after it.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8FromWide(argv[i]));
    const UINT consolePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    const int status = runAll(args);
    if (consolePage != 0)
        SetConsoleOutputCP(consolePage);
    return status;
}
#else
int main(int argc, char** argv)
{
    return runAll(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
