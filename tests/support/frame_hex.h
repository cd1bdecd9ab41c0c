#pragma once
// A frame as the tests write it: "FF 5A 00 00 00 F9 33" (Qt-free), the core's formatter.

#include "core/link/frame.h"

#include <string>

inline std::string frameHex(const TLinkFrame& frame)
{
    return FrameHex(frame.bytes);
}
