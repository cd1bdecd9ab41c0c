#include "core/serial/port_list.h"

std::vector<std::string> ListSystemPorts()
{
    std::vector<std::string> names;
    for (SerialPortInfo& port : ListSerialPorts())
        names.push_back(std::move(port.name));
    return names;
}
