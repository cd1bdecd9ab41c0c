// bh35q-cli end to end: the program as a user runs it, against the virtual unit on a
// pseudo-terminal. Each case gives the command, what it prints, its exit status and what
// the unit holds afterwards.
#include "core/files/config_file.h"
#include "core/history/history_store.h"
#include "core/history/sha256.h"
#include "core/serial/com_port.h"
#include "core/sim/pty_unit.h"
#include "support/cli_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The unit on a pseudo-terminal, told apart from the frames it gets.
class PtyBench {
public:
    PtyBench() : pty_(options()) {}

    const std::string& port() const { return pty_.path(); }
    template <class F>
    auto unit(F f)
    {
        return pty_.withUnit(f);
    }
    PtyUnit& pty() { return pty_; }

    std::map<std::uint8_t, std::uint16_t> memory()
    {
        return unit([](VirtualUnit& u) {
            std::map<std::uint8_t, std::uint16_t> m;
            for (const TParam& p : ParamMap())
                m[p.address] = u.word(p.address);
            return m;
        });
    }
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes()
    {
        return unit([](VirtualUnit& u) { return u.writes(); });
    }
    std::size_t frameCount()
    {
        return unit([](VirtualUnit& u) { return u.framesReceived().size(); });
    }
    // The program's closing frame has reached the unit (it may come in after the program
    // has ended); false when none came within a second.
    bool closed()
    {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, std::chrono::seconds(1), [this] { return closingFrames_ > 0; });
    }

private:
    PtyUnitOptions options()
    {
        PtyUnitOptions o;
        o.paced = false;
        o.log = [this](const std::string& hex) {
            if (hex.rfind("29 ", 0) == 0) {
                std::lock_guard lock(mutex_);
                ++closingFrames_;
                seen_.notify_all();
            }
        };
        return o;
    }

    std::mutex mutex_;
    std::condition_variable seen_;
    int closingFrames_ = 0;
    PtyUnit pty_;
};

std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "bh35q-cli-" + std::to_string(::getpid()) + "-" + name;
}

std::string writeTemp(const std::string& name, const std::string& text)
{
    const std::string path = tempPath(name);
    std::ofstream(path) << text;
    return path;
}

// set and apply record into a history of the tests', never the user's.
const bool HistoryOfTheTests = [] {
    ::setenv("BH35Q_HISTORY", tempPath("history.sqlite").c_str(), 1);
    return true;
}();

// A history file of a test's own, none there yet.
std::string freshHistory(const std::string& name)
{
    const std::string path = tempPath(name);
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
    return path;
}

const char* const AllTwelveChanged = R"({"format": "bh35q-configuration", "version": 1,
 "configuration": {"ai1.range": "0-10V", "ai1.begin": -100, "ai1.end": 2000,
                   "ai2.range": "0-20mA", "ai2.begin": 5, "ai2.end": 29999,
                   "operation": "sqrt", "ao.range": "0-20mA", "ao.begin": -29999, "ao.end": 1,
                   "filter": "polynomial", "reaction": "max"}})";

using Writes = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

struct Case {
    const char* name;
    std::function<void(VirtualUnit&)> unit;  // the unit before the run
    std::vector<std::string> args;           // "{port}" and "{file}" are filled in
    const char* file;                        // the text of {file}, if any
    int status;
    const char* out;                         // a fragment of standard output
    const char* err;                         // a fragment of standard error
    Writes writes;                           // every word written, in order
    bool reachesUnit;                        // a frame went to the unit: the run ends with the closing frame
};

const Case Cases[] = {
    {"info", {}, {"--port", "{port}", "info"}, nullptr, 0,
     "firmware: 1.101/120521\nchannel 2: current (RD14-I)\ntemperature: 25 °C", "", {}, true},
    {"info of a voltage unit as JSON", [](VirtualUnit& u) { u.setWord(80, sr0_10V); },
     {"--json", "--port", "{port}", "info"}, nullptr, 0, "\"channel2\": \"voltage\"", "", {}, true},
    {"show", [](VirtualUnit& u) { u.setWord(102, 0x8AD1); }, {"--port", "{port}", "show"}, nullptr, 0,
     "ai1.range = 4-20mA\nai1.begin = 0\nai1.end = 10000\nai2.range = 4-20mA\nai2.begin = 0\n"
     "ai2.end = 10000\noperation = add\nao.range = 4-20mA\nao.begin = -29999\nao.end = 10000\n"
     "filter = none\nreaction = none\n",
     "", {}, true},
    {"show keeps a value outside the set as its number", [](VirtualUnit& u) { u.setWord(8, 9); },
     {"--port", "{port}", "show"}, nullptr, 0, "filter = 9", "", {}, true},
    {"set writes only what differs", {}, {"--port", "{port}", "set", "ao.begin=-250", "filter=polynomial", "ai1.end=10000"},
     nullptr, 0, "written ao.begin: 0 -> -250", "", {{8, 2}, {102, std::uint16_t(-250)}}, true},
    {"set enters 3.5 mA: output first", [](VirtualUnit& u) { u.setWord(6, sr0_20mA); },
     {"--port", "{port}", "set", "reaction=3.5mA", "ao.range=4-20mA"}, nullptr, 0, "written reaction", "",
     {{6, sr4_20mA}, {44, sl35mADrop}}, true},
    {"set leaves 3.5 mA: reaction first", [](VirtualUnit& u) { u.setWord(44, sl35mADrop); },
     {"--port", "{port}", "set", "ao.range=0-20mA", "reaction=none"}, nullptr, 0, "written ao.range", "",
     {{44, slNoReaction}, {6, sr0_20mA}}, true},
    {"set refuses the output under 3.5 mA", [](VirtualUnit& u) { u.setWord(44, sl35mADrop); },
     {"--port", "{port}", "set", "ao.range=0-20mA"}, nullptr, 2, "", "needs ao.range=4-20mA", {}, true},
    {"set refuses a voltage range on a current unit", {}, {"--port", "{port}", "set", "ai2.range=0-10V"}, nullptr, 2,
     "", "takes only 0-20mA or 4-20mA", {}, true},
    {"set refuses a value out of bounds before opening", {}, {"--port", "{port}", "set", "ao.begin=30000"}, nullptr, 2,
     "", "use a whole number from -29999 to 29999", {}, false},
    {"set refuses an unknown key", {}, {"--port", "{port}", "set", "ao.start=1"}, nullptr, 2, "", "unknown setting 'ao.start'",
     {}, false},
    {"set refuses an unknown value", {}, {"--port", "{port}", "set", "filter=fast"}, nullptr, 2, "",
     "use none, moving-average, polynomial", {}, false},
    {"apply writes all twelve, read back", {}, {"--port", "{port}", "apply", "{file}"}, AllTwelveChanged, 0,
     "written reaction: none -> max", "",
     {{4, sr0_10V}, {6, sr0_20mA}, {8, ftPolynomial}, {80, sr0_20mA}, {94, std::uint16_t(-100)}, {96, 2000}, {98, 5},
      {100, 29999}, {102, std::uint16_t(-29999)}, {104, 1}, {82, opSqrt}, {44, slMaxRise}},
     true},
    {"apply --dry-run writes nothing", {}, {"--port", "{port}", "apply", "{file}", "--dry-run"}, AllTwelveChanged, 0,
     "would write ao.end: 10000 -> 1", "", {}, true},
    {"apply refuses a value no unit may take, before opening", {}, {"--port", "{port}", "apply", "{file}"},
     R"({"format": "bh35q-configuration", "version": 1, "configuration": {"filter": 9}})", 2, "", "filter", {}, false},
    {"apply refuses a file that is no JSON", {}, {"--port", "{port}", "apply", "{file}"}, "{\"format\": ", 2, "", "", {},
     false},
    {"apply of a file for the other kind of unit", {}, {"--port", "{port}", "apply", "{file}"},
     R"({"format": "bh35q-configuration", "version": 1, "configuration": {"ai2.range": "0-10V", "filter": "polynomial"}})",
     2, "", "ai2.range=0-10V is refused", {}, true},
    {"diff, none", {}, {"--port", "{port}", "diff", "{file}"},
     R"({"format": "bh35q-configuration", "version": 1, "configuration": {"ao.end": 10000}})", 0, "", "", {}, true},
    {"diff, two", {}, {"--port", "{port}", "diff", "{file}"}, AllTwelveChanged, 1, "ao.end: 10000 -> 1\nfilter: none -> polynomial",
     "", {}, true},
    {"silent unit", [](VirtualUnit& u) { u.faults.silent = true; }, {"--port", "{port}", "info"}, nullptr, 4, "",
     "no answer from the unit", {}, true},
    {"bad check byte", [](VirtualUnit& u) { u.faults.badCrc = true; }, {"--port", "{port}", "show"}, nullptr, 4, "",
     "invalid reply", {}, true},
    {"not an RD14", [](VirtualUnit& u) { u.unitType = 7; }, {"--port", "{port}", "show"}, nullptr, 4, "", "not an RD14 (unit type 7)",
     {}, true},
    {"read-back differs", [](VirtualUnit& u) { u.faults.stuckWord = 8; }, {"--port", "{port}", "set", "ao.end=5", "filter=polynomial"},
     nullptr, 5, "", "filter was written as polynomial but reads back as none; written before it: none", {{8, 2}}, true},
    {"a write kept but not confirmed", [](VirtualUnit& u) { u.faults.unconfirmedWord = 8; },
     {"--port", "{port}", "set", "filter=polynomial", "ao.end=5000"}, nullptr, 4, "",
     "while writing filter (no reply in time); filter may have been written: running the same command again is "
     "safe, as it writes only what differs; written before it: none",
     {{8, 2}}, true},
    {"a missing port", {}, {"--port", "/dev/bh35q-no-such-port", "info"}, nullptr, 3, "", "the port does not exist", {},
     false},
    {"not a serial port", {}, {"--port", "/dev/null", "info"}, nullptr, 3, "", "not a serial port", {}, false},
    {"history refuses a date that is none", {}, {"history", "--since", "2026-02-30"}, nullptr, 2, "", "--since takes a UTC date",
     {}, false},
    {"history refuses a limit of 0", {}, {"history", "--limit", "0"}, nullptr, 2, "", "--limit takes a whole number", {}, false},
    {"the loop refuses a count that is no number", {}, {"--port", "{port}", "apply", "{file}", "--loop", "--count=2x"},
     AllTwelveChanged, 2, "", "--count takes a whole number from 1 up, not '2x'", {}, false},
    {"a tag that is not UTF-8 is refused before opening", {},
     {"--port", "{port}", "--tag", "\xe8" "erpadlo", "set", "ao.end=5"}, nullptr, 2, "", "--tag is not UTF-8 text", {},
     false},
    {"history verify takes no filter", {}, {"history", "verify", "--failed"}, nullptr, 2, "", "takes no filter", {}, false},
    {"history show refuses a word for a number", {}, {"history", "show", "last"}, nullptr, 2, "", "a record's number", {}, false},
    {"history gives CSV or JSON", {}, {"history", "--csv", "--json"}, nullptr, 2, "", "exclude each other", {}, false},
    {"--no-history goes with writing", {}, {"--port", "{port}", "--no-history", "show"}, nullptr, 2, "",
     "--no-history goes with set and apply", {}, false},
    {"--failed goes with history", {}, {"--port", "{port}", "--failed", "apply", "{file}"}, AllTwelveChanged, 2, "",
     "--failed goes with history only", {}, false},
    {"no command", {}, {"--port", "{port}"}, nullptr, 2, "", "no command", {}, false},
    {"no port", {}, {"show"}, nullptr, 2, "", "no port", {}, false},
    {"an empty port name", {}, {"--port=", "info"}, nullptr, 2, "", "--port needs a port name", {}, false},
    {"an empty port name, apart", {}, {"--port", "", "info"}, nullptr, 2, "", "--port needs a port name", {}, false},
    {"save to a folder that does not exist", {}, {"--port", "{port}", "save", "/bh35q-no-such-folder/rd14.json"},
     nullptr, 6, "", "cannot write /bh35q-no-such-folder/rd14.json: cannot create the file", {}, true},
};

class Cli : public ::testing::TestWithParam<Case> {};

TEST_P(Cli, Case)
{
    const Case& c = GetParam();
    PtyBench bench;
    if (c.unit)
        bench.unit(c.unit);
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (a == "{port}")
            a = bench.port();
        if (a == "{file}")
            a = writeTemp("case.json", c.file);
        args.push_back(a);
    }
    const auto before = bench.memory();
    const RunResult r = runCli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Errors are one line.
    if (!r.err.empty()) {
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }

    EXPECT_EQ(bench.writes(), c.writes);
    auto after = before;
    const int stuck = bench.unit([](VirtualUnit& u) { return u.faults.stuckWord; });
    for (const auto& [address, word] : c.writes)
        if (address != stuck)
            after[address] = word;
    EXPECT_EQ(bench.memory(), after);
    if (c.reachesUnit)
        EXPECT_TRUE(bench.closed());
    else
        EXPECT_EQ(bench.frameCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Cli, ::testing::ValuesIn(Cases), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// A unit whose firmware has no reaction (1.000/000000): no command shows, saves or writes
// word 44, whatever it holds; a file's reaction is left alone with one line, a reaction the
// user names is refused before anything is written.
TEST(CliOlderFirmware, NoReactionSetting)
{
    const char* const leftAlone = "reaction: not on this unit's firmware, left alone\n";
    struct OlderCase {
        const char* name;
        std::vector<std::string> args;  // "{port}" and "{file}" are filled in
        int status;
        const char* out;     // a fragment of standard output
        const char* absent;  // what standard output must not hold
        const char* err;     // a fragment of standard error
        Writes writes;
    };
    const OlderCase cases[] = {
        {"show", {"show"}, 0, "filter = none\n", "reaction", "", {}},
        {"show --json", {"--json", "show"}, 0, "\"filter\": \"none\"", "reaction", "", {}},
        {"save to standard output", {"save", "-"}, 0, "\"filter\": \"none\"", "reaction", "", {}},
        {"set of the reaction", {"set", "ao.end=5", "reaction=zero"}, 2, "", "", "reaction is refused: not on this "
         "unit's firmware (1.000/000000); nothing was written", {}},
        {"apply", {"apply", "{file}"}, 0, leftAlone, "written reaction", "",
         {{4, sr0_10V}, {6, sr0_20mA}, {8, ftPolynomial}, {80, sr0_20mA}, {94, std::uint16_t(-100)}, {96, 2000},
          {98, 5}, {100, 29999}, {102, std::uint16_t(-29999)}, {104, 1}, {82, opSqrt}}},
        {"apply --dry-run --json", {"--json", "apply", "{file}", "--dry-run"}, 0, "\"left_alone\": [\n    \"reaction\"",
         "\"key\": \"reaction\"", "", {}},
        {"diff", {"diff", "{file}"}, 1, leftAlone, "reaction: none ->", "", {}},
    };
    for (const OlderCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyBench bench;
        // Word 44 holds 3.5 mA: on this unit it ties the output to nothing.
        bench.unit([](VirtualUnit& u) {
            u.version = 1000000000;
            u.setWord(44, sl35mADrop);
        });
        std::vector<std::string> args = {"--port", bench.port()};
        for (std::string a : c.args)
            args.push_back(a == "{file}" ? writeTemp("older.json", AllTwelveChanged) : a);
        const RunResult r = runCli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (*c.absent) {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(bench.writes(), c.writes);
        EXPECT_EQ(bench.unit([](VirtualUnit& u) { return u.word(44); }), sl35mADrop);
    }
}

// The line drops after the handshake, the load and two writes with their read-backs: the
// run ends with exit 4, tells a lost line (not a unit gone silent) and names what had been
// written. That the read ends at once when the line drops, not at its limit, is
// PosixSerial.HangUpDuringAnExchangeEndsTheReadAtOnce's; a whole run's time, spawn to exit,
// is the machine's (beside two busy loops it went past three seconds).
TEST(CliLine, DropMidApplyReportsWhatWasWritten)
{
    PtyBench bench;
    bench.unit([](VirtualUnit& u) { u.faults.hangUpAfterFrames = 3 + 12 + 4; });
    const RunResult r = runCli({"--port", bench.port(), "apply", writeTemp("drop.json", AllTwelveChanged)});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("line to the unit"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("while writing filter"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("written before it: ai1.range=0-10V, ao.range=0-20mA"), std::string::npos) << r.err;
    EXPECT_EQ(bench.writes(), (Writes{{4, sr0_10V}, {6, sr0_20mA}}));
}

// The line drops right after the handshake: info names the lost line, not a silent unit.
TEST(CliLine, InfoNamesALostLine)
{
    PtyBench bench;
    bench.unit([](VirtualUnit& u) { u.faults.hangUpAfterFrames = 3; });
    const RunResult r = runCli({"--port", bench.port(), "info"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("the line to the unit on " + bench.port() + " was lost while reading ai2.range"),
              std::string::npos)
        << r.err;
}

// The way out of a 3.5 mA refusal keeps what the user asked for: moving the output away
// from 4-20 mA, the hint is another reaction, never the output back at 4-20 mA.
TEST(CliRefusal, ThreePointFiveMilliampHintFollowsTheUser)
{
    struct Refused {
        std::uint16_t output, reaction;   // what the unit holds
        std::vector<std::string> set;
        const char* hint;
        const char* never;
    };
    const Refused cases[] = {
        {sr4_20mA, sl35mADrop, {"ao.range=0-20mA"}, "give another reaction with it", "set ao.range=4-20mA"},
        {sr0_20mA, slNoReaction, {"reaction=3.5mA"}, "set ao.range=4-20mA together with reaction=3.5mA", "another reaction"},
        {sr4_20mA, slNoReaction, {"ao.range=0-10V", "reaction=3.5mA"}, "cannot go with ao.range=0-10V",
         "set ao.range=4-20mA"},
    };
    for (const Refused& c : cases) {
        PtyBench bench;
        bench.unit([&c](VirtualUnit& u) {
            u.setWord(6, c.output);
            u.setWord(44, c.reaction);
        });
        std::vector<std::string> args = {"--port", bench.port(), "set"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        const RunResult r = runCli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
        EXPECT_TRUE(bench.writes().empty());
    }
}

// Output that cannot be written fails the run: a full disk behind standard output.
TEST(CliLine, OutputToAFullDiskFails)
{
    const std::string err = tempPath("full.err");
    const std::string command = std::string(BH35Q_CLI_PATH) + " --demo show --json >/dev/full 2>" + err;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
    std::ifstream in(err);
    const std::string message((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(message.find("bh35q-cli: cannot write the output: No space left on device"), std::string::npos)
        << message;
}

TEST(CliLine, BusyPortIsRefusedWithItsReason)
{
    PtyBench bench;
    TComPort holder;
    holder.SetDeviceName(bench.port());
    holder.SetActive(true);
    const RunResult r = runCli({"--port", bench.port(), "info"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
}

// What one unit holds, saved and applied to a second unit, leaves the two the same.
TEST(CliLine, SaveThenApplyMakesASecondUnitIdentical)
{
    PtyBench first, second;
    first.unit([](VirtualUnit& u) {
        u.setWord(4, sr0_20mA);
        u.setWord(96, std::uint16_t(-7));
        u.setWord(82, opAvg);
        u.setWord(44, slZeroDrop);
        u.setWord(104, 29999);
    });
    const std::string path = tempPath("saved.json");
    const RunResult saved = runCli({"--port", first.port(), "save", path});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const RunResult applied = runCli({"--port", second.port(), "apply", path});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(second.memory(), first.memory());
    const RunResult diff = runCli({"--port", second.port(), "diff", path});
    EXPECT_EQ(diff.status, 0) << diff.out;

    const RunResult stdoutSave = runCli({"--port", first.port(), "save", "-"});
    ASSERT_EQ(stdoutSave.status, 0);
    const ConfigFileRead read = ReadConfigFile(stdoutSave.out);
    ASSERT_TRUE(read.file) << int(read.error.message.problem);
    EXPECT_EQ(read.file->settings.size(), 12u);
    EXPECT_EQ(read.file->unit.port, first.port());
}

TEST(CliLine, HelpVersionAndTrace)
{
    const RunResult help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("apply FILE [--dry-run]"), std::string::npos);
    const RunResult version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("bh35q-cli ", 0), 0u);

    PtyBench bench;
    const RunResult traced = runCli({"--trace", "--port", bench.port(), "info"});
    EXPECT_EQ(traced.status, 0);
    EXPECT_NE(traced.err.find("-> FF "), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("<- FF "), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("-> 29 "), std::string::npos) << traced.err;  // the closing frame
}


// --- The history that set and apply keep.

using Json = nlohmann::ordered_json;

Json historyJson(const std::string& history, std::vector<std::string> filters = {})
{
    std::vector<std::string> args = {"--history", history, "history", "--json"};
    args.insert(args.end(), filters.begin(), filters.end());
    const RunResult r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
}

// An apply of all twelve: one record with the unit as found and as left, every write read
// back, the file's name and SHA-256, the tag; listed as text, CSV and JSON, and shown.
TEST(CliHistory, ApplyRecordsAndHistoryReadsItBack)
{
    PtyBench bench;
    const std::string history = freshHistory("apply.sqlite");
    const std::string file = writeTemp("recorded.json", AllTwelveChanged);
    const RunResult applied = runCli({"--port", bench.port(), "--history", history, "--tag", "PS3 FT-101", "apply", file});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");

    const Json list = historyJson(history);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    const Json& r = list[0];
    EXPECT_EQ(r["id"], 1);
    EXPECT_EQ(r["tool"], "cli");
    EXPECT_EQ(r["command"], "apply " + file);
    EXPECT_EQ(r["port"], bench.port());
    EXPECT_EQ(r["tag"], "PS3 FT-101");
    EXPECT_EQ(r["type"], 15);
    EXPECT_EQ(r["firmware"], "1.101/120521");
    EXPECT_EQ(r["channel2"], "current");
    EXPECT_EQ(r["temperature"], 25);
    EXPECT_EQ(r["file"], file);
    EXPECT_EQ(r["file_sha256"], Sha256Hex(AllTwelveChanged));
    EXPECT_EQ(r["files"], Json::parse(R"([{"name": ")" + file + R"(", "sha256": ")" + Sha256Hex(AllTwelveChanged) + R"("}])"));
    EXPECT_EQ(r["result"], "done");
    EXPECT_TRUE(r["error"].is_null());
    EXPECT_FALSE(r["operator"].is_null());
    EXPECT_EQ(r["as_found"]["ai1.range"], "4-20mA");
    EXPECT_EQ(r["as_found"]["ao.end"], 10000);
    const Json file_ = Json::parse(AllTwelveChanged);
    EXPECT_EQ(r["as_left"], file_["configuration"]) << r["as_left"].dump();
    ASSERT_EQ(r["writes"].size(), 12u);
    EXPECT_EQ(r["writes"][0], Json::parse(R"({"key": "ai1.range", "from": "4-20mA", "to": "0-10V",
                                             "outcome": "written", "read_back": "0-10V"})"));
    for (const Json& w : r["writes"])
        EXPECT_EQ(w["outcome"], "written") << w.dump();

    const RunResult text = runCli({"--history", history, "history"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("1  "), std::string::npos);
    EXPECT_NE(text.out.find("  done  " + bench.port() + "  PS3 FT-101  1.101/120521  12 writes  cli apply "), std::string::npos)
        << text.out;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1) << text.out;

    const RunResult csv = runCli({"--history", history, "history", "--csv"});
    EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBFid,started,ended,tool,command,", 0), 0u) << csv.out;  // for spreadsheets
    EXPECT_NE(csv.out.find(",PS3 FT-101,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",done,,12,ai1.range=0-10V "), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(" reaction=max," + file + " " + Sha256Hex(AllTwelveChanged) + "\r\n"), std::string::npos)
        << csv.out;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), std::count(csv.out.begin(), csv.out.end(), '\r'));

    const RunResult shown = runCli({"--history", history, "history", "show", "1"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("record 1: done"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("ai1.range    4-20mA          0-10V           changed"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("12. reaction: none -> max  written, read back max"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("file:        " + file + "\nfile sha256: " + Sha256Hex(AllTwelveChanged)), std::string::npos)
        << shown.out;
    const RunResult shownJson = runCli({"--history", history, "--json", "history", "show", "1"});
    EXPECT_EQ(Json::parse(shownJson.out, nullptr, false), r);
    EXPECT_EQ(runCli({"--history", history, "history", "show", "2"}).status, 2);
}

// A run that stops in its writes leaves a record of what it did and why it stopped; the
// list finds it among the failed ones.
TEST(CliHistory, ARunThatStopsIsRecordedWithWhy)
{
    const std::string history = freshHistory("stops.sqlite");
    {
        PtyBench bench;
        bench.unit([](VirtualUnit& u) { u.faults.stuckWord = 8; });
        const RunResult r = runCli({"--port", bench.port(), "--history", history, "set", "ao.end=5", "filter=polynomial"});
        EXPECT_EQ(r.status, 5) << r.err;
    }
    {
        PtyBench bench;
        bench.unit([](VirtualUnit& u) { u.faults.hangUpAfterFrames = 3 + 12 + 4; });
        const RunResult r = runCli({"--port", bench.port(), "--history", history, "apply", writeTemp("drop.json", AllTwelveChanged)});
        EXPECT_EQ(r.status, 4) << r.err;
    }
    PtyBench bench;
    EXPECT_EQ(runCli({"--port", bench.port(), "--history", history, "--tag", "last", "set", "ao.end=5"}).status, 0);

    const Json failed = historyJson(history, {"--failed"});
    ASSERT_EQ(failed.size(), 2u) << failed.dump();
    const Json& dropped = failed[0];
    EXPECT_EQ(dropped["result"], "failed");
    EXPECT_NE(dropped["error"].get<std::string>().find("line to the unit"), std::string::npos) << dropped["error"];
    ASSERT_EQ(dropped["writes"].size(), 3u) << dropped.dump();
    EXPECT_EQ(dropped["writes"][2]["outcome"], "failed");
    EXPECT_TRUE(dropped["writes"][2]["read_back"].is_null());
    EXPECT_EQ(dropped["as_left"]["ai1.range"], "0-10V");
    EXPECT_EQ(dropped["as_left"]["filter"], "none");

    const Json& stuck = failed[1];
    EXPECT_EQ(stuck["result"], "read-back-differs");
    ASSERT_EQ(stuck["writes"].size(), 1u);
    EXPECT_EQ(stuck["writes"][0], Json::parse(R"({"key": "filter", "from": "none", "to": "polynomial",
                                                 "outcome": "read-back-differs", "read_back": "none"})"));
    EXPECT_EQ(stuck["as_left"]["filter"], "none");

    EXPECT_EQ(historyJson(history).size(), 3u);
    EXPECT_EQ(historyJson(history, {"--limit", "1"})[0]["result"], "done");
    EXPECT_EQ(historyJson(history, {"--tag", "last"}).size(), 1u);
    EXPECT_GE(historyJson(history, {"--port", bench.port()}).size(), 1u);
    EXPECT_EQ(historyJson(history, {"--port", bench.port() + "0"}).size(), 0u);  // an exact match
    EXPECT_EQ(historyJson(history, {"--since", "2999-01-01"}).size(), 0u);
}

// A SQL statement run on the history as another program would, going round the program.
void alterHistory(const std::string& history, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
    sqlite3_free(message);
    sqlite3_close(db);
}

// Each closed record carries its place in the station's chain and its hash: shown shortened,
// given whole as JSON. `history verify` finds a record changed and a record removed, by
// hand, going round the program's guards, naming the station and the record.
TEST(CliHistory, VerifyFindsARecordChangedAndARecordRemoved)
{
    PtyBench bench;
    const std::string history = freshHistory("verify.sqlite");
    EXPECT_EQ(runCli({"--history", history, "history", "verify"}).out, "0 records, chain intact\n");
    for (const char* value : {"ao.end=5", "ao.end=6", "ao.end=7", "ao.end=8"})
        ASSERT_EQ(runCli({"--port", bench.port(), "--history", history, "set", value}).status, 0);
    const RunResult intact = runCli({"--history", history, "history", "verify"});
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, "4 records, chain intact\n");

    const Json list = historyJson(history);
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& r = list[3 - i];  // newest first
        EXPECT_EQ(r["chain_seq"], i + 1) << r.dump();
        EXPECT_EQ(r["hash"].get<std::string>().size(), 64u) << r.dump();
        EXPECT_EQ(r["chain_prev"], i == 0 ? Json(nullptr) : list[4 - i]["hash"]) << r.dump();
    }
    const std::string hash2 = list[2]["hash"];
    const RunResult shown = runCli({"--history", history, "history", "show", "2"});
    EXPECT_NE(shown.out.find("\nhash:        " + hash2.substr(0, 16) + "\xE2\x80\xA6 (chain 2)\n"), std::string::npos)
        << shown.out;
    EXPECT_EQ(Json::parse(runCli({"--history", history, "--json", "history", "show", "2"}).out)["hash"], hash2);

    std::string station;
    {
        HistoryStore::Options reader;
        reader.readOnly = true;
        auto opened = HistoryStore::open(history, reader);
        ASSERT_TRUE(opened.store);
        ASSERT_FALSE(opened.store->station(station));
    }
    // A tag changed by hand.
    alterHistory(history, "DROP TRIGGER records_closed_update; UPDATE records SET tag = 'X' WHERE id = 2");
    RunResult broken = runCli({"--history", history, "history", "verify"});
    EXPECT_EQ(broken.status, 1) << broken.err;
    EXPECT_EQ(broken.out.rfind("station " + station + ": record 2 (chain 2): its content does not match its hash " +
                                   hash2.substr(0, 16) + "\xE2\x80\xA6",
                               0),
              0u)
        << broken.out;
    EXPECT_NE(broken.out.find("\n4 records, 1 broken\n"), std::string::npos) << broken.out;
    EXPECT_EQ(std::count(broken.out.begin(), broken.out.end(), '\n'), 2) << broken.out;

    // Record 3 removed with its parts.
    alterHistory(history, "DROP TRIGGER records_closed_delete; DROP TRIGGER writes_closed_delete; "
                          "DROP TRIGGER files_closed_delete; DELETE FROM writes WHERE record_id = 3; "
                          "DELETE FROM files WHERE record_id = 3; DELETE FROM records WHERE id = 3");
    broken = runCli({"--history", history, "history", "verify"});
    EXPECT_EQ(broken.status, 1) << broken.err;
    EXPECT_NE(broken.out.find("\nstation " + station + ": record 4 (chain 4): the record before it, chain 3, is missing\n"),
              std::string::npos)
        << broken.out;
    EXPECT_NE(broken.out.find("\n3 records, 2 broken\n"), std::string::npos) << broken.out;
}

// A history an older version wrote a tag into as other bytes than UTF-8 (a terminal set to
// ISO 8859-2): listed, shown and exported with U+FFFD in their place, where it once stopped
// the program; this version takes no such tag.
TEST(CliHistory, AnOlderTagThatIsNotUtf8IsReadAsUtf8)
{
    const std::string history = freshHistory("latin2.sqlite");
    // Version 4, as the version before this one made it.
    std::string older;
    for (int v = 0; v < 4; ++v)
        older += HistoryMigrations()[std::size_t(v)];
    alterHistory(history, older + "PRAGMA application_id = " + std::to_string(HistoryApplicationId) +
                              "; PRAGMA user_version = 4");
    alterHistory(history, "INSERT INTO records (started, tool, tag, as_found) VALUES "
                          "('2026-12-17T06:00:00.000Z', 'cli', CAST(x'e865727061646c6f' AS TEXT), '{}')");
    const RunResult json = runCli({"--history", history, "history", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Json::parse(json.out, nullptr, false)[0]["tag"], "\xEF\xBF\xBD" "erpadlo") << json.out;
    const RunResult shown = runCli({"--history", history, "history", "show", "1"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("tag:         \xEF\xBF\xBD" "erpadlo\n"), std::string::npos) << shown.out;
    EXPECT_EQ(runCli({"--history", history, "history", "--csv"}).status, 0);
}

// Nothing is recorded without a write, nor with --no-history; a history not there yet lists
// as empty and is not made by reading it.
TEST(CliHistory, NoWriteNoRecord)
{
    PtyBench bench;
    const std::string history = freshHistory("none.sqlite");
    const std::string file = writeTemp("none.json", AllTwelveChanged);
    EXPECT_EQ(runCli({"--port", bench.port(), "--history", history, "apply", file, "--dry-run"}).status, 0);
    EXPECT_EQ(runCli({"--port", bench.port(), "--history", history, "set", "ao.end=10000"}).status, 0);  // holds it already
    EXPECT_EQ(runCli({"--port", bench.port(), "--history", history, "show"}).status, 2);
    EXPECT_EQ(runCli({"--port", bench.port(), "--no-history", "apply", file}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(history));
    EXPECT_EQ(historyJson(history), Json::array());
    const RunResult csv = runCli({"--history", history, "history", "--csv"});
    EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBFid,started,", 0), 0u);
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1);
    EXPECT_FALSE(std::filesystem::exists(history));
}

// `history` only reads: a history of an older version is listed as it is, neither brought up
// to date nor switched to another journal, its bytes as they were. A record left open, and
// what a newer version wrote that this one cannot read, are shown for what they are.
TEST(CliHistory, HistoryOnlyReadsAndShowsWhatItCannotRead)
{
    const std::string history = freshHistory("older.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
        for (const char* sql : {HistoryMigrations()[0], HistoryMigrations()[1],
                                "PRAGMA user_version = 2;"
                                "INSERT INTO records (started, tool, command, port, file, file_sha256, as_found) "
                                "VALUES ('2026-12-17T06:00:00.000Z', 'cli', 'apply', 'COM3', 'čerpadlo.json', 'ab', "
                                "'{\"ai1.range\":\"4-20mA\",\"ai9.gain\":3}');"
                                "INSERT INTO writes VALUES (1, 1, 'ai1.range', '4-20mA', '0-10V', 'written', '0-10V');"
                                "INSERT INTO writes VALUES (1, 2, 'ai9.gain', '3', '4', 'written', '4');"})
            ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    const auto bytes = [&history] {
        std::ifstream in(history, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();

    const Json list = historyJson(history);
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["files"], Json::parse(R"([{"name": "čerpadlo.json", "sha256": "ab"}])"));
    EXPECT_EQ(list[0]["as_found"]["ai9.gain"], 3);
    ASSERT_EQ(list[0]["writes"].size(), 2u);
    EXPECT_EQ(list[0]["writes"][1]["key"], "ai9.gain");
    EXPECT_EQ(runCli({"--history", history, "history", "--csv"}).status, 0);
    const RunResult shown = runCli({"--history", history, "history", "show", "1"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("file:        čerpadlo.json"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("ai9.gain     3               ?               (as stored)"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  2. ai9.gain: 3 -> 4  written, read back 4  (as stored)"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("written by a newer version"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("(not closed: the program writing it is still at work, or it ended before closing"),
              std::string::npos)
        << shown.out;
    EXPECT_EQ(shown.out.find("lost the unit"), std::string::npos) << shown.out;

    EXPECT_TRUE(bytes() == before) << "the history was changed by reading it";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
    for (const auto& [sql, expected] : {std::pair<const char*, const char*>{"PRAGMA user_version", "2"},
                                        {"PRAGMA journal_mode", "delete"},
                                        {"PRAGMA application_id", "0"}}) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), expected) << sql;
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

// --- Outside text on the terminal: another station's record, a file's or a port's name.

// The bytes a terminal would run, left raw: ESC, BEL, CR, DEL and the C1 CSI (the tests'
// texts hold no letter whose UTF-8 has the byte 0x9b).
void expectNoRawControl(const std::string& text, const std::string& what)
{
    for (const char raw : {'\x1b', '\x07', '\r', '\x7f', '\x9b'})
        EXPECT_EQ(text.find(raw), std::string::npos)
            << what << " holds the byte " << int(static_cast<unsigned char>(raw)) << " raw:\n" << text;
}

// A record whose every text holds escape sequences (clear the screen, write the clipboard,
// rewind the row, start a new one, the 8-bit CSI, an invalid byte): `history` and `history
// show` show each as \x1b..., a record stays one row, and JSON carries the same texts in
// its own escapes.
TEST(CliShownText, AStationsTextIsShownEscaped)
{
    const std::string history = freshHistory("hostile.sqlite");
    const std::string clear = "\x1b[2J", clipboard = "\x1b]52;c;aGVsbG8=\x07", csi = "\xC2\x9B" "31m";
    HistoryContext c;
    c.tool = "cli";
    c.command = "apply pump" + clear + ".json";
    c.version = "1.0.0.0";
    c.operatorName = "technik" + clipboard;
    c.host = "bench\r";
    c.port = "ttyUSB0" + csi;
    c.firmware = "1.101/120521\x7f";
    c.file = "pump\n2 done.json";
    c.fileSha256 = "ab";
    // A newline and a row of its own that would pass for a record that went well.
    c.tag = "PS3" + clear + "\rok\n9  2026-12-17 08:31:02Z  done \\x1b Mari\xE8";
    {
        HistoryStore::Opened opened = HistoryStore::open(history);
        ASSERT_TRUE(opened.store) << HistoryMessage(opened.error, history);
        std::int64_t id = 0;
        ASSERT_FALSE(opened.store->begin(c, AllSettings(TDeviceConfig{}), id));
        ASSERT_FALSE(opened.store->close(id, AllSettings(TDeviceConfig{}), HistoryResult::Failed, "lost" + clipboard));
    }
    // The byte that is not UTF-8 was kept as U+FFFD, which is text to show as it is.
    const std::string shownTag = "PS3\\x1b[2J\\x0dok\\x0a9  2026-12-17 08:31:02Z  done \\\\x1b Mari\xef\xbf\xbd";

    const RunResult listed = runCli({"--history", history, "history"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    expectNoRawControl(listed.out, "history");
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << "one record, one row:\n" << listed.out;
    EXPECT_NE(listed.out.find("  failed  ttyUSB0\\xc2\\x9b31m  " + shownTag +
                              "  1.101/120521\\x7f  0 writes  cli apply pump\\x1b[2J.json\n"),
              std::string::npos)
        << listed.out;

    const RunResult shown = runCli({"--history", history, "history", "show", "1"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    expectNoRawControl(shown.out, "history show");
    const std::string lines[] = {"\ncommand:     cli apply pump\\x1b[2J.json\n",
                                 "\noperator:    technik\\x1b]52;c;aGVsbG8=\\x07 on bench\\x0d\n",
                                 "\nport:        ttyUSB0\\xc2\\x9b31m\n",
                                 "\nfile:        pump\\x0a2 done.json\n",
                                 "\ntag:         " + shownTag + "\n",
                                 "\nerror:       lost\\x1b]52;c;aGVsbG8=\\x07\n",
                                 "firmware 1.101/120521\\x7f\n"};
    for (const std::string& line : lines)
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;

    // JSON: the same texts, in JSON's escapes; the invalid byte as U+FFFD, never a throw.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"history"}, {"history", "show", "1"}}) {
        std::vector<std::string> args = {"--history", history, "--json"};
        args.insert(args.end(), command.begin(), command.end());
        const RunResult asJson = runCli(args);
        ASSERT_EQ(asJson.status, 0) << asJson.err;
        expectNoRawControl(asJson.out, "history --json");
        const Json parsed = Json::parse(asJson.out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << asJson.out;
        const Json& r = parsed.is_array() ? parsed.at(0) : parsed;
        EXPECT_EQ(r["operator"], c.operatorName);
        EXPECT_EQ(r["host"], c.host);
        EXPECT_EQ(r["port"], c.port);
        EXPECT_EQ(r["firmware"], c.firmware);
        EXPECT_EQ(r["error"], "lost" + clipboard);
        EXPECT_EQ(r["tag"], "PS3" + clear + "\rok\n9  2026-12-17 08:31:02Z  done \\x1b Mari\xEF\xBF\xBD");
    }
}

// An error message quotes what it names as shown text: a file's, a port's or a history's
// name, an unknown command or setting; one line, nothing raw. A usage message keeps the
// command table's own lines.
TEST(CliShownText, MessagesAndPortNamesShowOutsideTextEscaped)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string shown;  // in standard output or error
    } cases[] = {
        {{"--history", tempPath("none\x1b]52;c;aGk=\x07.sqlite"), "history", "show", "1"}, 2,
         "none\\x1b]52;c;aGk=\\x07.sqlite"},
        {{"--port", "ttyUSB9", "diff", tempPath("pump\r\x1b[2K.json")}, 2, "pump\\x0d\\x1b[2K.json\": no such file"},
        {{"\x1b[2J\xC2\x9B" "1m"}, 2, "unknown command '\\x1b[2J\\xc2\\x9b1m'"},
        {{"set", "ao.end\x7f=1"}, 2, "unknown setting 'ao.end\\x7f'"},
        {{"--port", "/dev/bh35q-no-such\x1b[2J", "info"}, 3, "cannot open /dev/bh35q-no-such\\x1b[2J: the port does not exist"},
        {{"scan", "/dev/bh35q-no-such\n\x1b[2J"}, 4, "/dev/bh35q-no-such\\x0a\\x1b[2J  missing: no such port\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.shown << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
        expectNoRawControl(r.out + r.err, c.shown);
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    const RunResult usage = runCli({"history", "show"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: bh35q-cli history [--since"), std::string::npos) << usage.err;
    EXPECT_NE(usage.err.find("\n       bh35q-cli history show ID\n"), std::string::npos) << usage.err;
}

// A history that cannot be written: one warning naming the file, and the unit is written
// all the same. Reading such a file gives exit 7.
TEST(CliHistory, AHistoryThatCannotBeWrittenDoesNotStopTheWork)
{
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the history's path
        const char* warning;
        int readStatus;  // of `history` on it
    };
    sqlite3* holder = nullptr;
    const Case cases[] = {
        {"not a database", [] { return writeTemp("text.sqlite", std::string(3000, 'x')); }, "is not a history file", 7},
        {"a folder that cannot be made",
         [] { return writeTemp("plain", "x") + "/history.sqlite"; }, "cannot write the history", 0},
        {"a newer schema",
         [] {
             const std::string path = freshHistory("newer.sqlite");
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             return path;
         },
         "newer version", 7},
        {"locked past the busy timeout",
         [&holder] {
             const std::string path = freshHistory("locked.sqlite");
             EXPECT_EQ(runCli({"--history", path, "history"}).status, 0);
             auto made = HistoryStore::open(path);  // a history with its schema
             EXPECT_TRUE(made.store);
             sqlite3_open(path.c_str(), &holder);
             EXPECT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
             return path;
         },
         "stayed locked by another program", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string history = c.make();
        std::string before;
        {
            std::ifstream in(history, std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(in), {});
        }
        PtyBench bench;
        const RunResult r = runCli({"--port", bench.port(), "--history", history, "set", "ao.end=5"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("written ao.end: 10000 -> 5"), std::string::npos) << r.out;
        EXPECT_EQ(bench.writes(), (Writes{{104, 5}}));
        EXPECT_EQ(r.err.rfind("bh35q-cli: warning: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(history), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the unit is written all the same"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (holder) {
            sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder);
            holder = nullptr;
            EXPECT_EQ(historyJson(history), Json::array());
            continue;
        }
        std::string after;
        {
            std::ifstream in(history, std::ios::binary);
            after.assign(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(after, before) << "the file was changed";
        EXPECT_EQ(runCli({"--history", history, "history"}).status, c.readStatus);
    }
}

// --- A bench of units: several ports at once, and the production loop.

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Three units, the second going silent after two words of its apply: the other two are
// done, the exit status is 4, and its error line names the port and what was written.
TEST(CliBench, UnitSilentMidApplyLeavesTheOthersDone)
{
    PtyBench a, b, c;
    b.unit([](VirtualUnit& u) { u.faults.silentAfterFrames = 3 + 12 + 4; });
    const RunResult r = runCli({"--port", a.port(), "--port", b.port(), "--port", c.port(), "apply",
                                writeTemp("bench.json", AllTwelveChanged)});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.out.find(a.port() + ": written reaction: none -> max\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.port() + ": written reaction: none -> max\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, b.port() + ": no answer from the unit on " + b.port() +
                         " while writing filter (no reply in time); filter may have been written: running the same "
                         "command again is safe, as it writes only what differs; written before it: "
                         "ai1.range=0-10V, ao.range=0-20mA\n");
    EXPECT_EQ(linesOf(r.out).back(), "3 units: 2 done, 1 failed (" + b.port() + ")");
    EXPECT_EQ(a.writes().size(), 12u);
    EXPECT_EQ(c.writes().size(), 12u);
    EXPECT_TRUE(a.closed() && b.closed() && c.closed());
}

// With --fail-fast the units still writing stop after the word under way and say why,
// with the failing unit's status.
TEST(CliBench, FailFastStopsTheOthers)
{
    PtyBench a, b;
    a.unit([](VirtualUnit& u) { u.faults.hangUpAfterFrames = 3; });  // fails at the load
    b.unit([](VirtualUnit& u) { u.faults.replyDelayMs = 40; });        // still loading then
    const RunResult r = runCli({"--fail-fast", "--port", a.port(), "--port", b.port(), "apply",
                                writeTemp("failfast.json", AllTwelveChanged)});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find(b.port() + ": stopped: " + a.port() + " failed; nothing was written\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(linesOf(r.out).back(), "2 units: 0 done, 1 failed (" + a.port() + "), 1 stopped (" + b.port() + ")");
    EXPECT_TRUE(b.writes().empty());
}

// Many units, each printing many lines: each unit's lines come together, never mixed with
// another's.
TEST(CliBench, LinesOfUnitsNeverInterleave)
{
    std::vector<std::unique_ptr<PtyBench>> units;
    std::vector<std::string> args;
    for (int i = 0; i < 6; ++i) {
        units.push_back(std::make_unique<PtyBench>());
        args.insert(args.end(), {"--port", units.back()->port()});
    }
    args.push_back("show");
    const RunResult r = runCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 6u * 12u + 1u);
    for (std::size_t block = 0; block < 6; ++block) {
        const std::string port = lines[block * 12].substr(0, lines[block * 12].find(": "));
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(lines[block * 12 + i].rfind(port + ": ", 0), 0u) << r.out;
    }
    EXPECT_EQ(lines.back(), "6 units: 6 done");
}

// --json: one array in the order of the ports, each with its status, error and result.
TEST(CliBench, JsonArrayInPortOrder)
{
    PtyBench a, b;
    b.unit([](VirtualUnit& u) { u.unitType = 7; });
    const RunResult r = runCli({"--json", "--port", b.port(), "--port", a.port(), "set", "filter=polynomial"});
    EXPECT_EQ(r.status, 4);
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["port"], b.port());
    EXPECT_EQ(j[0]["status"], 4);
    EXPECT_NE(j[0]["error"].get<std::string>().find("not an RD14"), std::string::npos);
    EXPECT_TRUE(j[0]["result"].is_null());
    EXPECT_EQ(j[1]["port"], a.port());
    EXPECT_EQ(j[1]["status"], 0);
    EXPECT_TRUE(j[1]["error"].is_null());
    EXPECT_EQ(j[1]["result"]["written"][0]["to"], "polynomial");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(CliBench, UsageErrorsBeforeAnyPortOpens)
{
    PtyBench a, b;
    const std::string file = writeTemp("usage.json", AllTwelveChanged);
    const std::vector<std::vector<std::string>> cases = {
        {"--port", a.port(), "--port", b.port(), "save", "-"},
        {"--port", a.port(), "apply", file, "--loop", "--dry-run"},
        {"--port", a.port(), "--port", a.port(), "info"},
        {"--port", a.port(), "show", "--loop"},
        {"--port", a.port(), "apply", file, "--count", "2"},
        {"--port", a.port(), "apply", file, "--loop", "--count", "0"},
    };
    for (const auto& args : cases) {
        const RunResult r = runCli(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
    }
    EXPECT_EQ(a.frameCount() + b.frameCount(), 0u);
}

// The loop on two slots, each with a unit in place: --count 2 programs both, one line each,
// then the summary. The unit on the first slot has no reaction: its line says so.
TEST(CliLoop, CountEndsItWithTheSummary)
{
    PtyBench a, b;
    a.unit([](VirtualUnit& u) { u.version = 1000000000; });
    b.unit([](VirtualUnit& u) { u.faults.stuckWord = 8; });
    const RunResult r = runCli({"--port", a.port(), "--port", b.port(), "apply",
                                writeTemp("loop.json", AllTwelveChanged), "--loop", "--count", "2"});
    EXPECT_EQ(r.status, 5) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::string done = lines[0], failed = lines[1];
    if (done.find("FAILED") != std::string::npos)
        std::swap(done, failed);
    EXPECT_EQ(done.rfind("#", 0), 0u);
    EXPECT_NE(done.find(" " + a.port() + " done, 11 settings written, "), std::string::npos) << done;
    EXPECT_NE(done.find(" s; reaction: not on this unit's firmware, left alone"), std::string::npos) << done;
    EXPECT_NE(failed.find(" " + b.port() + " FAILED: filter was written as polynomial but reads back as none"),
              std::string::npos)
        << failed;
    EXPECT_EQ(lines[2], "programmed 1, failed 1");
    EXPECT_EQ(a.writes().size(), 11u);
}

// SIGINT ends the loop with the summary; JSON Lines give a line per unit at once.
TEST(CliLoop, InterruptEndsItWithTheSummary)
{
    PtyBench a;
    bool interrupted = false;
    const RunResult r = runCli({"--json", "--port", a.port(), "apply", writeTemp("sigint.json", AllTwelveChanged), "--loop"},
                               std::chrono::seconds(20), [&](pid_t pid, const std::string& out) {
                                   if (!interrupted && out.find("\n") != std::string::npos) {
                                       interrupted = true;
                                       ::kill(pid, SIGINT);
                                   }
                               });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const auto unit = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(unit["n"], 1);
    EXPECT_EQ(unit["port"], a.port());
    EXPECT_EQ(unit["status"], 0);
    EXPECT_TRUE(unit["error"].is_null());
    EXPECT_EQ(unit["written"].size(), 12u);
    EXPECT_EQ(unit["written"][0]["key"], "ai1.range");
    EXPECT_EQ(unit["left_alone"], nlohmann::json::array());
    EXPECT_TRUE(unit["seconds"].is_number());
    EXPECT_EQ(nlohmann::json::parse(lines[1]), (nlohmann::json{{"programmed", 1}, {"failed", 0}}));
}

// A unit left in place that misses one ask (its reply lost, cut short or garbled) is not
// reported again: the same unit is programmed a second time only after it was taken off for
// two asks and put back, once its script of identify replies has been used up. Each case a
// slot of one loop; the failed units' lines say FAILED both times.
TEST(CliLoop, OneMissedAskIsNotANewUnit)
{
    struct Case {
        const char* replies;  // VirtualUnitFaults::identifyReplies
        bool fails;
    };
    const Case cases[] = {{"..l..ll..", false}, {"..l..ll..", true}, {"..s..ll..", false},
                          {"..s..ll..", true},  {"..g..ll..", false}, {"..g..ll..", true}};
    std::vector<std::unique_ptr<PtyBench>> units;
    std::vector<std::string> args = {"--no-history"};
    for (const Case& c : cases) {
        units.push_back(std::make_unique<PtyBench>());
        units.back()->unit([&](VirtualUnit& u) {
            u.faults.identifyReplies = c.replies;
            if (c.fails)
                u.faults.stuckWord = 8;
        });
        args.insert(args.end(), {"--port", units.back()->port()});
    }
    const std::string count = std::to_string(2 * std::size(cases));
    args.insert(args.end(), {"apply", writeTemp("missed.json", AllTwelveChanged), "--loop", "--count", count});
    const RunResult r = runCli(args, std::chrono::seconds(40));
    EXPECT_EQ(r.status, 5) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2 * std::size(cases) + 1) << r.out;
    EXPECT_EQ(lines.back(), "programmed 6, failed 6");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].replies + std::string(cases[i].fails ? ", failed" : ""));
        const std::string& port = units[i]->port();
        const auto mine = std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(" " + port + " ") != std::string::npos; });
        EXPECT_EQ(mine, 2);
        EXPECT_EQ(units[i]->unit([](VirtualUnit& u) { return u.faults.identifyReplies; }), "");
    }
}

// A slot whose port cannot be opened stops the loop before anything is written.
TEST(CliLoop, PortThatDoesNotOpenStopsItBeforeAnyWrite)
{
    PtyBench a;
    const RunResult r = runCli({"--port", a.port(), "--port", "/dev/bh35q-no-such-port", "apply",
                                writeTemp("noport.json", AllTwelveChanged), "--loop"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("/dev/bh35q-no-such-port: "), std::string::npos) << r.err;
    EXPECT_EQ(a.frameCount(), 0u);
    EXPECT_TRUE(r.out.empty()) << r.out;
}

}  // namespace

namespace {

// scan over pseudo-terminals: the order of the ports named, each line's words, the JSON
// keys, --first, and the exit statuses.
TEST(CliScan, EachPortALineInTheOrderNamed)
{
    PtyBench unit, silent, bad, voltage;
    silent.unit([](VirtualUnit& u) { u.faults.silent = true; });
    bad.unit([](VirtualUnit& u) { u.faults.badCrc = true; });
    voltage.unit([](VirtualUnit& u) { u.setWord(80, sr0_10V); });
    const RunResult r = runCli({"scan", silent.port(), unit.port(), bad.port(), voltage.port(), "/dev/bh35q-none"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, silent.port() + "  silent\n" + unit.port() +
                         "  RD14  firmware 1.101/120521  channel 2 current  25 °C\n" + bad.port() +
                         "  not an RD14 (bad check bytes)\n" + voltage.port() +
                         "  RD14  firmware 1.101/120521  channel 2 voltage  25 °C\n"
                         "/dev/bh35q-none  missing: no such port\n");
    EXPECT_TRUE(unit.closed());
    EXPECT_TRUE(unit.writes().empty());
    EXPECT_EQ(silent.frameCount(), 1u);
    EXPECT_EQ(bad.frameCount(), 1u);
}

TEST(CliScan, JsonFirstAndExitStatuses)
{
    PtyBench unit, silent;
    silent.unit([](VirtualUnit& u) { u.faults.silent = true; });
    const RunResult json = runCli({"--json", "scan", unit.port(), silent.port()});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["port"], unit.port());
    EXPECT_EQ(list[0]["device"], unit.port());
    EXPECT_EQ(list[0]["result"], "found");
    EXPECT_EQ(list[0]["type"], 15);
    EXPECT_EQ(list[0]["firmware"], "1.101/120521");
    EXPECT_EQ(list[0]["channel2"], "current");
    EXPECT_EQ(list[0]["temperature"], 25);
    EXPECT_TRUE(list[0]["ms"].is_number_integer());
    EXPECT_TRUE(list[0]["usb"].is_null());
    EXPECT_TRUE(list[0]["location"].is_null());
    EXPECT_FALSE(list[0].contains("reason"));
    EXPECT_EQ(list[1]["result"], "silent");
    EXPECT_EQ(list[1]["reason"], "silent");

    // --first: the unit alone, without waiting out the silent port.
    const RunResult first = runCli({"--json", "scan", "--first", silent.port(), unit.port()});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto one = nlohmann::json::parse(first.out);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["port"], unit.port());

    const RunResult none = runCli({"scan", silent.port()});
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(none.out, silent.port() + "  silent\n");

    EXPECT_EQ(runCli({"--first", "info", "--port", unit.port()}).status, 2);
    EXPECT_EQ(runCli({"--port", unit.port(), "scan"}).status, 2);
    const RunResult demo = runCli({"--demo", "scan", "DEMO"});
    EXPECT_EQ(demo.status, 0);
    EXPECT_EQ(demo.out, "DEMO  RD14  firmware 1.101/120521  channel 2 current  25 °C\n");
}

// --all: every port where the probe finds an RD14. The pseudo-terminal here is not among
// the system's ports: with none found the run exits 4 before anything is written; the demo
// unit is found and run like a named port.
TEST(CliBench, AllRunsOnThePortsWhereAUnitIsFound)
{
    PtyBench unlisted;
    const RunResult none = runCli({"--all", "apply", writeTemp("all.json", AllTwelveChanged)});
    EXPECT_EQ(none.status, 4) << none.err;
    EXPECT_NE(none.err.find("no RD14 found on any port"), std::string::npos) << none.err;
    EXPECT_TRUE(none.out.empty()) << none.out;
    EXPECT_EQ(unlisted.frameCount(), 0u);

    const RunResult demo = runCli({"--all", "--demo", "set", "filter=polynomial"});
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_NE(demo.out.find("DEMO: written filter: none -> polynomial\n1 unit: 1 done\n"), std::string::npos)
        << demo.out;
    EXPECT_EQ(runCli({"--all", "--port", unlisted.port(), "info"}).status, 2);
    EXPECT_EQ(runCli({"--all", "apply", writeTemp("all.json", AllTwelveChanged), "--loop"}).status, 2);
}

}  // namespace

// --- A bench of units and the history: each unit its own record; the loop needs a history.

TEST(CliBenchHistory, EachUnitOfSeveralPortsAndOfTheLoopIsRecorded)
{
    PtyBench a, b;
    const std::string history = freshHistory("bench.sqlite");
    const std::string file = writeTemp("bench-recorded.json", AllTwelveChanged);
    const RunResult r = runCli({"--port", a.port(), "--port", b.port(), "--history", history, "apply", file});
    ASSERT_EQ(r.status, 0) << r.err;
    Json list = historyJson(history);
    ASSERT_EQ(list.size(), 2u) << list.dump();
    std::set<std::string> ports;
    for (const Json& record : list) {
        ports.insert(record["port"].get<std::string>());
        EXPECT_EQ(record["result"], "done");
    }
    EXPECT_EQ(ports, (std::set<std::string>{a.port(), b.port()}));

    PtyBench c;
    const RunResult loop =
        runCli({"--port", c.port(), "--history", history, "--tag", "line 3", "apply", file, "--loop", "--count", "1"});
    ASSERT_EQ(loop.status, 0) << loop.err;
    list = historyJson(history);
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(list[0]["port"], c.port());
    EXPECT_EQ(list[0]["tag"], "line 3");
}

// With --fail-fast, a unit held back before its first write has written nothing and gets no
// record. The unit that failed has its record, whose error is the line printed for it.
TEST(CliBenchHistory, AUnitHeldBeforeItsFirstWriteIsNotRecorded)
{
    PtyBench a, b;
    a.unit([](VirtualUnit& u) { u.faults.stuckWord = 8; });     // the filter reads back different
    b.unit([](VirtualUnit& u) { u.faults.replyDelayMs = 80; });  // still loading then
    const std::string history = freshHistory("held.sqlite");
    const RunResult r = runCli({"--fail-fast", "--history", history, "--port", a.port(), "--port", b.port(), "apply",
                                writeTemp("held.json", AllTwelveChanged)});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find(b.port() + ": stopped: " + a.port() + " failed; nothing was written\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(b.writes().empty());
    const Json records = historyJson(history);
    ASSERT_EQ(records.size(), 1u) << records.dump(2);
    EXPECT_EQ(records[0]["port"], a.port());
    EXPECT_EQ(records[0]["result"], "read-back-differs");
    const std::string error = records[0]["error"];
    EXPECT_EQ(error.rfind("filter was written as polynomial but reads back as none; written before it: ", 0), 0u) << error;
    EXPECT_NE(r.err.find(a.port() + ": " + error + "\n"), std::string::npos) << r.err;
}

// A production run must leave its record: the loop does not start on a history that does
// not open, and says which file; --no-history runs it without one.
TEST(CliBenchHistory, TheLoopDoesNotStartWithoutAHistory)
{
    PtyBench a;
    const std::string file = writeTemp("loop-nohistory.json", AllTwelveChanged);
    const std::string broken = writeTemp("loop-text.sqlite", std::string(3000, 'x'));
    const RunResult refused = runCli({"--port", a.port(), "--history", broken, "apply", file, "--loop", "--count", "1"});
    EXPECT_EQ(refused.status, 7) << refused.err;
    EXPECT_NE(refused.err.find(broken), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("the loop did not start"), std::string::npos) << refused.err;
    EXPECT_EQ(a.frameCount(), 0u);

    const RunResult ran = runCli({"--port", a.port(), "--no-history", "apply", file, "--loop", "--count", "1"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(a.writes().size(), 12u);
}
