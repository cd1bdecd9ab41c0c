#pragma once
// bh35q-cli's command line: the options, the exit statuses and the usage text.
#include <optional>
#include <string>
#include <vector>

// Each exit status the program gives; the usage text and the manual page list them.
enum Exit {
    ExitDone = 0,
    ExitDiffers = 1,   // diff found differences
    ExitUsage = 2,     // usage or invalid input; nothing written
    ExitPort = 3,      // the port cannot be opened
    ExitUnit = 4,      // no answer, not an RD14, or the line lost; scan found no RD14
    ExitReadBack = 5,  // a written setting read back different
    ExitOutput = 6,    // the output cannot be written: save's file, or standard output
    ExitHistory = 7,   // the history cannot be read (history)
    ExitServer = 8,    // the history server cannot be reached or refused (server, history push/--server)
};

// A run ends early with its exit status and one line for standard error. The message quotes
// outside text (a file's name, a server's words) as it is: it is escaped where it is written.
struct Stop {
    int status;
    std::string message;
};

struct Options {
    std::vector<std::string> ports;  // --port, in the order given (several: a bench of units)
    bool all = false;                // --all: every port where an RD14 answers
    bool demo = false;
    bool json = false;
    bool trace = false;
    bool dryRun = false;
    // The history: its file, or none; the tag of the record (set, apply) or the filter (history).
    std::optional<std::string> history;
    bool noHistory = false;
    // The history server: pushed to (set, apply, history push), read (history --server),
    // made (server init); else $BH35Q_SERVER where a push is meant. --station filters by bench.
    std::optional<std::string> server, station;
    std::optional<std::string> tag;
    // history's filters and formats; --port filters by port there.
    std::optional<std::string> since;
    bool failed = false;
    std::optional<int> limit;
    bool csv = false;
    bool first = false;              // scan: stop at the first RD14
    bool loop = false;               // apply --loop: the production loop
    std::optional<int> count;        // --count N: the loop ends after N units
    bool failFast = false;           // after a unit's failure, no unit starts another write
    std::vector<std::string> command;  // the command and its arguments, as typed

    // Several units at once (the output of each prefixed with its port), or the loop.
    bool bench() const { return ports.size() > 1 || all || loop; }
    // The command's arguments, after its name.
    std::vector<std::string> arguments() const
    {
        return command.size() > 1 ? std::vector<std::string>(command.begin() + 1, command.end())
                                  : std::vector<std::string>{};
    }
};

// Options may come anywhere on the line; the first word that is not one is the command.
// --help and --version are answered before this (they win over any fault). Throws Stop(ExitUsage) on an unknown option or a missing value.
Options ParseOptions(const std::vector<std::string>& args);

extern const char* const UsageText;
