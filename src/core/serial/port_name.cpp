#include "core/serial/port_name.h"

#include <cctype>
#include <cstdlib>

#ifdef __linux__
#include <pwd.h>
#include <unistd.h>
#endif

namespace {
// A whole decimal number with an optional sign and nothing else.
std::optional<long> parseInteger(const std::string& s)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i == s.size())
        return std::nullopt;
    long n = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return std::nullopt;
        n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}
}  // namespace

std::optional<std::string> DeviceNameFor(const std::string& text, PortNaming naming)
{
    if (naming == PortNaming::Posix) {
        if (text.empty())
            return std::nullopt;
        if (text.find('/') != std::string::npos)
            return text;
        return "/dev/" + text;
    }
    const std::string digits = text.size() > 3 ? text.substr(3, 2) : std::string();
    const auto number = parseInteger(digits);
    if (!number)
        return std::nullopt;
    if (*number <= 9)
        return text;
    return "\\\\.\\" + text;
}

std::string DialoutCommand()
{
#ifdef __linux__
    std::string name;
    if (const passwd* pw = ::getpwuid(::geteuid()))
        name = pw->pw_name;
    else if (const char* user = std::getenv("USER"))
        name = user;
    return "sudo usermod -aG dialout " + (name.empty() ? std::string("$USER") : name);
#else
    return {};
#endif
}
