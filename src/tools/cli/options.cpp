#include "tools/cli/options.h"

#include "core/files/utf8_text.h"

#include <chrono>

const char* const UsageText =
    "Usage: bh35q-cli [--port NAME... | --all | --demo] [--json] [--trace]\n"
    "                 [--history FILE | --no-history] [--tag TEXT] COMMAND\n"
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
    "  history                 the records of what set and apply wrote, newest first, one\n"
    "                          a line; chosen by --since YYYY-MM-DD, --port NAME, --tag TEXT,\n"
    "                          --failed (not done), --limit N; --csv or --json to export\n"
    "  history show ID         one record: as found and as left side by side, then the writes\n"
    "  history verify          check that no closed record was changed or removed since it\n"
    "                          was closed: \"N records, chain intact\", or one line for each\n"
    "                          broken record and exit 1\n"
    "  history push            send the records the history server lacks (--server URL or\n"
    "                          $BH35Q_SERVER): \"pushed N records; M were already there; K remain\"\n"
    "  history --server URL    the records of every bench on the server, newest received\n"
    "                          first, with the filters above and --station ID|HOST;\n"
    "                          history --server URL show ID\n"
    "  history verify --server URL\n"
    "                          check the stations' chains on the server (--station ID|HOST for\n"
    "                          one), every record's hash recomputed there, and the history\n"
    "                          file's records against the server's; exit 1 and a line for\n"
    "                          each broken record\n"
    "  server init --server URL\n"
    "                          make or update the server's schema and the database's roles\n"
    "                          <db>_bench and <db>_reader (its administrator, once per database)\n"
    "  server move-station STATION LOGIN --server URL\n"
    "                          bind a station (its id or host) to another bench's login"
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
    "  --history FILE\n"
    "                the history to record into or read; else $BH35Q_HISTORY, else\n"
    "                $XDG_DATA_HOME/bh35q/history.sqlite (~/.local/share/bh35q/), on\n"
    "                Windows %LOCALAPPDATA%\\BH35_Q\\history.sqlite\n"
    "  --no-history  set and apply record nothing\n"
    "  --tag TEXT    the loop tag or plant name kept with the record (history: filter by it)\n"
    "  --server URL  the history server, a PostgreSQL address such as\n"
    "                postgresql://bench3@qa-server/bh35q?sslmode=verify-full; never with\n"
    "                a password in it: libpq takes it from ~/.pgpass. set and apply push\n"
    "                each record to it as it is closed (also with $BH35Q_SERVER)\n"
    "  --station ID|HOST\n"
    "                history --server and history verify: one bench, by station id or host\n"
    "  --first       scan: stop at the first RD14 found\n"
    "  --help        this text\n"
    "  --version     the program's version; with --verbose also the libraries it is\n"
    "                built with, their versions and Debian sources, as the bill of\n"
    "                materials bh35q.cdx.json lists them, and those it runs with\n"
    "\n"
    "Settings: ai1.range ai1.begin ai1.end ai2.range ai2.begin ai2.end operation\n"
    "  ao.range ao.begin ao.end filter reaction\n"
    "Values: ranges 0-20mA 4-20mA 0-10V; operation add subtract average sqrt;\n"
    "  filter none moving-average polynomial; reaction none zero max 3.5mA;\n"
    "  begin and end values whole numbers from -29999 to 29999.\n"
    "\n"
    "Exit status: 0 done; 1 diff found differences (history verify: a broken record);\n"
    "2 usage or invalid input, nothing written; 3 the port cannot be opened; 4 no answer,\n"
    "not an RD14, or the line lost; 5 a written setting read back different; 6 the output\n"
    "cannot be written (save's file, or standard output); 7 the history cannot be read\n"
    "(apply --loop: opened); 8 the history server cannot be reached or refused (server,\n"
    "history push, verify and --server; a station bound to another login, a record refused).\n"
    "scan: 0 an RD14 found, 4 none.\n"
    "With several units, the largest of theirs; the loop exits 0 when no unit failed.\n"
    "\n"
    "set and apply keep a record of each unit they write to: as found, every write, as\n"
    "left. A record is never changed once closed. When the history cannot be written, a\n"
    "warning goes to standard error and the unit is written all the same. With a server\n"
    "set, a record that cannot be pushed waits in the history file for the next push.\n";

namespace {

// "--name VALUE" or "--name=VALUE": true with the value taken, false when `a` is another option.
bool valueOption(const std::vector<std::string>& args, std::size_t& i, const char* name, const char* what,
                 std::optional<std::string>& value)
{
    const std::string& a = args[i];
    const std::string n = name;
    if (a == n) {
        if (i + 1 >= args.size())
            throw Stop{ExitUsage, n + " needs " + what};
        value = args[++i];
        return true;
    }
    if (a.rfind(n + "=", 0) == 0) {
        value = a.substr(n.size() + 1);
        return true;
    }
    return false;
}

// The value of a counting option (--limit, --count): a whole number from 1 up.
int countFrom(const char* name, const std::string& text)
{
    const bool digits =
        !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(text) < 1)
        throw Stop{ExitUsage, std::string(name) + " takes a whole number from 1 up, not '" + text + "'"};
    return std::stoi(text);
}

bool isDate(const std::string& text)
{
    using namespace std::chrono;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const year_month_day d{year(std::stoi(text.substr(0, 4))), month(unsigned(std::stoi(text.substr(5, 2)))),
                           day(unsigned(std::stoi(text.substr(8, 2))))};
    return d.ok();
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<std::string> limit, count, port;
        if (valueOption(args, i, "--port", "a port name", port)) {
            if (port->empty())
                throw Stop{ExitUsage, "--port needs a port name"};
            o.ports.push_back(*port);
        } else if (valueOption(args, i, "--history", "a file", o.history) ||
                   valueOption(args, i, "--tag", "a text", o.tag) ||
                   valueOption(args, i, "--server", "a PostgreSQL address", o.server) ||
                   valueOption(args, i, "--station", "a station id or host name", o.station) ||
                   valueOption(args, i, "--since", "a date, YYYY-MM-DD", o.since)) {
            continue;
        } else if (valueOption(args, i, "--limit", "a number", limit)) {
            o.limit = countFrom("--limit", *limit);
        } else if (valueOption(args, i, "--count", "a number of units", count)) {
            o.count = countFrom("--count", *count);
        } else if (a == "--no-history") {
            o.noHistory = true;
        } else if (a == "--failed") {
            o.failed = true;
        } else if (a == "--csv") {
            o.csv = true;
        } else if (a == "--all") {
            o.all = true;
        } else if (a == "--loop") {
            o.loop = true;
        } else if (a == "--fail-fast") {
            o.failFast = true;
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
    if (o.history && o.noHistory)
        throw Stop{ExitUsage, "--history and --no-history exclude each other"};
    if (o.json && o.csv)
        throw Stop{ExitUsage, "--json and --csv exclude each other"};
    if (o.since && !isDate(*o.since))
        throw Stop{ExitUsage, "--since takes a UTC date, YYYY-MM-DD, not '" + *o.since + "'"};
    if (o.tag && o.tag->empty())
        throw Stop{ExitUsage, "--tag needs a text"};
    // The tag is kept in the history as UTF-8: a tag typed in another encoding (a terminal
    // set to ISO 8859-2) is refused here, before any unit is written, rather than stored
    // with its letters lost.
    if (o.tag && !IsUtf8(*o.tag))
        throw Stop{ExitUsage, "--tag is not UTF-8 text"};
    if (o.server && o.server->empty())
        throw Stop{ExitUsage, "--server needs a PostgreSQL address"};
    if (o.station && o.station->empty())
        throw Stop{ExitUsage, "--station needs a station id or host name"};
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
