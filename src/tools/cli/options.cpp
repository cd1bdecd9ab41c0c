#include "tools/cli/options.h"

#include <charconv>

const char* const UsageText =
    "Usage: bh35q-cli [--port NAME... | --demo] [--json] [--trace] COMMAND\n"
    "Reads and changes the configuration of an RD14 mathematical unit.\n"
    "\n"
    "Commands:\n"
    "  ports                   the serial ports, one a line (the window's list)\n"
    "  scan [PORT...]          look for RD14 units on every port at once (or on those\n"
    "                          named); nothing is written. --first: stop at the first\n"
    "                          unit found and print it alone\n"
    "  info                    unit type, firmware, channel-2 kind, temperature\n"
    "  show                    the twelve settings, \"name = value\" a line\n"
    "  set NAME=VALUE...       change settings\n"
    "  save FILE               read the unit, write FILE (\"-\": standard output)\n"
    "  apply FILE [--dry-run]  write the settings of FILE that differ from the unit\n"
    "  apply FILE --loop [--count N]\n"
    "                          the production loop: each unit put on a port is\n"
    "                          programmed once, until N units or Ctrl+C\n"
    "  diff FILE               the differences between FILE and the unit\n"
    "\n"
    "Options:\n"
    "  --port NAME   the serial port, as in the window (ttyUSB0, /dev/ttyUSB0, COM3);\n"
    "                given more than once, each unit in parallel, its lines prefixed\n"
    "                \"PORT: \" (save takes one port)\n"
    "  --all         every port where scan finds an RD14, each unit as with several\n"
    "                --port (info, show, diff, set, apply); none found: exit 4\n"
    "  --fail-fast   with several units: after one fails, no unit starts another write\n"
    "  --demo        the built-in virtual unit instead of a port\n"
    "  --json        the same data as JSON (show --json prints a configuration file)\n"
    "  --trace       every frame, hex with its time, on standard error\n"
    "  --first       scan: stop at the first RD14 found\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "\n"
    "Settings: ai1.range ai1.begin ai1.end ai2.range ai2.begin ai2.end operation\n"
    "  ao.range ao.begin ao.end filter reaction\n"
    "Values: ranges 0-20mA 4-20mA 0-10V; operation add subtract average sqrt;\n"
    "  filter none moving-average polynomial; reaction none zero max 3.5mA;\n"
    "  begin and end values whole numbers from -29999 to 29999.\n"
    "\n"
    "Exit status: 0 done; 1 diff found differences; 2 usage or invalid input, nothing\n"
    "written; 3 the port cannot be opened; 4 no answer, not an RD14, or the line lost;\n"
    "5 a written setting read back different. scan: 0 an RD14 found, 4 none. With\n"
    "several units, the largest of theirs; the loop exits 0 when no unit failed.\n";

Options ParseOptions(const std::vector<std::string>& args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--port") {
            if (i + 1 >= args.size())
                throw Stop{ExitUsage, "--port needs a port name"};
            o.ports.push_back(args[++i]);
        } else if (a.rfind("--port=", 0) == 0) {
            o.ports.push_back(a.substr(7));
        } else if (a == "--all") {
            o.all = true;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--fail-fast") {
            o.failFast = true;
        } else if (a == "--count" || a.rfind("--count=", 0) == 0) {
            std::string n;
            if (a == "--count") {
                if (i + 1 >= args.size())
                    throw Stop{ExitUsage, "--count needs a number of units"};
                n = args[++i];
            } else {
                n = a.substr(8);
            }
            int v = 0;
            const auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), v);
            if (error != std::errc() || end != n.data() + n.size() || v < 1)
                throw Stop{ExitUsage, "--count needs a whole number of units, 1 or more"};
            o.count = v;
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--first") {
            o.first = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw Stop{ExitUsage, "unknown option " + a};
        } else {
            o.command.push_back(a);
        }
    }
    if (!o.ports.empty() && o.demo)
        throw Stop{ExitUsage, "--port and --demo exclude each other"};
    if (!o.ports.empty() && o.all)
        throw Stop{ExitUsage, "--port and --all exclude each other"};
    for (std::size_t i = 0; i < o.ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (o.ports[i] == o.ports[j])
                throw Stop{ExitUsage, "--port " + o.ports[i] + " is given twice"};
    if (o.count && !o.loop)
        throw Stop{ExitUsage, "--count goes with apply --loop only"};
    if (o.loop && o.all)
        throw Stop{ExitUsage, "--loop takes the ports by name: give --port NAME for each slot, not --all"};
    if (o.loop && o.demo)
        throw Stop{ExitUsage, "--loop takes the ports by name: give --port NAME for each slot"};
    if (o.loop && o.dryRun)
        throw Stop{ExitUsage, "--loop and --dry-run exclude each other"};
    return o;
}
