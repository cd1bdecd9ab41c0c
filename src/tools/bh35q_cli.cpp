// bh35q-cli: the RD14's configuration from the command line and from scripts. It speaks
// to the unit through the same session as the window, with the same rules.

#include "core/files/config_file.h"
#include "core/serial/port_list.h"
#include "core/serial/port_name.h"
#include "core/sim/virtual_port.h"
#include "core/unit/config_rules.h"
#include "core/unit/unit_info.h"
#include "core/unit/unit_session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifndef BH35Q_VERSION
// Used when the build gives no version. Whatever defines it must be a string literal, because
// --version joins it to its neighbours by literal concatenation.
#define BH35Q_VERSION "0"
#endif

namespace {

using json = nlohmann::ordered_json;

// Repeats facts the code holds elsewhere: the exit numbers of Exit and the setting names, which
// parseAssignment also lists in its message. A change to one has to be made in the others.
const char* const Usage =
    "Usage: bh35q-cli [--port NAME | --demo] [--json] [--trace] COMMAND\n"
    "Reads and changes the configuration of an RD14 mathematical unit.\n"
    "\n"
    "Commands:\n"
    "  ports                   the serial ports, one a line (the window's list)\n"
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
    "5 a written setting read back different.\n";

// Scripts see these numbers and Usage documents them, so an existing one must keep its meaning.
enum Exit { ExitDone = 0, ExitDiffers = 1, ExitUsage = 2, ExitPort = 3, ExitUnit = 4, ExitReadBack = 5 };

// A run ends early with its exit status and one line for standard error.
struct Stop {
    int status;
    // Without the program's name and the line end; main adds both.
    std::string message;
};

// After parseOptions at most one of port and demo is set. Both may be missing, since the ports
// command needs no unit; the other commands check that with requireUnit.
struct Options {
    std::optional<std::string> port;
    bool demo = false;
    bool json = false;
    bool trace = false;
    bool dryRun = false;
    std::vector<std::string> command;  // the command and its arguments
};

// Options may stand before, between or after the command's words, because everything that is not
// an option is collected in order. Whether an option suits the command is judged later, in run().
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port") {
            if (i + 1 >= argc)
                throw Stop{ExitUsage, "--port needs a port name"};
            // The next word is taken as the name whatever it looks like, and the increment keeps
            // it from being read again as an option or a command.
            o.port = argv[++i];
        } else if (a.rfind("--port=", 0) == 0) {
            // Seven is the length of "--port=", so "--port=COM3" leaves "COM3".
            o.port = a.substr(7);
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // A lone "-" is let through as a word, because save takes it for standard output. A
            // negative value is no trouble either: in "ai1.begin=-100" the word starts with the
            // name.
            throw Stop{ExitUsage, "unknown option " + a};
        } else {
            o.command.push_back(a);
        }
    }
    if (o.port && o.demo)
        throw Stop{ExitUsage, "--port and --demo exclude each other"};
    return o;
}

// A value with a named choice is shown by that name, any other as a decimal number.
std::string valueText(const TParam& p, std::int32_t value)
{
    if (const TChoice* c = p.choiceFor(value))
        return c->name;
    return std::to_string(value);
}

json valueJson(const TParam& p, std::int32_t value)
{
    // Same rule as valueText, except that a value without a name stays a JSON number instead of
    // becoming a string.
    if (const TChoice* c = p.choiceFor(value))
        return c->name;
    return value;
}

std::string join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    // An empty list reads "none", so a message can end "written before it: none".
    return text.empty() ? "none" : text;
}

// The accepted values of a word, for messages.
std::string acceptedValues(const TParam& p)
{
    // A value word is described by its limits, a choice word by the names of its choices. Both the
    // parser and the refusals of a plan use this, so they advise alike.
    if (p.isValue())
        return "a whole number from " + std::to_string(ValueFieldMin) + " to " + std::to_string(ValueFieldMax);
    std::vector<std::string> names;
    for (const TChoice& c : p.choices)
        names.push_back(c.name);
    return join(names);
}

std::string refusalText(const Refusal& r)
{
    const TParam& p = *r.setting.param;
    // Shows the setting as it would be typed, such as "reaction=3.5mA", also when it came from a
    // file.
    const std::string what = std::string(p.key) + "=" + valueText(p, r.setting.value);
    switch (r.kind) {
    case RefusalKind::OutOfBounds:
    case RefusalKind::NotInSet:
        return what + " is refused: use " + acceptedValues(p);
    case RefusalKind::ReactionNeeds4To20:
        return what + " is refused: the 3.5mA reaction needs ao.range=4-20mA; change reaction first, "
                      "or set ao.range=4-20mA together with reaction=3.5mA";
    case RefusalKind::Channel2Kind:
        // The value is a range; the unit's kind is the other one.
        return what + " is refused: this unit's channel 2 takes only " +
               (r.setting.value == sr0_10V ? "0-20mA or 4-20mA" : "0-10V");
    }
    return what + " is refused";
}

// NAME=VALUE as a setting; refused on its face, before any port is opened.
ConfigSetting parseAssignment(const std::string& text)
{
    // Splits at the first equals sign; a later one stays in the value and is then refused with it.
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        throw Stop{ExitUsage, "'" + text + "' is not NAME=VALUE"};
    const std::string key = text.substr(0, eq), value = text.substr(eq + 1);
    const TParam* p = ParamForKey(key);
    if (!p)
        throw Stop{ExitUsage, "unknown setting '" + key + "'; settings are ai1.range ai1.begin ai1.end "
                                                          "ai2.range ai2.begin ai2.end operation ao.range "
                                                          "ao.begin ao.end filter reaction"};
    if (!p->isValue()) {
        // Choices are accepted by name only. A number is not tried as the stored value behind a
        // choice, so it is refused unless it is itself a name.
        if (const TChoice* c = p->choiceNamed(value))
            return {p, c->value};
        throw Stop{ExitUsage, key + "=" + value + " is refused: use " + acceptedValues(*p)};
    }
    // stoll stops at the first character it cannot use and reports how many it took. "12abc" gives
    // used = 2 against a size of 5 and is refused, as is "1.5" with 1 against 3.
    std::size_t used = 0;
    long long number = 0;
    try {
        number = std::stoll(value, &used, 10);
    } catch (const std::exception&) {
        // Text without digits and numbers too large for long long both throw; zero marks them as
        // unread for the check below.
        used = 0;
    }
    // The range is checked on the long long, before the cast, so a huge number cannot wrap into an
    // accepted one.
    if (used == 0 || used != value.size() || number < ValueFieldMin || number > ValueFieldMax)
        throw Stop{ExitUsage, key + "=" + value + " is refused: use " + acceptedValues(*p)};
    return {p, static_cast<std::int32_t>(number)};
}

// Names the port as the user typed it. Refusals without a wording of their own fall to the
// default, which passes on the message of the open result.
std::string portRefusalText(const OpenResult& r, const std::string& typed)
{
    switch (r.refusal) {
    case ComErrorKind::Missing:
        return "cannot open " + typed + ": the port does not exist";
    case ComErrorKind::Busy:
        return "cannot open " + typed + ": the port is busy, another program holds it";
    case ComErrorKind::Denied: {
        const std::string command = DialoutCommand();
        // The advice about the group appears only when DialoutCommand() returns a command; an
        // empty one leaves the bare "permission denied".
        return "cannot open " + typed + ": permission denied" +
               (command.empty() ? std::string()
                                : "; add yourself to the group dialout with '" + command +
                                      "', then log out and log in again");
    }
    case ComErrorKind::NotSerial:
        return "cannot open " + typed + ": not a serial port";
    default:
        return "cannot open " + typed + ": " + r.message;
    }
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    // The two platforms take the same arguments in opposite order. Both fill the caller's struct
    // and not a shared static one.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    // The text is 20 characters for a four-digit year, so 32 leaves room for the terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// One run against one unit: the session, what it has read, and what it has written.
class UnitRun {
public:
    // Reads *o.port whenever demo is off, so requireUnit must have passed before a run is built.
    explicit UnitRun(const Options& o) : typed_(o.demo ? UnitSession::DemoPortName : *o.port)
    {
        SessionOptions so;
        if (o.demo) {
            // The demo unit lives in this process: the session gets a virtual line and is opened
            // under the demo's port name, so all later steps are the same as for a real port.
            so.demoLine = std::make_shared<VirtualLine>();
            so.demoLine->paced = true;
        }
        session_ = std::make_unique<UnitSession>(std::move(so));
        if (o.trace) {
            // Trace times count from the making of the session, not from the first frame.
            const auto start = std::chrono::steady_clock::now();
            session_->trace = [start](TraceDirection d, std::span<const std::uint8_t> frame,
                                      std::chrono::steady_clock::time_point at) {
                const double ms = std::chrono::duration<double, std::milli>(at - start).count();
                std::string hex;
                // Each byte takes a space, two hex digits and the terminator, four characters in
                // all: 0x0A becomes " 0A".
                char byte[4];
                for (std::uint8_t b : frame) {
                    std::snprintf(byte, sizeof byte, " %02X", b);
                    hex += byte;
                }
                std::fprintf(stderr, "%10.3f ms %s%s\n", ms, d == TraceDirection::Sent ? "->" : "<-", hex.c_str());
            };
        }
    }

    // Runs on failures too: the commands hold the run as a local, so a Stop thrown by connect,
    // load or write unwinds through here before main prints its message. The closing goes out only
    // while the port is active, and must precede close().
    ~UnitRun()
    {
        // Every run that reached the unit ends as the window does on close.
        if (session_->port().Active())
            session_->sendClosing();
        session_->close();
    }

    UnitSession& session() { return *session_; }
    const std::string& port() const { return typed_; }

    // Opens the port and identifies an RD14 on it.
    void connect()
    {
        // The order matters: open, then identify, version and temperature. Each exchange is
        // checked with need() before its reply is used, since a failed one carries no reply to
        // judge.
        const OpenResult opened = session_->open(typed_);
        if (!opened.opened)
            throw Stop{ExitPort, portRefusalText(opened, typed_)};
        const IdentifyReply id = session_->identify();
        need(id.exchange, "identifying it");
        // An answer that does not echo the request comes from some other device; this is told
        // apart from silence, which need() has already reported.
        if (!id.echoed)
            throw Stop{ExitUnit, "the device on " + typed_ + " is not an RD14 (wrong identify reply)"};
        const NumberReply version = session_->readVersion();
        need(version.exchange, "reading its version");
        firmware_ = VersionText(static_cast<std::int32_t>(version.value));
        unitType_ = id.unitType;
        // A unit that echoes properly but has another type number is refused too, and the message
        // gives the number it reported.
        if (id.unitType != MathUnitType)
            throw Stop{ExitUnit, "the device on " + typed_ + " is not an RD14 (unit type " +
                                     std::to_string(id.unitType) + ")"};
        const NumberReply temperature = session_->readTemperature();
        need(temperature.exchange, "reading its temperature");
        rawTemperature_ = temperature.value;
    }

    // Reads all twelve words; the run stops when one cannot be read.
    void load()
    {
        // The first word that failed ends the run, so code after load() can rely on the whole
        // configuration having been read.
        for (const WordRead& read : session_->load())
            need(read.exchange, std::string("reading ") + read.param->key);
    }

    // Writes the changes in a safe order, each read back.
    void write(const PartialConfig& ordered)
    {
        // Copied before writing, so the "from" values reported later are those the unit held at
        // the start, whatever the session's configuration becomes.
        const TDeviceConfig before = session_->config;
        const SettingsWrite run = session_->writeSettings(ordered);
        std::vector<std::string> written;
        for (const ConfigSetting& s : run.written) {
            written.push_back(std::string(s.param->key) + "=" + valueText(*s.param, s.value));
            // Only settings the session lists as written get here; the one that stopped the run is
            // reported in the thrown message instead.
            changes_.push_back({s.param, before.*s.param->field, s.value});
        }
        if (!run.stopped)
            return;
        const WordWrite& w = *run.stopped;
        const TParam& p = *w.setting.param;
        // A value that reads back different gets its own exit status, because the unit did answer.
        // Both messages list what was written before, as the caller's report is not reached after
        // a throw.
        if (w.outcome == WriteOutcome::ReadBackDiffers)
            throw Stop{ExitReadBack, std::string(p.key) + " was written as " + valueText(p, w.setting.value) +
                                         " but reads back as " + valueText(p, w.readBack) +
                                         "; written before it: " + join(written)};
        throw Stop{ExitUnit, failureText(w.exchange, std::string("writing ") + p.key) +
                                 "; written before it: " + join(written)};
    }

    std::string description() const
    {
        return UnitDescription(session_->config.AI2Range, firmware_);
    }

    int unitType_ = 0;
    std::string firmware_;
    // As the unit sent it; TemperatureCelsius and TemperatureText convert it when it is printed.
    std::uint32_t rawTemperature_ = 0;
    struct Change {
        const TParam* param;
        // What the unit held before, and what was or would be written.
        std::int32_t from, to;
    };
    // Filled by write() as its results are gone through; empty when there was nothing to write.
    std::vector<Change> changes_;

private:
    std::string failureText(const ExchangeResult& x, const std::string& what) const
    {
        // A line lost and a port closed count as the same thing for the user; every other outcome
        // is worded as no answer, with the exact one in brackets.
        const bool lost = x.outcome == ExchangeOutcome::LineLost || x.outcome == ExchangeOutcome::PortClosed;
        return (lost ? "the line to the unit on " + typed_ + " was lost"
                     : "no answer from the unit on " + typed_) +
               " while " + what + " (" + OutcomeText(x.outcome) + ")";
    }

    void need(const ExchangeResult& x, const std::string& what)
    {
        // For exchanges that come before any write, since the message promises that nothing was
        // written. write() calls failureText directly for that reason.
        if (!x.valid())
            throw Stop{ExitUnit, failureText(x, what) + "; nothing was written"};
    }

    std::string typed_;
    std::unique_ptr<UnitSession> session_;
};

ConfigFile fileFrom(UnitRun& run)
{
    ConfigFile f;
    f.saved = utcNow();
    f.unit.type = run.unitType_;
    f.unit.firmware = run.firmware_;
    f.unit.description = run.description();
    f.unit.port = run.port();
    // Taken from the session's configuration, so load() must have run first; after connect() alone
    // the words have not been read.
    f.settings = AllSettings(run.session().config);
    return f;
}

ConfigFile readFile(const std::string& path)
{
    ConfigFileRead read = ReadConfigFilePath(path);
    // An unreadable or invalid file counts as invalid input, status 2, with the path in front of
    // the reader's own message.
    if (!read.file)
        throw Stop{ExitUsage, path + ": " + read.error.message};
    return *read.file;
}

void requireArguments(const Options& o, std::size_t n, const char* form)
{
    // `n` leaves out the command word: for "save FILE" it is 1 and the list must hold 2. Too many
    // words are refused as well as too few.
    if (o.command.size() != n + 1)
        throw Stop{ExitUsage, std::string("usage: bh35q-cli ") + form};
}

void requireUnit(const Options& o)
{
    if (!o.port && !o.demo)
        throw Stop{ExitUsage, "no port: give --port NAME (see 'bh35q-cli ports') or --demo"};
}

int commandPorts(const Options& o)
{
    requireArguments(o, 0, "ports");
    std::vector<std::string> ports = ListSystemPorts();
    // With --demo the virtual unit's name is added at the end of the list; --port is accepted and
    // has no effect here.
    if (o.demo)
        ports.push_back(UnitSession::DemoPortName);
    if (o.json) {
        std::cout << json(ports).dump() << "\n";
    } else {
        for (const std::string& p : ports)
            std::cout << p << "\n";
    }
    return ExitDone;
}

int commandInfo(const Options& o)
{
    requireArguments(o, 0, "info");
    UnitRun run(o);
    run.connect();
    const TParam& ai2 = *ParamForKey("ai2.range");
    // One word is enough to tell the kind of channel 2, so the full configuration is not loaded.
    const WordRead kind = run.session().readWord(ai2);
    if (!kind.exchange.valid())
        throw Stop{ExitUnit, "no answer from the unit on " + run.port() + " while reading ai2.range (" +
                                 OutcomeText(kind.exchange.outcome) + ")"};
    // The JSON uses the bare words "voltage" and "current"; the text form adds the model name.
    const bool voltage = Channel2KindOf(kind.value) == Channel2Kind::Voltage;
    const int celsius = TemperatureCelsius(run.rawTemperature_);
    if (o.json) {
        json j;
        j["type"] = run.unitType_;
        j["firmware"] = run.firmware_;
        j["channel2"] = voltage ? "voltage" : "current";
        j["temperature"] = celsius;
        j["description"] = run.description();
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << "unit type: " << run.unitType_ << " (RD14)\n"
                  << "firmware: " << run.firmware_ << "\n"
                  << "channel 2: " << (voltage ? "voltage (RD14-U)" : "current (RD14-I)") << "\n"
                  << "temperature: " << TemperatureText(run.rawTemperature_) << "\n";
    }
    return ExitDone;
}

int commandShow(const Options& o)
{
    requireArguments(o, 0, "show");
    UnitRun run(o);
    run.connect();
    run.load();
    if (o.json) {
        // Prints the same file that save writes, so its output can be kept and given to apply or
        // diff.
        std::cout << WriteConfigFile(fileFrom(run));
    } else {
        // One line per word in the reading order, with choices by name, so that the value after
        // the sign is one that set accepts.
        for (const TParam* p : ReadingOrder())
            std::cout << p->key << " = " << valueText(*p, run.session().config.*p->field) << "\n";
    }
    return ExitDone;
}

int commandSave(const Options& o)
{
    requireArguments(o, 1, "save FILE");
    const std::string path = o.command[1];
    UnitRun run(o);
    run.connect();
    run.load();
    // The text is complete before the target is touched, so a unit that stops answering leaves an
    // existing file alone.
    const std::string text = WriteConfigFile(fileFrom(run));
    // Only the file goes to standard output, without the closing message, so the output can be
    // piped.
    if (path == "-") {
        std::cout << text;
        return ExitDone;
    }
    // Written beside the target first, so a failed write never leaves half a file.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, because buffered data may reach the disk only now and a full
        // disk would show up here.
        out.close();
        if (!out)
            throw Stop{ExitUsage, "cannot write " + path};
    }
    // The target gets its name only once the content is written. If that fails, the temporary file
    // is removed and the run ends with status 2.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw Stop{ExitUsage, "cannot write " + path};
    }
    if (!o.json)
        std::cout << "saved the configuration of the unit on " << run.port() << " to " << path << "\n";
    return ExitDone;
}

// Prints what was, or would be, written.
void reportChanges(const Options& o, const std::vector<UnitRun::Change>& changes, bool dryRun)
{
    // JSON always prints one object, with an empty list when nothing changed; the sentence about
    // nothing to change belongs to the text form.
    if (o.json) {
        json list = json::array();
        for (const auto& c : changes)
            list.push_back({{"key", c.param->key}, {"from", valueJson(*c.param, c.from)}, {"to", valueJson(*c.param, c.to)}});
        // The key tells a script whether the changes were made or only planned.
        std::cout << json{{dryRun ? "would_write" : "written", list}}.dump(2) << "\n";
        return;
    }
    if (changes.empty())
        std::cout << "nothing to change: the unit already holds these settings\n";
    for (const auto& c : changes)
        std::cout << (dryRun ? "would write " : "written ") << c.param->key << ": "
                  << valueText(*c.param, c.from) << " -> " << valueText(*c.param, c.to) << "\n";
}

// Checks the changes against the unit, then writes those that differ in a safe order.
int writeChanges(const Options& o, UnitRun& run, const PartialConfig& wanted, bool dryRun)
{
    const TDeviceConfig unit = run.session().config;
    const WritePlan plan = PlanWrite(unit, wanted);
    // The whole plan is checked before the first write, so one refused setting stops all of them
    // and the unit stays as it was.
    if (plan.refusal)
        throw Stop{ExitUsage, refusalText(*plan.refusal) + "; nothing was written"};
    // Comes after the plan, so a dry run refuses what a real run would refuse, with the same
    // status.
    if (dryRun) {
        std::vector<UnitRun::Change> changes;
        for (const ConfigSetting& s : plan.ordered)
            changes.push_back({s.param, unit.*s.param->field, s.value});
        reportChanges(o, changes, true);
        return ExitDone;
    }
    run.write(plan.ordered);
    // Reached only when every planned write succeeded, since write() throws otherwise.
    reportChanges(o, run.changes_, false);
    return ExitDone;
}

int commandSet(const Options& o)
{
    if (o.command.size() < 2)
        throw Stop{ExitUsage, "usage: bh35q-cli set NAME=VALUE..."};
    PartialConfig wanted;
    // All assignments are parsed before the port is needed, so a typing error in the last one is
    // found without touching the unit.
    for (std::size_t i = 1; i < o.command.size(); ++i) {
        const ConfigSetting s = parseAssignment(o.command[i]);
        for (const ConfigSetting& earlier : wanted)
            if (earlier.param == s.param)
                throw Stop{ExitUsage, std::string(s.param->key) + " is given twice"};
        wanted.push_back(s);
    }
    requireUnit(o);
    UnitRun run(o);
    run.connect();
    run.load();
    return writeChanges(o, run, wanted, false);
}

int commandApply(const Options& o)
{
    requireArguments(o, 1, "apply FILE [--dry-run]");
    const ConfigFile file = readFile(o.command[1]);
    // The values are checked on their own before any port is opened; the rules that depend on the
    // unit wait for the plan in writeChanges.
    for (const ConfigSetting& s : file.settings)
        if (const std::optional<std::string> why = UnwritableValue(s))
            throw Stop{ExitUsage, o.command[1] + ": " + *why + "; nothing was written"};
    requireUnit(o);
    UnitRun run(o);
    run.connect();
    run.load();
    return writeChanges(o, run, file.settings, o.dryRun);
}

int commandDiff(const Options& o)
{
    requireArguments(o, 1, "diff FILE");
    const ConfigFile file = readFile(o.command[1]);
    requireUnit(o);
    UnitRun run(o);
    run.connect();
    run.load();
    PartialConfig differing;
    // The outer loop fixes the order: differences come out in reading order, whatever the order of
    // the file's settings.
    for (const TParam* p : ReadingOrder())
        for (const ConfigSetting& s : ChangedSettings(run.session().config, file.settings))
            if (s.param == p)
                differing.push_back(s);
    if (o.json) {
        json list = json::array();
        for (const ConfigSetting& s : differing)
            list.push_back({{"key", s.param->key},
                            {"unit", valueJson(*s.param, run.session().config.*s.param->field)},
                            {"file", valueJson(*s.param, s.value)}});
        std::cout << json{{"differences", list}}.dump(2) << "\n";
    } else {
        // The unit's value stands left and the file's right, the direction in which apply would
        // change it.
        for (const ConfigSetting& s : differing)
            std::cout << s.param->key << ": " << valueText(*s.param, run.session().config.*s.param->field)
                      << " -> " << valueText(*s.param, s.value) << "\n";
    }
    // Differences are a result and not an error: they give status 1 with nothing on standard
    // error.
    return differing.empty() ? ExitDone : ExitDiffers;
}

int run(int argc, char** argv)
{
    // Scanned before the options are parsed, so --help and --version work anywhere on the line,
    // even next to an unknown option or without a command.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << Usage;
            return ExitDone;
        }
        if (a == "--version") {
            std::cout << "bh35q-cli " BH35Q_VERSION "\n";
            return ExitDone;
        }
    }
    const Options o = parseOptions(argc, argv);
    if (o.command.empty())
        throw Stop{ExitUsage, "no command; try 'bh35q-cli --help'"};
    const std::string& command = o.command[0];
    // Refused instead of ignored: with set, an ignored --dry-run would let the writes happen.
    if (o.dryRun && command != "apply")
        throw Stop{ExitUsage, "--dry-run goes with apply only"};
    if (command == "ports")
        return commandPorts(o);
    // set, apply and diff call requireUnit themselves, after checking their arguments or file, so
    // that those mistakes are reported before a missing port.
    if (command == "set")
        return commandSet(o);
    if (command == "apply")
        return commandApply(o);
    if (command == "diff")
        return commandDiff(o);
    // An unknown command is named before the port is asked for, or a misspelt word without --port
    // would be answered with "no port".
    if (command != "info" && command != "show" && command != "save")
        throw Stop{ExitUsage, "unknown command '" + command + "'; try 'bh35q-cli --help'"};
    requireUnit(o);
    if (command == "info")
        return commandInfo(o);
    if (command == "show")
        return commandShow(o);
    return commandSave(o);
}

}  // namespace

int main(int argc, char** argv)
{
    // The only place that turns a Stop into an exit status. Results go to standard output and
    // messages to standard error, so a script can read them apart.
    try {
        const int status = run(argc, argv);
        std::cout.flush();
        return status;
    } catch (const Stop& stop) {
        // Flushed first, so that on a terminal anything already printed appears above the error
        // line.
        std::cout.flush();
        std::cerr << "bh35q-cli: " << stop.message << "\n";
        return stop.status;
    } catch (const std::exception& e) {
        std::cerr << "bh35q-cli: " << e.what() << "\n";
        // An exception that is not a Stop has no status of its own and ends the run with 4.
        return ExitUnit;
    }
}
