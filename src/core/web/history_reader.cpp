/*
 * Accepts a UUID in one spelling, 36 characters with hyphens and lower-case hex digits, so an
 * upper-case one is refused.
 */
#include "core/web/history_reader.h"

bool IsStationId(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
