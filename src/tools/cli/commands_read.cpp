// show, save and diff: the unit's settings read, printed, kept in a file or compared with one.
#include "core/files/atomic_file.h"
#include "core/files/shown_text.h"
#include "tools/cli/commands.h"
#include "tools/cli/texts.h"

// Reads the unit's settings and prints them, saves them to a file or compares them with one. Each
// function checks its arguments at once and returns a job holding copies of what it needs, to be
// run later with a UnitRun. Each job calls load first, and only then uses the configuration, the
// capabilities or the file made from them.
UnitJob PrepareShow(const Options& o)
{
    RequireArguments(o, 0, *FindCommand("show"));
    return [json = o.json](UnitRun& run, std::ostream& out) {
        run.load();
        if (json) {
            out << JsonWithoutRawControls(WriteConfigFile(run.file()));
        } else {
            for (const TParam* p : ReadingOrder())
                if (run.capabilities().has(*p))
                    out << p->key << " = " << ValueText(*p, run.config().*p->field) << "\n";
        }
        return ExitDone;
    };
}

UnitJob PrepareSave(const Options& o)
{
    RequireArguments(o, 1, *FindCommand("save"));
    return [path = o.command[1], json = o.json](UnitRun& run, std::ostream& out) {
        run.load();
        const std::string text = WriteConfigFile(run.file());
        // A dash as the path means the output stream. Nothing else is printed then, so the output
        // holds the JSON alone.
        if (path == "-") {
            out << JsonWithoutRawControls(text);
            return ExitDone;
        }
        // Written beside the target first, so a failed write never leaves half a file.
        const FileWriteResult written = WriteFileAtomically(PathFromUtf8(path), text);
        if (!written.ok())
            throw Stop{ExitOutput, "cannot write " + path + ": " + FileWriteText(written)};
        // With --json a successful save prints nothing.
        if (!json)
            out << "saved the configuration of the unit on " << ShownText(run.port()) << " to " << ShownText(path)
                << "\n";
        return ExitDone;
    };
}

UnitJob PrepareDiff(const Options& o)
{
    RequireArguments(o, 1, *FindCommand("diff"));
    // Read here and not in the job, so a file that cannot be read ends the command before the
    // unit's settings are loaded.
    const ConfigFile file = ReadFileArgument(o.command[1]);
    return [file, json = o.json](UnitRun& run, std::ostream& out) {
        run.load();
        // A setting for a word this unit's firmware lacks is no difference: it is left alone.
        const SettingsForUnit split = SplitForUnit(file.settings, run.capabilities());
        // ChangedSettings gives the differences in an order of its own; the loops put them into
        // ReadingOrder, so the output runs like that of show.
        PartialConfig differing;
        const PartialConfig changed = ChangedSettings(run.config(), split.onUnit);
        for (const TParam* p : ReadingOrder())
            for (const ConfigSetting& s : changed)
                if (s.param == p)
                    differing.push_back(s);
        if (json) {
            ::json list = ::json::array();
            for (const ConfigSetting& s : differing)
                list.push_back({{"key", s.param->key},
                                {"unit", ValueJson(*s.param, run.config().*s.param->field)},
                                {"file", ValueJson(*s.param, s.value)}});
            ::json result{{"differences", list}};
            // The key is present only when something was left alone.
            if (!split.leftAlone.empty())
                result["left_alone"] = LeftAloneJson(split.leftAlone);
            out << ShownJson(result, 2) << "\n";
        } else {
            // The unit's value stands on the left and the file's on the right, the way applying
            // the file would change it.
            for (const ConfigSetting& s : differing)
                out << s.param->key << ": " << ValueText(*s.param, run.config().*s.param->field) << " -> "
                    << ValueText(*s.param, s.value) << "\n";
            for (const ConfigSetting& s : split.leftAlone)
                out << LeftAloneText(*s.param) << "\n";
        }
        // Settings left alone are reported but do not count as a difference in the exit code.
        return differing.empty() ? ExitDone : ExitDiffers;
    };
}
