#include "core/serial/port_list.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string joinPath(const std::string& dir, const std::string& name)
{
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The first line of a sysfs attribute, without its line end; empty when it cannot be read
// (a device unplugged while it is listed takes its files with it).
std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string realPath(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string out = real;
    std::free(real);
    return out;
}

// Serial-core ports show the UART kind; 0 (PORT_UNKNOWN) is a slot the kernel
// registers whether or not a chip is there.
bool isPhantomUart(const std::string& entry)
{
    std::ifstream type(entry + "/type");
    int kind = -1;
    return type >> kind && kind == 0;
}

// The USB device a tty belongs to; none for a port that is not on USB. The tty's device is
// the USB interface (ACM) or a port below it (usb-serial), so the USB device, the one with
// idVendor, is a level or two up.
std::optional<UsbIdentity> usbIdentity(const std::string& ttyEntry, const std::string& sysRoot)
{
    std::string dir = realPath(ttyEntry + "/device");
    for (int up = 0; up < 3 && dir.size() > sysRoot.size() && dir.compare(0, sysRoot.size(), sysRoot) == 0; ++up) {
        if (exists(dir + "/idVendor"))
            return UsbIdentity{firstLine(dir + "/idVendor"), firstLine(dir + "/idProduct"),
                               firstLine(dir + "/serial"), firstLine(dir + "/manufacturer"),
                               firstLine(dir + "/product")};
        dir.erase(dir.rfind('/'));
    }
    return std::nullopt;
}

// "Manufacturer Product", empty when the device gives no strings.
std::string usbStrings(const UsbIdentity& usb)
{
    return usb.manufacturer.empty() || usb.product.empty() ? usb.manufacturer + usb.product
                                                           : usb.manufacturer + " " + usb.product;
}

// udev's persistent names of one kind ("by-id", "by-path"), by the port they lead to:
// "ttyUSB0" -> "/dev/serial/by-id/usb-...".
std::map<std::string, std::string> serialNames(const std::string& root, const std::string& kind)
{
    std::map<std::string, std::string> names;
    const std::string byId = joinPath(root, "dev/serial/" + kind);
    DIR* dir = ::opendir(byId.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string link = e->d_name;
        if (link.empty() || link[0] == '.')
            continue;
        char target[512];
        const ssize_t n = ::readlink(joinPath(byId, link).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string to(target, static_cast<std::size_t>(n));
        const std::string port = to.substr(to.rfind('/') + 1);  // the whole target when it has no '/'
        names.emplace(port, "/dev/serial/" + kind + "/" + link);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPortsUnder(const std::string& root)
{
    std::vector<SerialPortInfo> ports;
    const std::string classDir = joinPath(root, "sys/class/tty");
    DIR* dir = ::opendir(classDir.c_str());
    if (!dir)
        return ports;
    const std::string sysRoot = realPath(joinPath(root, "sys"));
    const auto byId = serialNames(root, "by-id");
    const auto byPath = serialNames(root, "by-path");
    const std::vector<std::string> consoles = ConsolePortsUnder(root);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string entry = joinPath(classDir, name);
        // Consoles, virtual terminals and pseudo-terminals have no device behind them.
        if (!exists(entry + "/device"))
            continue;
        if (isPhantomUart(entry))
            continue;
        SerialPortInfo port;
        port.name = name;
        port.usb = usbIdentity(entry, sysRoot);
        if (port.usb)
            port.description = usbStrings(*port.usb);
        if (const auto id = byId.find(name); id != byId.end())
            port.description += (port.description.empty() ? "" : "\n") + id->second;
        if (const auto at = byPath.find(name); at != byPath.end())
            port.location = at->second;
        port.console = std::find(consoles.begin(), consoles.end(), name) != consoles.end();
        ports.push_back(std::move(port));
    }
    ::closedir(dir);
    return ports;
}

std::vector<SerialPortInfo> ListSerialPorts() { return ListSerialPortsUnder("/"); }

std::vector<std::string> ConsolePortsUnder(const std::string& root)
{
    // "tty0 ttyS0": every device the kernel's console writes to.
    std::istringstream active(firstLine(joinPath(root, "sys/class/tty/console/active")));
    std::vector<std::string> names;
    for (std::string name; active >> name;)
        names.push_back(name);
    return names;
}

std::vector<std::string> ConsolePorts() { return ConsolePortsUnder("/"); }
