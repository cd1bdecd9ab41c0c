// ports and info: what is there, before anything is read or changed.
#include "core/files/shown_text.h"
#include "core/serial/port_list.h"
#include "core/unit/unit_info.h"
#include "tools/cli/commands.h"
#include "tools/cli/texts.h"

// Lists the ports, and tells what kind of unit is on one. RunPorts does its work at once and needs
// no unit, while PrepareInfo only checks its arguments and returns a job, which later gets an open
// UnitRun.
int RunPorts(const Options& o, std::ostream& out)
{
    RequireArguments(o, 0, *FindCommand("ports"));
    std::vector<std::string> ports = ListSystemPorts();
    if (o.demo)
        ports.push_back(UnitSession::DemoPortName);
    if (o.json) {
        out << ShownJson(json(ports)) << "\n";
    } else {
        for (const std::string& p : ports)
            out << ShownText(p) << "\n";
    }
    return ExitDone;
}

UnitJob PrepareInfo(const Options& o)
{
    RequireArguments(o, 0, *FindCommand("info"));
    // The flag is copied into the job, so the job does not depend on the options still being
    // there. Its name hides the JSON type, hence the leading :: inside.
    return [json = o.json](UnitRun& run, std::ostream& out) {
        // The kind of channel 2 is derived from this one setting, so the full configuration is not
        // loaded.
        const std::int32_t ai2Range = run.read(*ParamForKey("ai2.range"));
        const bool voltage = Channel2KindOf(ai2Range) == Channel2Kind::Voltage;
        if (json) {
            ::json j;
            j["type"] = run.unitType();
            j["firmware"] = run.firmware();
            j["channel2"] = Channel2KindText(ai2Range);
            j["temperature"] = TemperatureCelsius(run.rawTemperature());
            j["description"] = run.description();
            out << ShownJson(j, 2) << "\n";
        } else {
            out << "unit type: " << run.unitType() << " (RD14)\n"
                << "firmware: " << run.firmware() << "\n"
                << "channel 2: " << (voltage ? "voltage (RD14-U)" : "current (RD14-I)") << "\n"
                << "temperature: " << TemperatureText(run.rawTemperature()) << "\n";
        }
        return ExitDone;
    };
}
