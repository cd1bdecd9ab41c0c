#pragma once
// The serial ports the system knows, in the order it gives them, unsorted.

#include <optional>
#include <string>
#include <vector>

// The USB device a port belongs to, each as the system writes it ("0403", "6001"); a string
// the device does not report is empty.
struct UsbIdentity {
    std::string vid, pid, serial, manufacturer, product;
    bool operator==(const UsbIdentity&) const = default;
};

struct SerialPortInfo {
    std::string name;         // what the port box shows and DeviceNameFor opens: "ttyUSB0", "COM3"
    std::string description;  // what the system tells of the device, one fact a line; may be empty
    std::optional<UsbIdentity> usb;  // none for a port that is not on USB
    // Where the adapter sits, which stays when its name changes: Linux's /dev/serial/by-path
    // name, Windows's location of the device; empty when the system does not tell.
    std::string location;
    // The system's console writes here (Linux: /sys/class/tty/console/active names it).
    bool console = false;
    // The name the system shows people for the port's device, which holds the port's name:
    // Windows's friendly name from device setup ("USB Serial Port (COM3)"). Empty where the
    // system gives none: always on Linux (the description holds the USB strings there), and
    // on Windows for ports without a device-setup entry (Wine's, some virtual ports).
    std::string friendlyName;
};

// Linux: the tty class entries that have a device behind them, less the serial-core slots
// without a chip; the description holds the USB manufacturer and product and the
// /dev/serial/by-id name. Windows: the SERIALCOMM entries; the description is the driver's
// device name (\Device\Serial0), the friendly name device setup's.
std::vector<SerialPortInfo> ListSerialPorts();

// The names only.
std::vector<std::string> ListSystemPorts();

#ifndef _WIN32
// The listing over a tree laid out like the system's: root/sys/class/tty and
// root/dev/serial/by-id. ListSerialPorts() is this over "/".
std::vector<SerialPortInfo> ListSerialPortsUnder(const std::string& root);
#endif

// The names of the ports the system's console writes to ("ttyS0"), under a tree laid out
// like the system's (Linux: root/sys/class/tty/console/active); none on Windows.
std::vector<std::string> ConsolePortsUnder(const std::string& root);
std::vector<std::string> ConsolePorts();
