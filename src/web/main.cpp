// bh35q-web: the commissioning history on the history server, read in a browser. It serves
// HTTPS itself (or plain HTTP on the loopback, behind a reverse proxy), signs people in
// with the server's own logins, and reads every page through the signed-in person's own
// connection. The configuration is /etc/bh35q/web.conf unless --config names another.
#include "core/web/server_reader.h"
#include "core/web/web_app.h"
#include "core/web/web_config.h"
#include "web/certificate_pdf.h"
#include "web/http_server.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* Usage =
    "Usage: bh35q-web [--config FILE] [--check]\n"
    "Serves the commissioning history of the history server to browsers.\n"
    "\n"
    "  --config FILE  the configuration (default /etc/bh35q/web.conf)\n"
    "  --check        reads the configuration, loads the certificate and binds the address, then exits\n"
    "  --version      prints the version\n"
    "  --help         prints this\n";

// Exit status: 0 done; 2 a wrong option or configuration; 3 the certificate, the key or the
// address cannot be used.
constexpr int Done = 0, BadUsage = 2, CannotServe = 3;

void logLine(const std::string& line) { std::cerr << "bh35q-web: " << line << std::endl; }

}  // namespace

int main(int argc, char** argv)
{
    std::filesystem::path configFile = WebConfigDefaultPath;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << Usage;
            return Done;
        } else if (arg == "--version") {
            std::cout << "bh35q-web " BH35Q_VERSION "\n";
            return Done;
        } else if (arg == "--config" && i + 1 < argc) {
            configFile = argv[++i];
        } else if (arg == "--check") {
            check = true;
        } else {
            std::cerr << "bh35q-web: unknown option " << arg << "\n" << Usage;
            return BadUsage;
        }
    }
    WebConfig config;
    if (const WebConfigError e = LoadWebConfig(configFile, config)) {
        logLine(WebConfigMessage(e, configFile));
        return BadUsage;
    }
    // A certificate or key named relative: in systemd's credentials (LoadCredential=), else
    // beside the configuration.
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    const std::filesystem::path base =
        credentials && *credentials ? std::filesystem::path(credentials) : configFile.parent_path();
    for (std::filesystem::path* file : {&config.certificate, &config.key})
        if (!file->empty() && file->is_relative())
            *file = base / *file;

    // The certificates are drawn by Qt without a display.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    ServerReaderSource source(config.database);
    QtCertificateMaker certificates("bh35q-web " BH35Q_VERSION);
    WebApp web(source, certificates, {config.tls(), BH35Q_VERSION, logLine});
    HttpServer server(web, config, logLine);
    if (const std::string why = server.open(); !why.empty()) {
        logLine(why);
        return CannotServe;
    }
    if (check) {
        std::cout << "bh35q-web: " << configFile.string() << " is usable; " << (config.tls() ? "https" : "http")
                  << " on " << config.listenHost << ":" << server.port() << "\n";
        return Done;
    }
    server.stopOnSignals();
    // The requests on their threads; this one runs Qt's loop, where the certificates are drawn.
    std::thread serving([&] {
        server.run();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int status = app.exec();
    server.stop();
    serving.join();
    logLine("stopped");
    return status;
}
