#include "tools/cli/options.h"

const char* const UsageText =
    "Usage: bh35q-cli [--port NAME | --demo] [--json] [--trace] COMMAND\n"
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
    "  diff FILE               the differences between FILE and the unit\n"
    "\n"
    "Options:\n"
    "  --port NAME   the serial port, as in the window (ttyUSB0, /dev/ttyUSB0, COM3)\n"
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
    "5 a written setting read back different. scan: 0 an RD14 found, 4 none.\n";

Options ParseOptions(const std::vector<std::string>& args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--port") {
            if (i + 1 >= args.size())
                throw Stop{ExitUsage, "--port needs a port name"};
            o.port = args[++i];
        } else if (a.rfind("--port=", 0) == 0) {
            o.port = a.substr(7);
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
    if (o.port && o.demo)
        throw Stop{ExitUsage, "--port and --demo exclude each other"};
    return o;
}
