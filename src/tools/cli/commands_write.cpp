// set and apply: changes checked against the unit's rules, then written in a safe order.
#include "tools/cli/commands.h"
#include "tools/cli/texts.h"

json ChangesJson(const std::vector<UnitRun::Change>& changes)
{
    json list = json::array();
    for (const auto& c : changes)
        list.push_back({{"key", c.param->key}, {"from", ValueJson(*c.param, c.from)}, {"to", ValueJson(*c.param, c.to)}});
    return list;
}

namespace {

// Prints what was, or would be, written.
void reportChanges(bool asJson, const std::vector<UnitRun::Change>& changes, bool dryRun, std::ostream& out)
{
    if (asJson) {
        out << json{{dryRun ? "would_write" : "written", ChangesJson(changes)}}.dump(2) << "\n";
        return;
    }
    if (changes.empty())
        out << "nothing to change: the unit already holds these settings\n";
    for (const auto& c : changes)
        out << (dryRun ? "would write " : "written ") << c.param->key << ": " << ValueText(*c.param, c.from)
            << " -> " << ValueText(*c.param, c.to) << "\n";
}

// Loads the unit, checks the changes against it, then writes those that differ in a safe order.
UnitJob writeJob(PartialConfig wanted, bool asJson, bool dryRun)
{
    return [wanted = std::move(wanted), asJson, dryRun](UnitRun& run, std::ostream& out) {
        if (!dryRun) {
            // The apply of the core, as the window's series runs it.
            run.apply(wanted);
            reportChanges(asJson, run.changes(), false, out);
            return int(ExitDone);
        }
        run.load();
        const TDeviceConfig unit = run.config();
        const WritePlan plan = PlanWrite(unit, wanted);
        if (plan.refusal)
            throw Stop{ExitUsage, RefusalText(*plan.refusal) + "; nothing was written"};
        std::vector<UnitRun::Change> changes;
        for (const ConfigSetting& s : plan.ordered)
            changes.push_back({s.param, unit.*s.param->field, s.value});
        reportChanges(asJson, changes, true, out);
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
    return writeJob(std::move(wanted), o.json, false);
}

UnitJob PrepareApply(const Options& o)
{
    RequireArguments(o, 1, *FindCommand("apply"));
    const ConfigFile file = ReadFileArgument(o.command[1]);
    for (const ConfigSetting& s : file.settings)
        if (const std::optional<std::string> why = UnwritableValue(s))
            throw Stop{ExitUsage, o.command[1] + ": " + *why + "; nothing was written"};
    return writeJob(file.settings, o.json, o.dryRun);
}
