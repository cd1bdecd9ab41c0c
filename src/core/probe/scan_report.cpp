#include "core/probe/scan_report.h"

#include "core/unit/config_rules.h"
#include "core/unit/unit_info.h"

std::string ScanLine(const ProbeResult& r)
{
    std::string line = r.candidate.port + "  ";
    if (!r.found())
        return line + ProbeReasonText(r);
    return line + "RD14  firmware " + VersionText(r.firmware) + "  channel 2 " + Channel2KindText(r.channel2Range) +
           "  " + std::to_string(r.temperature) + " \xC2\xB0" "C";
}

nlohmann::ordered_json ScanJson(const ProbeResult& r)
{
    nlohmann::ordered_json j;
    j["port"] = r.candidate.port;
    j["device"] = r.device;
    j["result"] = ProbeOutcomeWord(r.outcome);
    if (r.found()) {
        j["type"] = r.unitType;
        j["firmware"] = VersionText(r.firmware);
        j["channel2"] = Channel2KindText(r.channel2Range);
        j["temperature"] = r.temperature;
        j["ms"] = r.ms;
    } else {
        j["reason"] = ProbeReasonText(r);
    }
    if (const auto& usb = r.candidate.usb)
        j["usb"] = {{"vid", usb->vid}, {"pid", usb->pid}, {"serial", usb->serial},
                    {"manufacturer", usb->manufacturer}, {"product", usb->product}};
    else
        j["usb"] = nullptr;
    if (r.candidate.location.empty())
        j["location"] = nullptr;
    else
        j["location"] = r.candidate.location;
    return j;
}
