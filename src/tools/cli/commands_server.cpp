// The history server: server init makes its schema and roles, server move-station binds a
// station to another login; history push sends the file's records, history verify checks the
// stations' chains.
#include "core/history/history_push.h"
#include "core/files/shown_text.h"
#include "tools/cli/commands.h"
#include "tools/cli/server_push.h"

// Runs the commands that work with the history server: making its schema, moving a station,
// pushing the file's records and verifying the chains. Commands that need a session get it from
// ConnectServer, which returns a connected server or throws Stop. RunServer picks between init and
// move-station, while RunHistoryPush and RunServerVerify are reached from the history command. The
// last two also open the local history file, and each tells a fault of that file from a fault of
// the server by its exit code.
std::unique_ptr<HistoryServer> ConnectServer(const std::string& address)
{
    AcceptServerAddress(address);
    HistoryServer::Connected c = HistoryServer::connect(address);
    if (!c.server)
        throw Stop{ExitServer, ServerMessage(c.error, address)};
    return std::move(c.server);
}

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

// What server init did, a line for each thing, for the administrator to act on.
void printInit(const ServerInitReport& r, std::ostream& out)
{
    const std::string version = std::to_string(ServerSchemaVersion);
    // A version of 0 means that there was no history before. The other cases tell an upgrade from
    // a run that found nothing to bring up to date.
    if (r.versionBefore == 0)
        out << "made the history, schema version " << version << "\n";
    else if (r.versionBefore < ServerSchemaVersion)
        out << "brought the history from schema version " << r.versionBefore << " to " << version
            << " in one transaction\n";
    else
        out << "the history is up to date, schema version " << version << "\n";
    // These lines concern only a history that came from version 1, whose stations and logins had
    // to be carried over to the new binding and role.
    if (r.versionBefore == 1) {
        out << "each of the " << r.stationsBound << " stations is bound to the login that first pushed it; only "
            << "bh35q-cli server move-station gives it to another\n";
        out << "granted " << r.benchRole << " to the logins that had pushed here: "
            << (r.granted.empty() ? "none" : joined(r.granted)) << "\n";
        out << "role bh35q_station, version 1's for the whole cluster, has no right in this database any more\n";
    }
    for (const std::string& added : r.added)
        out << "added " << added << "\n";
    // The index is optional: without the extension the search still works, only slower, so this is
    // reported and is not an error.
    if (r.searchIndexed)
        out << "the search has its index (pg_trgm)\n";
    else
        out << "the search runs without its index, reading every record: the extension pg_trgm could not be made ("
            << r.searchIndexFault << ")\n";
    out << "role " << r.benchRole << ": pushes its login's own stations and reads the history: GRANT " << r.benchRole
        << " TO each bench's login\n";
    out << "role " << r.readerRole << ": reads records, writes, files and chains' heads, nothing more: GRANT "
        << r.readerRole << " TO a reader's login\n";
}

int runInit(const Options& o, std::ostream& out)
{
    ServerInitReport report;
    // Goes to init with the address itself rather than through ConnectServer, since the history
    // may not have been made yet. RunServer has already passed the address through
    // AcceptServerAddress.
    if (const ServerError e = HistoryServer::init(*o.server, report))
        throw Stop{ExitServer, ServerMessage(e, *o.server)};
    printInit(report, out);
    return ExitDone;
}

int runMoveStation(const Options& o, std::ostream& out)
{
    const auto args = o.arguments();
    std::unique_ptr<HistoryServer> server = ConnectServer(*o.server);
    std::string id, from;
    // RunServer lets this run only with three arguments, so both indexes exist. The call fills id
    // and from, and from is the login that held the station before.
    if (const ServerError e = server->moveStation(args[1], args[2], id, from))
        throw Stop{ExitServer, ServerMessage(e, *o.server)};
    // When the old login is the one asked for, nothing has moved; the command still succeeds, so
    // it can be repeated.
    if (from == args[2])
        out << "station " << id << " belongs to login " << from << " already\n";
    else
        out << "moved station " << id << " from login " << from << " to " << args[2] << "\n";
    return ExitDone;
}

const char* refusalName(RecordRefusalKind kind)
{
    // There is no default case, so a compiler can warn when a kind is added without a name. The
    // return after the switch is for a value outside the enumeration.
    switch (kind) {
    case RecordRefusalKind::Conflict: return "conflict";
    case RecordRefusalKind::Fork: return "fork";
    case RecordRefusalKind::Gap: return "gap";
    case RecordRefusalKind::HashMismatch: return "hash-mismatch";
    }
    return "conflict";
}

}  // namespace

int RunServer(const Options& o, std::ostream& out)
{
    const auto args = o.arguments();
    const bool init = args.size() == 1 && args[0] == "init";
    const bool move = args.size() == 3 && args[0] == "move-station";
    if (!init && !move)
        throw Stop{ExitUsage, "usage: bh35q-cli " + std::string(FindCommand("server")->form)};
    // The address must be given on the command line here; history push instead asks ServerAddress,
    // which can do without the option.
    if (!o.server)
        throw Stop{ExitUsage, "server " + args[0] + " needs --server URL: the database of the history, as its "
                                                    "administrator"};
    AcceptServerAddress(*o.server);
    return init ? runInit(o, out) : runMoveStation(o, out);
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
    // Pushing must not make an empty history where none exists. The store is not opened for
    // reading only, as it is for listing and verifying.
    options.create = false;
    HistoryStore::Opened opened = HistoryStore::open(file, options);
    PushCount count;
    ServerError error;
    // Not an error: the code goes on to the report below, with nothing pushed and no fault set.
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
    // The counts are printed before any error is thrown, so a push that broke off still tells how
    // far it came and what remains.
    if (o.json) {
        // The ordered kind of JSON keeps the keys in the order written here; the plain kind would
        // sort them by name.
        nlohmann::ordered_json refused = nlohmann::ordered_json::array();
        for (const RecordRefusal& r : count.refused)
            refused.push_back({{"id", r.id}, {"kind", refusalName(r.kind)}, {"reason", r.reason}});
        out << nlohmann::ordered_json{{"pushed", count.pushed}, {"already", count.already},
                                      {"remaining", count.remaining}, {"refused", refused}}
                   .dump()
            << "\n";
    } else {
        // Each record the server refused, and why; the others went on.
        for (const RecordRefusal& r : count.refused)
            out << "refused record " << r.id << " (" << refusalName(r.kind) << "): " << r.reason << "\n";
        out << "pushed " << count.pushed << (count.pushed == 1 ? " record; " : " records; ") << count.already
            << (count.already == 1 ? " was" : " were") << " already there; " << count.remaining << " remain\n";
    }
    // A push can also fail on the local file, and that fault gets the exit code of the history,
    // not the server's.
    if (error)
        throw Stop{error.kind == ServerFault::HistoryFile ? ExitHistory : ExitServer, ServerMessage(error, address)};
    return ExitDone;
}

int RunServerVerify(const Options& o, std::ostream& out)
{
    if (o.arguments().size() != 1)
        throw Stop{ExitUsage, "usage: bh35q-cli history verify [--station ID|HOST] --server URL"};
    if (o.since || !o.ports.empty() || o.tag || o.failed || o.limit || o.csv || o.json)
        throw Stop{ExitUsage, "history verify takes no filter but --station: it checks every record"};
    const std::string& address = *o.server;
    AcceptServerAddress(address);
    std::unique_ptr<HistoryServer> server = ConnectServer(address);
    // print adds to broken in both checks below, the server's own and the comparison with the
    // file, so the final exit code covers both.
    std::int64_t broken = 0, checked = 0;
    const auto print = [&](const ServerChainBreak& b) {
        ++broken;
        out << "station " << ShownText(b.station) << " ";
        // A break is named by the record's local number when it has one, and otherwise by its
        // place in the station's chain.
        if (b.localId)
            out << "record " << *b.localId;
        else
            out << "place " << b.chainSeq.value_or(0) << " of its chain";
        out << ": " << b.what << "\n";
    };
    if (const ServerError e = server->verify(o.station.value_or(""), print, checked))
        throw Stop{e.kind == ServerFault::NoRecord ? ExitUsage : ExitServer, ServerMessage(e, address)};
    out << checked << (checked == 1 ? " record" : " records") << " checked on the server: "
        << (broken == 0 ? "intact" : std::to_string(broken) + " broken") << "\n";

    // This computer's history, when there is one: its closed records against the server's.
    const std::filesystem::path file = HistoryLocation(o.history.value_or(""));
    HistoryStore::Options options;
    options.readOnly = true;
    // With no place for a history, an empty Opened stands in, and the test for a missing store
    // below handles both cases.
    HistoryStore::Opened opened = file.empty() ? HistoryStore::Opened{} : HistoryStore::open(file, options);
    if (!opened.store) {
        // A local history that cannot be opened is an error only when --history asked for it by
        // name. Otherwise the comparison is left out and the server's result stands alone.
        if (o.history && opened.error.kind != HistoryFault::NoHistory)
            throw Stop{ExitHistory, HistoryMessage(opened.error, file)};
        return broken == 0 ? ExitDone : ExitDiffers;
    }
    std::string station;
    HistoryFilter all;
    // The comparison uses only the chain's fields, so the writes of each record need not be read.
    all.withWrites = false;
    std::vector<HistoryRecord> records;
    // The list is read only if the station's name was read without error; e then holds whichever
    // fault came first.
    if (HistoryError e = opened.store->station(station); e || (e = opened.store->list(all, records)))
        throw Stop{ExitHistory, HistoryMessage(e, file)};
    std::vector<ChainLink> links;
    // Records without a place in the chain or without a hash, such as open ones, have nothing to
    // compare and are left out of the count too.
    for (const HistoryRecord& r : records)
        if (r.chainSeq && !r.hash.empty())
            links.push_back({r.id, *r.chainSeq, r.chainPrev, r.hash});
    // The links hold all that is needed from here on, so the records are dropped before the server
    // is asked.
    records.clear();
    // Keeps the count so far, so that the last line tells only what the comparison found: 2 broken
    // on the server and 1 more here print "1 differ", not 3.
    const std::int64_t before = broken;
    if (!station.empty())
        if (const ServerError e = server->compare(station, links, print))
            throw Stop{ExitServer, ServerMessage(e, address)};
    out << links.size() << (links.size() == 1 ? " record" : " records") << " of " << file.string()
        << " compared with the server's: " << (broken == before ? "the same" : std::to_string(broken - before) + " differ")
        << "\n";
    return broken == 0 ? ExitDone : ExitDiffers;
}
