#include "core/serial/port_list.h"

#include <fstream>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Serial-core ports show the UART kind; 0 (PORT_UNKNOWN) is a slot the kernel
// registers whether or not a chip is there.
bool isPhantomUart(const std::string& entry)
{
    std::ifstream type(entry + "/type");
    int kind = -1;
    return type >> kind && kind == 0;
}

}  // namespace

std::vector<std::string> ListSystemPorts()
{
    std::vector<std::string> ports;
    const std::string root = "/sys/class/tty";
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return ports;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string entry = root + "/" + name;
        // Consoles, virtual terminals and pseudo-terminals have no device behind them.
        struct stat st {};
        if (::stat((entry + "/device").c_str(), &st) != 0)
            continue;
        if (isPhantomUart(entry))
            continue;
        ports.push_back(name);
    }
    ::closedir(dir);
    return ports;
}
