#pragma once
// A frame as the tests write it: "FF 5A 00 00 00 F9 33" (Qt-free).

#include "core/link/frame.h"

#include <cstdio>
#include <string>

inline std::string frameHex(const TLinkFrame& frame)
{
    std::string text;
    for (std::uint8_t b : frame.bytes) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", b);
        if (!text.empty())
            text += ' ';
        text += byte;
    }
    return text;
}
