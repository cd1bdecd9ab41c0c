// bh35q: configures the RD14 mathematical unit over a serial cable.
// "bh35q --demo" also offers the built-in virtual unit as the port DEMO.
#include "app/about_box.h"
#include "app/app_icon.h"
#include "app/frm_main.h"
#include "app/window_files.h"
#include "widgets/application.h"
#include "core/history/history_server.h"
#include "core/history/history_store.h"
#include "history_window/server_setting_dialog.h"
#include "core/sim/virtual_port.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// The options of the window. Qt's own (-platform, -style...) are taken out of argv by
// QApplication before these are parsed.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption demo{QStringLiteral("demo"),
                            QStringLiteral("Also offer the port DEMO: a virtual RD14 inside the program.")};
    QCommandLineOption history{QStringLiteral("history"),
                               QStringLiteral("The commissioning history to record to and to show in File › History "
                                              "(BH35Q_HISTORY does the same; by default the usual file of the user)."),
                               QStringLiteral("FILE")};
    QCommandLineOption noHistory{QStringLiteral("no-history"),
                                 QStringLiteral("Record nothing in the commissioning history (--history or "
                                                "BH35Q_HISTORY names another file than the usual one).")};
    QCommandLineOption server{QStringLiteral("server"),
                              QStringLiteral("The history server the history is pushed to and File › History reads, "
                                             "a PostgreSQL address without a password (BH35Q_SERVER does the same; "
                                             "by default the one set in File › History server)."),
                              QStringLiteral("URL")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("With --version: also the libraries the program is built with, their "
                                              "versions and Debian sources, and those it runs with.")};

    CommandLine()
    {
        parser.setApplicationDescription(
            QStringLiteral("Configures the RD14 mathematical unit over a serial cable."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(demo);
        parser.addOption(history);
        parser.addOption(noHistory);
        parser.addOption(server);
        parser.addOption(verbose);
    }
};

// --help and --version print text only: they are answered without the window system, so
// they work without a display (over ssh, in a package check). --help-all lists Qt's
// window options, which need it.
bool asksForTextOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"-h", "-?", "--help", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(BH35Q_VERSION));
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication console(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral(BH35Q_NAME));
        CommandLine commandLine;
        // --version --verbose: the version's text is the whole table, so that Qt shows it as it
        // shows the version (printed, or in a message box on Windows without a console).
        if (commandLine.parser.parse(QCoreApplication::arguments()) &&
            commandLine.parser.isSet(QStringLiteral("version")) && commandLine.parser.isSet(commandLine.verbose)) {
            QString text = QString::fromStdString(VerboseVersionText(BH35Q_VERSION, WindowRunningLibraries()));
            QCoreApplication::setApplicationVersion(text.trimmed());
            commandLine.parser.showVersion();  // exits
        }
        commandLine.parser.process(console);  // prints and exits, or exits on an error
        return 0;
    }

    TApplication app(argc, argv);
#ifndef Q_OS_WIN
    app.setWindowIcon(AppIcon());
#endif
    // On Windows the window takes the icon the .exe carries (IDI_ICON1) from Qt's windows
    // platform, which does so only for a window given none: the SVG icon would give it an
    // empty one there, where Qt has no SVG icon engine.
    // Ties the window to its desktop entry (the icon and name shown by Wayland shells).
    app.setDesktopFileName(QStringLiteral(BH35Q_DESKTOP_ID));

    CommandLine commandLine;
    commandLine.parser.process(app);

    TFrmMainOptions options;
    if (commandLine.parser.isSet(commandLine.demo))
        options.demoLine = std::make_shared<VirtualLine>();
    // Where the history lives is settled here, as the command line's tool settles it; the
    // file is opened at the first write.
    const QString historyFile = commandLine.parser.value(commandLine.history);
    if (commandLine.parser.isSet(commandLine.history) && commandLine.parser.isSet(commandLine.noHistory)) {
        std::fputs("bh35q: --history and --no-history exclude each other\n", stderr);
        return 1;
    }
    options.historyFile = HistoryLocation(FilePathUtf8(historyFile));
    options.recordHistory = !commandLine.parser.isSet(commandLine.noHistory);
    // The server: --server, else BH35Q_SERVER, else the saved setting.
    std::optional<std::string> givenServer;
    if (commandLine.parser.isSet(commandLine.server))
        givenServer = commandLine.parser.value(commandLine.server).toStdString();
    options.historyServer = ServerAddress(givenServer);
    if (options.historyServer.empty() && !givenServer) {
        options.historyServer = SavedHistoryServer().toStdString();
        options.historyServerSaved = true;
    }
    if (const ServerError refused = options.historyServer.empty() ? ServerError{} : CheckServerAddress(options.historyServer))
        std::fprintf(stderr, "bh35q: %s\n", ServerMessage(refused, options.historyServer).c_str());

    TFrmMain window(options);
    window.show();
    return app.exec() == 0 ? 0 : 1;
}
