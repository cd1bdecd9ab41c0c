#pragma once
// The web view's configuration: a file of "key = value" lines (/etc/bh35q/web.conf, or the
// file named by --config). Blank lines and lines beginning with "#" are skipped.
//
//   database = host=qa-server dbname=bh35q sslmode=verify-full   (libpq's address, no user
//                                                                 or password: each reader
//                                                                 signs in with their own)
//   listen = 0.0.0.0:8443          (host:port; [::]:8443 for IPv6; port 0: one the system
//                                   picks, named in the log)
//   certificate = /etc/bh35q/web.crt   the certificate chain (PEM) the program serves HTTPS with
//   key = /etc/bh35q/web.key           its private key (PEM)
//
// Without a certificate and key the program serves plain HTTP, and then only on the loopback
// address (127.0.0.1 or ::1), for a reverse proxy in front of it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

enum class WebConfigFault {
    None,
    CannotRead,        // the file cannot be read; detail is the system's message
    NotKeyValue,       // a line that is not "key = value"
    UnknownKey,        // a key this program does not know
    Repeated,          // a key given twice
    BadValue,          // a value this key does not take; detail says why
    Missing,           // a key that must be given is not
    PlainOutsideLoopback,  // plain HTTP on an address other than the loopback
    HalfTls,           // a certificate without a key, or a key without a certificate
};

struct WebConfigError {
    WebConfigFault kind = WebConfigFault::None;
    int line = 0;  // from 1; 0 when the fault is not one line's
    std::string detail;
    explicit operator bool() const { return kind != WebConfigFault::None; }
};

// Where the configuration is read from when no --config is given.
inline constexpr const char* WebConfigDefaultPath = "/etc/bh35q/web.conf";
// The ports taken when `listen` gives none: HTTPS, and plain HTTP for a proxy.
inline constexpr std::uint16_t WebHttpsPort = 8443;
inline constexpr std::uint16_t WebPlainPort = 8080;

struct WebConfig {
    std::string database;
    std::string listenHost;  // empty until read: 0.0.0.0 with TLS, 127.0.0.1 without
    std::uint16_t listenPort = 0;
    std::filesystem::path certificate, key;

    bool tls() const { return !certificate.empty(); }
};

// Reads the text of a configuration; on an error `config` holds what was read before it.
WebConfigError ParseWebConfig(std::string_view text, WebConfig& config);
WebConfigError LoadWebConfig(const std::filesystem::path& file, WebConfig& config);
// One line for a person: "/etc/bh35q/web.conf, line 3: unknown key \"lisen\" ...".
std::string WebConfigMessage(const WebConfigError& error, const std::filesystem::path& file);

// Whether a host is a loopback address: 127.0.0.0/8, ::1, or "localhost".
bool IsLoopbackHost(std::string_view host);
