#pragma once
// The web view's HTTP server: Boost.Beast over Boost.Asio, HTTPS with OpenSSL when the
// configuration names a certificate and key, plain HTTP (on the loopback only) otherwise.
// It carries each request whole to WebApp::handle and its answer back; it bounds what a
// client may send (the header's and the body's size) and how long it may take (the TLS
// handshake, each request, each write), and how many connections are open at once.

#include "core/web/web_app.h"
#include "core/web/web_config.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// What a client may send and how long it may take. The program serves with these values;
// the tests give shorter times.
struct HttpLimits {
    std::size_t headerBytes = 8 * 1024;
    std::size_t bodyBytes = 16 * 1024;  // the forms are small
    // From a connection's first byte, or the end of its last answer, to a whole request.
    std::chrono::milliseconds request{std::chrono::seconds(20)};
    std::chrono::milliseconds handshake{std::chrono::seconds(10)};
    // Each part of an answer written (a page, a part of an export) to a slow client.
    std::chrono::milliseconds write{std::chrono::seconds(30)};
    int connections = 256;
    // Requests are handled on this many threads; a request waiting on the database holds one.
    int threads = 8;
};

class HttpServer {
public:
    using Log = std::function<void(const std::string& line)>;
    HttpServer(WebApp& app, const WebConfig& config, Log log, HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the certificate and key and binds the address: a message when it cannot.
    std::string open();
    // The port bound (the one asked for, or the system's choice for port 0).
    std::uint16_t port() const;
    // Serves on the limits' threads until stop(); also ends expired sessions once a
    // minute. Returns when every thread has ended.
    void run();
    // From any thread, or a signal handler's asio callback: stops accepting and ends run().
    void stop();
    // SIGINT and SIGTERM call stop().
    void stopOnSignals();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
