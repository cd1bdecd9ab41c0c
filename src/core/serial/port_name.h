#pragma once
// Turns the text of the port box into the device to open.

#include <optional>
#include <string>

enum class PortNaming { Windows, Posix };

#ifdef _WIN32
constexpr PortNaming NativePortNaming = PortNaming::Windows;
#else
constexpr PortNaming NativePortNaming = PortNaming::Posix;
#endif

// Windows: the 4th and 5th characters form the port number; COM1..COM9 open as typed,
// COM10 and above behind the device-namespace prefix "\\.\".
// POSIX: a text with "/" is a path as typed; any other names a device under /dev.
// No value when the text cannot name a port (empty, or no number where Windows needs one).
std::optional<std::string> DeviceNameFor(const std::string& text, PortNaming naming = NativePortNaming);

// The command that lets this user open serial ports: "sudo usermod -aG dialout NAME" on
// Linux, where the ports belong to the group dialout; empty elsewhere.
std::string DialoutCommand();
