/*
 * Gathers what a record says of its surroundings: RecordContext joins the tool, port, adapter and
 * unit it is given with the system's user and host names. The adapter part can come from
 * AdapterOf, which looks up the typed port in a listing and formats its USB identity with UsbText.
 */
#include "core/history/record_context.h"

#include "core/history/history_recorder.h"
#include "core/probe/port_probe.h"
#include "core/unit/config_rules.h"

std::string UsbText(const std::optional<UsbIdentity>& usb)
{
    if (!usb)
        return {};
    std::string text;
    // Empty facts are skipped, so no separator stands alone; without a vendor id the product id is
    // dropped too.
    for (const std::string& part : {usb->manufacturer, usb->product,
                                    usb->vid.empty() ? std::string() : usb->vid + ":" + usb->pid,
                                    usb->serial.empty() ? std::string() : "serial " + usb->serial})
        if (!part.empty())
            text += (text.empty() ? "" : ";") + part;
    return text;
}

RecordAdapter AdapterOf(const std::string& typed, const std::vector<SerialPortInfo>& ports)
{
    const ProbeCandidate named = NamedCandidate(typed, ports);
    return {UsbText(named.usb), named.location};
}

HistoryContext RecordContext(const RecordTool& tool, const std::string& port, const RecordAdapter& adapter,
                             const RecordUnit& unit)
{
    HistoryContext c;
    c.tool = tool.tool;
    c.command = tool.command;
    c.version = tool.version;
    c.operatorName = SystemUserName();
    c.host = SystemHostName();
    c.port = port;
    c.usb = adapter.usb;
    c.location = adapter.location;
    c.unitType = unit.type;
    c.firmware = unit.firmware;
    if (unit.ai2Range)
        c.channel2 = Channel2KindText(*unit.ai2Range);
    c.temperature = unit.temperature;
    return c;
}
