#include "core/serial/port_list.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::string utf8(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

// Every serial port driver enters its ports under SERIALCOMM, present or not in Device Manager:
// the value's name is the driver's device (\Device\Serial0), its data the port (COM3).
std::vector<SerialPortInfo> ListSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    DWORD nameMax = 0;
    DWORD dataMax = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nameMax, &dataMax,
                     nullptr, nullptr);
    std::wstring name(nameMax + 1, L'\0');
    std::vector<BYTE> data(dataMax + sizeof(wchar_t));
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        if (r == ERROR_MORE_DATA) {  // a value grew since the key was measured
            name.resize(name.size() * 2 + 64);
            data.resize(data.size() * 2 + 64);
            continue;
        }
        if (r != ERROR_SUCCESS)
            break;
        ++index;
        if (type != REG_SZ)
            continue;
        // Registry strings need not end in a terminator; the length says where they end.
        const auto* text = reinterpret_cast<const wchar_t*>(data.data());
        std::size_t length = dataLength / sizeof(wchar_t);
        while (length > 0 && text[length - 1] == L'\0')
            --length;
        ports.push_back({utf8(text, length), utf8(name.data(), nameLength)});
    }
    RegCloseKey(key);
    return ports;
}

std::vector<std::string> ConsolePortsUnder(const std::string&) { return {}; }

std::vector<std::string> ConsolePorts() { return {}; }
