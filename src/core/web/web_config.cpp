/*
 * Turns configuration text into a `WebConfig`, or into the first fault met, and words that fault
 * for a person. `LoadWebConfig` reads the file whole and hands it to `ParseWebConfig`, which goes
 * line by line, then checks the keys against one another and fills in the defaults that depend on
 * TLS. A `WebConfigError` carries the fault, its line and a detail whose meaning varies with the
 * fault, and `WebConfigMessage` relies on that pairing. Plain HTTP is accepted just for hosts that
 * `IsLoopbackHost` recognises.
 */
#include "core/web/web_config.h"

#include "core/history/history_server.h"
#include "core/web/server_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Also cuts "\r" from the back, so a file with CRLF line ends reads like one with LF. The result
// points into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "host:port", "[v6]:port", "host" or "[v6]".
bool parseListen(std::string_view value, std::string& host, std::uint16_t& port, bool& portGiven, std::string& why)
{
    // Stays empty when no port is written, also after a bare colon: "qa:" gives host "qa" and no
    // port.
    std::string_view portText;
    if (value.starts_with('[')) {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) {
            why = "an IPv6 address is written in brackets: [::]:8443";
            return false;
        }
        // `close` counts from the opening bracket, so close - 1 is the length between the two:
        // "[::1]:8443" has close = 4 and yields "::1".
        host = std::string(value.substr(1, close - 1));
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                why = "expected \":port\" after the address";
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        // The last colon parts host from port. If the first colon is a different one, this is an
        // IPv6 address without brackets, where the port cannot be told from the address:
        // "::1:8443" is refused.
        const std::size_t colon = value.rfind(':');
        if (colon != std::string_view::npos && value.find(':') != colon) {
            why = "an IPv6 address is written in brackets: [::]:8443";
            return false;
        }
        host = std::string(value.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = value.substr(colon + 1);
    }
    if (host.empty()) {
        why = "no address before the port";
        return false;
    }
    port = 0;
    // A written port 0 is a valid choice, so this flag, not the value 0, tells the caller to put
    // in the default.
    portGiven = !portText.empty();
    if (portGiven) {
        unsigned long n = 0;
        for (char c : portText) {
            // `n` is tested before it is multiplied, so a long run of digits stops early and
            // cannot overflow: for "700000" the sixth digit finds n = 70000 and fails.
            if (c < '0' || c > '9' || n > 65535) {
                why = "the port is a number from 0 to 65535";
                return false;
            }
            n = n * 10 + unsigned(c - '0');
        }
        // Catches what the loop lets through: "70000" passes the limit on its last digit, and
        // "000080" is small enough but longer than five characters.
        if (n > 65535 || portText.size() > 5) {
            why = "the port is a number from 0 to 65535";
            return false;
        }
        port = std::uint16_t(n);
    }
    return true;
}

const char* const Keys[] = {"database", "listen", "certificate", "key"};

}  // namespace

bool IsLoopbackHost(std::string_view host)
{
    if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1")
        return true;
    if (!host.starts_with("127."))
        return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

// Expects a fresh `config`: the checks after the loop read its fields, and a value already there
// would count as given.
WebConfigError ParseWebConfig(std::string_view text, WebConfig& config)
{
    std::set<std::string> given;
    int lineNumber = 0;
    int listenLine = 0;
    bool portGiven = false;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so the number matches the one an
        // editor shows.
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // The first "=" parts key from value, so a value may hold more of them, as in "database =
        // host=qa-server dbname=bh35q".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return {WebConfigFault::NotKeyValue, lineNumber, std::string(line.substr(0, 40))};
        const std::string key(trimmed(line.substr(0, eq)));
        const std::string_view value = trimmed(line.substr(eq + 1));
        bool known = false;
        for (const char* k : Keys)
            known = known || key == k;
        if (!known)
            return {WebConfigFault::UnknownKey, lineNumber, key};
        if (!given.insert(key).second)
            return {WebConfigFault::Repeated, lineNumber, key};
        if (value.empty())
            return {WebConfigFault::BadValue, lineNumber, key + ": no value"};
        if (key == "database") {
            config.database = std::string(value);
            const ServerError e = CheckServerAddress(config.database);
            if (e.kind == ServerFault::PasswordInAddress)
                return {WebConfigFault::BadValue, lineNumber,
                        "database: the address holds a password; each reader signs in with their own"};
            if (e)
                return {WebConfigFault::BadValue, lineNumber, "database: not an address libpq reads" +
                                                                  (e.detail.empty() ? "" : " (" + e.detail + ")")};
            if (ServerAddressUser(config.database))
                return {WebConfigFault::BadValue, lineNumber,
                        "database: the address names a user; each reader signs in as themselves"};
        } else if (key == "listen") {
            std::string why;
            if (!parseListen(value, config.listenHost, config.listenPort, portGiven, why))
                return {WebConfigFault::BadValue, lineNumber, "listen: " + why};
            listenLine = lineNumber;
        } else if (key == "certificate") {
            config.certificate = std::string(value);
        } else if (key == "key") {
            config.key = std::string(value);
        }
    }
    if (config.database.empty())
        return {WebConfigFault::Missing, 0, "database"};
    // Unequal when exactly one of the two is empty; the detail names the one that is absent.
    if (config.certificate.empty() != config.key.empty())
        return {WebConfigFault::HalfTls, 0, config.certificate.empty() ? "key" : "certificate"};
    // Keys may come in any order, so `tls()` is settled only after the loop. A host given without
    // a port keeps the host and takes 8443 with TLS or 8080 without.
    if (config.listenHost.empty())
        config.listenHost = config.tls() ? "0.0.0.0" : "127.0.0.1";
    if (!portGiven)
        config.listenPort = config.tls() ? WebHttpsPort : WebPlainPort;
    // Has to follow the default host, since an empty host is no loopback address and would be
    // refused.
    if (!config.tls() && !IsLoopbackHost(config.listenHost))
        return {WebConfigFault::PlainOutsideLoopback, listenLine, config.listenHost};
    return {};
}

WebConfigError LoadWebConfig(const std::filesystem::path& file, WebConfig& config)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {WebConfigFault::CannotRead, 0, std::strerror(errno)};
    std::ostringstream text;
    // An empty file is no read fault: the text is empty and `ParseWebConfig` reports the missing
    // database.
    text << in.rdbuf();
    if (in.bad())
        return {WebConfigFault::CannotRead, 0, std::strerror(errno)};
    return ParseWebConfig(text.str(), config);
}

std::string WebConfigMessage(const WebConfigError& e, const std::filesystem::path& file)
{
    const std::string where = file.string() + (e.line > 0 ? ", line " + std::to_string(e.line) : "") + ": ";
    switch (e.kind) {
    case WebConfigFault::None: return {};
    case WebConfigFault::CannotRead: return "cannot read the configuration " + file.string() + ": " + e.detail;
    case WebConfigFault::NotKeyValue: return where + "not a line \"key = value\": " + e.detail;
    case WebConfigFault::UnknownKey:
        return where + "unknown key \"" + e.detail + "\" (the keys are database, listen, certificate, key)";
    case WebConfigFault::Repeated: return where + "\"" + e.detail + "\" is given twice";
    case WebConfigFault::BadValue: return where + e.detail;
    case WebConfigFault::Missing: return where + "no " + e.detail + " = ... line; it must be given";
    case WebConfigFault::PlainOutsideLoopback:
        return where + "plain HTTP only on 127.0.0.1 or ::1 (for a reverse proxy); to listen on " + e.detail +
               ", give a certificate and key for HTTPS";
    case WebConfigFault::HalfTls: return where + "HTTPS needs both a certificate and a key: no " + e.detail + " is given";
    }
    // Reached for a value outside the enumerators. The switch has no default label, so a compiler
    // can warn when a new fault has no case.
    return where + e.detail;
}
