#pragma once
// The serial ports the system knows, in the order it gives them, unsorted.

#include <string>
#include <vector>

struct SerialPortInfo {
    std::string name;         // what the port box shows and DeviceNameFor opens: "ttyUSB0", "COM3"
    std::string description;  // what the system tells of the device, one fact a line; may be empty
};

// Linux: the tty class entries that have a device behind them, less the serial-core slots
// without a chip; the description holds the USB manufacturer and product and the
// /dev/serial/by-id name. Windows: the SERIALCOMM entries; the description is the driver's
// device name (\Device\Serial0).
std::vector<SerialPortInfo> ListSerialPorts();

// The names only.
std::vector<std::string> ListSystemPorts();

#ifndef _WIN32
// The listing over a tree laid out like the system's: root/sys/class/tty and
// root/dev/serial/by-id. ListSerialPorts() is this over "/".
std::vector<SerialPortInfo> ListSerialPortsUnder(const std::string& root);
#endif
