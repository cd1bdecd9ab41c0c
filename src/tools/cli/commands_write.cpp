// set and apply: changes checked against the unit's rules, then written in a safe order.
#include "tools/cli/commands.h"
#include "tools/cli/file_texts.h"
#include "tools/cli/texts.h"

#include "core/files/shown_text.h"
#include "core/history/history_recorder.h"
#include "core/history/sha256.h"

#include <filesystem>

json ChangesJson(const std::vector<UnitRun::Change>& changes)
{
    json list = json::array();
    for (const auto& c : changes)
        list.push_back({{"key", c.param->key}, {"from", ValueJson(*c.param, c.from)}, {"to", ValueJson(*c.param, c.to)}});
    return list;
}

namespace {

// Prints what was, or would be, written, and what of the file was left alone.
void reportChanges(bool asJson, const std::vector<UnitRun::Change>& changes, const PartialConfig& leftAlone,
                   bool dryRun, std::ostream& out)
{
    if (asJson) {
        json result{{dryRun ? "would_write" : "written", ChangesJson(changes)}};
        if (!leftAlone.empty())
            result["left_alone"] = LeftAloneJson(leftAlone);
        out << ShownJson(result, 2) << "\n";
        return;
    }
    if (changes.empty())
        out << "nothing to change: the unit already holds these settings\n";
    for (const auto& c : changes)
        out << (dryRun ? "would write " : "written ") << c.param->key << ": " << ValueText(*c.param, c.from)
            << " -> " << ValueText(*c.param, c.to) << "\n";
    for (const ConfigSetting& s : leftAlone)
        out << LeftAloneText(*s.param) << "\n";
}

// What to do with settings for words the unit's firmware lacks: a file's are left alone,
// and said so; a setting the user names on the command line is refused.
enum class Lacking { LeaveAlone, Refuse };

// The core's apply of the changes: the unit loaded, the changes checked against it, those
// that differ written in a safe order.
UnitJob writeJob(PartialConfig wanted, bool asJson, bool dryRun, Lacking lacking, std::string file = {},
                 std::string sha256 = {})
{
    return [wanted = std::move(wanted), asJson, dryRun, lacking, file, sha256](UnitRun& run, std::ostream& out) {
        if (!file.empty())
            run.setAppliedFile(file, sha256);
        const ApplyReport report = run.apply(wanted, ApplyMode{dryRun, lacking == Lacking::Refuse});
        run.setLeftAlone(report.leftAlone);
        if (report.failure)
            throw run.stopFor(report, wanted);
        reportChanges(asJson, dryRun ? report.wouldWrite : report.written, report.leftAlone, dryRun, out);
        return int(ExitDone);
    };
}

}  // namespace

UnitJob PrepareSet(const Options& o)
{
    if (o.command.size() < 2)
        throw Stop{ExitUsage, "usage: bh35q-cli " + std::string(FindCommand("set")->form)};
    PartialConfig wanted;
    for (const std::string& assignment : o.arguments()) {
        const ConfigSetting s = ParseAssignment(assignment);
        for (const ConfigSetting& earlier : wanted)
            if (earlier.param == s.param)
                throw Stop{ExitUsage, std::string(s.param->key) + " is given twice"};
        wanted.push_back(s);
    }
    return writeJob(std::move(wanted), o.json, false, Lacking::Refuse);
}

UnitJob PrepareApply(const Options& o)
{
    RequireArguments(o, 1, *FindCommand("apply"));
    // The SHA-256 recorded is that of the very bytes parsed.
    std::string bytes;
    const ConfigFile file = ReadFileArgument(o.command[1], &bytes);
    for (const ConfigSetting& s : file.settings)
        if (const std::optional<FileMessage> why = UnwritableValue(s))
            throw Stop{ExitUsage, o.command[1] + ": " + FileMessageText(*why) + "; nothing was written"};
    return writeJob(file.settings, o.json, o.dryRun, Lacking::LeaveAlone, o.command[1], Sha256Hex(bytes));
}
