#pragma once
// The one builder of a record's context, for every tool that keeps a record: bh35q-cli (set,
// apply, apply --loop), the window's series and the window's connection record. Who wrote
// (tool, command, version, operator, host), through which port and adapter (usb, location),
// to which unit (type, firmware, channel-2 kind, temperature).
#include "core/history/history_store.h"
#include "core/serial/port_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The adapter behind a port, as records hold it.
struct RecordAdapter {
    std::string usb;       // UsbText of its USB identity; empty for a port not on USB
    std::string location;  // where it sits, when the system tells
};

// A USB identity in the one format of the records: its facts one after another, joined by
// ';' ("FTDI;FT232R USB UART;0403:6001;serial A10K3ZQ1"); empty for none.
std::string UsbText(const std::optional<UsbIdentity>& usb);
// What the system's port listing tells of the port `typed` (by name, or by the device it
// names); empty when the listing does not know it.
RecordAdapter AdapterOf(const std::string& typed, const std::vector<SerialPortInfo>& ports);

// Who keeps the record.
struct RecordTool {
    std::string tool;     // "cli", "window"
    std::string command;  // the command line, "series", "connection"
    std::string version;
};

// The unit as the connection found it.
struct RecordUnit {
    std::optional<int> type;
    std::string firmware;                 // "1.101/120521"
    std::optional<std::int32_t> ai2Range; // for the channel-2 kind, when loaded
    std::optional<int> temperature;       // degrees Celsius
};

// The context: the operator and host of this system, and the rest as given.
HistoryContext RecordContext(const RecordTool& tool, const std::string& port, const RecordAdapter& adapter,
                             const RecordUnit& unit);
