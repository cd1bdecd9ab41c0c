// The history server: server init makes its schema; history push sends the file's records.
#include "core/history/history_push.h"
#include "tools/cli/commands.h"
#include "tools/cli/server_push.h"

std::unique_ptr<HistoryServer> ConnectServer(const std::string& address)
{
    AcceptServerAddress(address);
    HistoryServer::Connected c = HistoryServer::connect(address);
    if (!c.server)
        throw Stop{ExitServer, ServerMessage(c.error, address)};
    return std::move(c.server);
}

int RunServer(const Options& o, std::ostream& out)
{
    const auto args = o.arguments();
    if (args.size() != 1 || args[0] != "init")
        throw Stop{ExitUsage, "usage: bh35q-cli " + std::string(FindCommand("server")->form)};
    if (!o.server)
        throw Stop{ExitUsage, "server init needs --server URL: the database to make the history in"};
    AcceptServerAddress(*o.server);
    int before = 0;
    if (const ServerError e = HistoryServer::init(*o.server, before))
        throw Stop{ExitServer, ServerMessage(e, *o.server)};
    const std::string version = std::to_string(ServerSchemaVersion);
    if (before == 0)
        out << "made the history, schema version " << version;
    else if (before < ServerSchemaVersion)
        out << "brought the history from schema version " << before << " to " << version;
    else
        out << "the history is up to date, schema version " << version;
    out << "; role " << ServerStationRole << " may insert and read records: GRANT " << ServerStationRole
        << " TO each bench's login\n";
    return ExitDone;
}

int RunHistoryPush(const Options& o, std::ostream& out)
{
    if (o.arguments().size() != 1)
        throw Stop{ExitUsage, "usage: bh35q-cli history push [--server URL]"};
    if (o.since || !o.ports.empty() || o.tag || o.failed || o.limit || o.csv || o.station)
        throw Stop{ExitUsage, "history push takes no filter: it sends every record the server lacks"};
    const std::string address = ServerAddress(o.server);
    if (address.empty())
        throw Stop{ExitUsage, "no history server: give --server URL or set BH35Q_SERVER"};
    AcceptServerAddress(address);
    const std::filesystem::path file = HistoryLocation(o.history.value_or(""));
    if (file.empty())
        throw Stop{ExitUsage, "no place for the history: HOME is not set; give --history FILE or set BH35Q_HISTORY"};
    HistoryStore::Options options;
    options.create = false;
    HistoryStore::Opened opened = HistoryStore::open(file, options);
    PushCount count;
    ServerError error;
    if (opened.error.kind == HistoryFault::NoHistory) {
        // Nothing recorded here yet: nothing to push.
    } else if (!opened.store) {
        throw Stop{ExitHistory, HistoryMessage(opened.error, file)};
    } else if (HistoryServer::Connected c = HistoryServer::connect(address); !c.server) {
        // Everything waits: as many records as the server of the last push lacks.
        error = c.error;
        RecordsNotPushed(*opened.store, {}, count.remaining);
    } else {
        error = PushHistory(*opened.store, *c.server, count);
    }
    if (o.json)
        out << nlohmann::ordered_json{{"pushed", count.pushed}, {"already", count.already},
                                      {"remaining", count.remaining}}
                   .dump()
            << "\n";
    else
        out << "pushed " << count.pushed << (count.pushed == 1 ? " record; " : " records; ") << count.already
            << (count.already == 1 ? " was" : " were") << " already there; " << count.remaining << " remain\n";
    if (error)
        throw Stop{error.kind == ServerFault::HistoryFile ? ExitHistory : ExitServer, ServerMessage(error, address)};
    return ExitDone;
}
