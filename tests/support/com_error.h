#pragma once
// The message of the serial error a call throws (Qt-free).

#include "core/serial/com_port.h"

#include <functional>
#include <string>

// What the call's EComError says, or "(no error)" when it throws none.
inline std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EComError& e) {
        return e.what();
    }
    return "(no error)";
}
