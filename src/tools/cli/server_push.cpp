#include "tools/cli/server_push.h"

#include "core/files/shown_text.h"

#include <atomic>
#include <iostream>
#include <memory>

namespace {
std::unique_ptr<HistoryPusher> pusher;
std::string address;
std::filesystem::path historyFile;
std::atomic<bool> warned{false};

std::string records(std::int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }
}  // namespace

void AcceptServerAddress(const std::string& given)
{
    if (const ServerError e = CheckServerAddress(given))
        throw Stop{ExitUsage, ServerMessage(e, given)};
    static std::atomic<bool> transportWarned{false};
    if (const std::string warning = ServerTransportWarning(given); !warning.empty() && !transportWarned.exchange(true))
        std::cerr << "bh35q-cli: warning: " + warning + "\n" << std::flush;
}

void StartServerPush(const Options& o)
{
    if (o.noHistory || o.dryRun)
        return;
    address = ServerAddress(o.server);
    if (address.empty())
        return;
    AcceptServerAddress(address);
    historyFile = HistoryLocation(o.history.value_or(""));
    // One warning a run, at the first push that fails: the loop may run for hours after it.
    if (!historyFile.empty())
        pusher = std::make_unique<HistoryPusher>(historyFile, address, [](const HistoryPusher::State& state) {
            // A refused record is said each time: it is set aside once, never sent again.
            std::string lines;
            for (const RecordRefusal& r : state.refused)
                lines += "bh35q-cli: warning: record " + std::to_string(r.id) + " refused by the history server " +
                         ServerShownName(address) + ": " + ShownText(r.reason) +
                         "; it is set aside in the history file, the records after it go on\n";
            if (state.error && state.error.kind != ServerFault::Conflict && !warned.exchange(true))
                lines += "bh35q-cli: warning: " + ShownText(ServerMessage(state.error, address)) +
                         "; the records wait in the history file for the next push\n";
            std::cerr << lines << std::flush;
        });
}

HistoryPusher* ServerPusher() { return pusher.get(); }

void EndServerPush(std::ostream& err)
{
    if (!pusher)
        return;
    const bool settled = pusher->settle(LastPushLimit);
    const bool joined = pusher->shutdown();
    const HistoryPusher::State last = pusher->state();
    pusher.reset();
    std::int64_t waiting = last.waiting;
    if (!settled || !joined) {
        // Cut short: the file says what the server lacks.
        HistoryStore::Options readOnly;
        readOnly.readOnly = true;
        if (HistoryStore::Opened opened = HistoryStore::open(historyFile, readOnly); opened.store)
            RecordsNotPushed(*opened.store, last.site, waiting);
    }
    if (waiting > 0)
        err << "bh35q-cli: warning: " + records(waiting) + " not yet on the server; bh35q-cli history push sends " +
                   (waiting == 1 ? "it" : "them") + "\n"
            << std::flush;
}
