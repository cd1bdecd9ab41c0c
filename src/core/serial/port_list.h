#pragma once
// The serial ports the system knows, in the order it gives them, unsorted.

#include <string>
#include <vector>

std::vector<std::string> ListSystemPorts();
