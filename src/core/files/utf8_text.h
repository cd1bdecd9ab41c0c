#pragma once
// Text as UTF-8: whether bytes are well-formed UTF-8, and the same bytes made so. A text
// that comes from outside (a command line, a name typed, a file written by an older version)
// may hold any bytes; what is stored and exchanged as text is UTF-8 only.

#include <string>
#include <string_view>

// True when `bytes` is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The bytes with each ill-formed part replaced by U+FFFD, as Unicode recommends (one
// replacement for each maximal part of a sequence that could have begun well): text that is
// UTF-8 already comes back unchanged.
std::string ValidUtf8(std::string_view bytes);
