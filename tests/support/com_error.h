#pragma once
// Helpers for tests of the serial component (Qt-free): the message of the serial error a
// call throws, and one request and reply straight through a port.

#include "core/link/frame.h"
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

// Writes the request, waits for it to go out and reads a whole reply; serial errors escape.
inline TLinkFrame exchange(TComPort& port, const TLinkFrame& request)
{
    port.StartWrite(request.data(), TLinkFrame::Size);
    port.AwaitWrite();
    TLinkFrame reply;
    port.ReadBlock(reply.data(), TLinkFrame::Size);
    return reply;
}
