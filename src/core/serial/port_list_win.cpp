#include "core/serial/port_list.h"

#include "core/win32/wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <setupapi.h>

#include <cwctype>
#include <map>

namespace {

// The device setup class of COM and LPT ports ({4D36E978-E325-11CE-BFC1-08002BE10318}).
const GUID PortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::wstring trimmed(std::wstring text)
{
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// A text property of a device; for a list (REG_MULTI_SZ) its first entry.
std::wstring property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which)
{
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> data(size + 2 * sizeof(wchar_t), 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type, data.data(), size, nullptr))
        return {};
    return trimmed(std::wstring(reinterpret_cast<const wchar_t*>(data.data())));
}

// The hex digits after `key` ("VID_" in "USB\VID_0403&PID_6001\A50285BI"), as written.
std::string hexAfter(const std::wstring& id, const wchar_t* key)
{
    const std::size_t at = id.find(key);
    if (at == std::wstring::npos)
        return {};
    std::wstring digits;
    for (std::size_t i = at + std::wcslen(key); i < id.size() && std::iswxdigit(id[i]); ++i)
        digits.push_back(id[i]);
    return Utf8FromWide(digits);
}

struct DeviceFacts {
    std::optional<UsbIdentity> usb;
    std::string location;
    std::string friendlyName;
};

// What Windows's device setup knows of each present COM port, by its name: the USB identity
// from the device's instance id (USB\VID_xxxx&PID_xxxx\SERIAL, or the FTDI bus's
// FTDIBUS\VID_xxxx+PID_xxxx+SERIAL\...), its maker and description, its location, and the
// name Device Manager shows for it ("USB Serial Port (COM3)").
std::map<std::string, DeviceFacts> devicesByPort()
{
    std::map<std::string, DeviceFacts> found;
    HDEVINFO set = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                               ERROR_SUCCESS &&
                           type == REG_SZ;
        RegCloseKey(key);
        if (!named)
            continue;
        const std::wstring port = trimmed(std::wstring(name, size / sizeof(wchar_t)));

        DeviceFacts facts;
        std::wstring location = property(set, device, SPDRP_LOCATION_PATHS);
        if (location.empty())
            location = property(set, device, SPDRP_LOCATION_INFORMATION);
        facts.location = Utf8FromWide(location);
        facts.friendlyName = Utf8FromWide(property(set, device, SPDRP_FRIENDLYNAME));

        wchar_t instance[512] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)) {
            const std::wstring id = instance;
            const bool usb = id.rfind(L"USB\\", 0) == 0;
            const bool ftdi = id.rfind(L"FTDIBUS\\", 0) == 0;
            if (usb || ftdi) {
                UsbIdentity identity;
                identity.vid = hexAfter(id, L"VID_");
                identity.pid = hexAfter(id, L"PID_");
                // A serial of the device's own; Windows makes up one with '&' when it has none.
                std::wstring serial;
                if (usb) {
                    const std::size_t last = id.rfind(L'\\');
                    serial = id.substr(last + 1);
                } else {
                    const std::size_t plus = id.rfind(L'+');
                    const std::size_t end = id.find(L'\\', plus == std::wstring::npos ? 0 : plus);
                    if (plus != std::wstring::npos)
                        serial = id.substr(plus + 1, end == std::wstring::npos ? std::wstring::npos : end - plus - 1);
                }
                if (serial.find(L'&') == std::wstring::npos)
                    identity.serial = Utf8FromWide(serial);
                const std::wstring maker = property(set, device, SPDRP_MFG);
                const std::wstring product = property(set, device, SPDRP_DEVICEDESC);
                identity.manufacturer = Utf8FromWide(maker);
                identity.product = Utf8FromWide(product);
                facts.usb = identity;
            }
        }
        found[Utf8FromWide(port)] = std::move(facts);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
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
        SerialPortInfo port;
        port.name = Utf8FromWide({text, length});
        port.description = Utf8FromWide({name.data(), nameLength});
        ports.push_back(std::move(port));
    }
    RegCloseKey(key);
    // USB identity, location and friendly name where device setup knows the port.
    const std::map<std::string, DeviceFacts> facts = devicesByPort();
    for (SerialPortInfo& port : ports) {
        if (const auto f = facts.find(port.name); f != facts.end()) {
            port.usb = f->second.usb;
            port.location = f->second.location;
            port.friendlyName = f->second.friendlyName;
        }
    }
    return ports;
}

std::vector<std::string> ConsolePortsUnder(const std::string&) { return {}; }

std::vector<std::string> ConsolePorts() { return {}; }
