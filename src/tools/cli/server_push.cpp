#include "tools/cli/server_push.h"

#include "core/files/shown_text.h"

#include <memory>

#include <atomic>
#include <iostream>

namespace {
std::unique_ptr<HistoryPusher> pusher;
std::string address;
std::atomic<bool> warned{false};
// How long the end of a run waits for the push under way, beyond the server's connect time.
constexpr std::chrono::seconds PushSettleMargin{20};
}  // namespace

void StartServerPush(const Options& o)
{
    if (o.noHistory || o.dryRun)
        return;
    address = ServerAddress(o.server);
    if (address.empty())
        return;
    if (const ServerError e = CheckServerAddress(address))
        throw Stop{ExitUsage, ServerMessage(e, address)};
    const std::filesystem::path file = HistoryLocation(o.history.value_or(""));
    // One warning a run, at the first push that fails: the loop may run for hours after it.
    if (!file.empty())
        pusher = std::make_unique<HistoryPusher>(file, address, [](const HistoryPusher::State& state) {
            if (state.error && !warned.exchange(true))
                std::cerr << "bh35q-cli: warning: " + ShownText(ServerMessage(state.error, address)) + "; " +
                                 std::to_string(state.waiting) +
                                 (state.waiting == 1 ? " record waits" : " records wait") +
                                 " in the history file for the next push (bh35q-cli history push)\n"
                          << std::flush;
        });
}

HistoryPusher* ServerPusher() { return pusher.get(); }

void EndServerPush(std::ostream& err)
{
    if (!pusher)
        return;
    if (!pusher->settle(ServerConnectTimeout + PushSettleMargin) && !warned.exchange(true))
        err << "bh35q-cli: warning: the push to the history server did not end in time; the records "
               "wait in the history file for the next push (bh35q-cli history push)\n";
    pusher.reset();
}
