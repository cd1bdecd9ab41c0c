#pragma once
// Windows only: text between the program's UTF-8 and the system's UTF-16, and the system's
// words for an error code.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
// FormatMessageW's text for `error`, in UTF-8, without the line break at its end.
std::string SystemErrorText(DWORD error);
