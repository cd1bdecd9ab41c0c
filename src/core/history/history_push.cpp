#include "core/history/history_push.h"

#include "core/history/history_recorder.h"

#include <algorithm>
#include <future>

namespace {
ServerError fileFault(const HistoryError& e, const HistoryStore& store)
{
    return {ServerFault::HistoryFile, HistoryMessage(e, store.file())};
}
}  // namespace

ServerError RecordsNotPushed(HistoryStore& store, const std::string& site, std::int64_t& count)
{
    if (HistoryError e = store.unpushed(site, count))
        return fileFault(e, store);
    return {};
}

ServerError PushHistory(HistoryStore& store, HistoryServer& server, PushCount& count, const PushOptions& options)
{
    count = {};
    std::string station;
    if (HistoryError e = store.station(station))
        return fileFault(e, store);
    if (station.empty())
        return {ServerFault::HistoryFile, "the history " + store.file().string() + " has no station id"};
    const std::string host = SystemHostName();
    ServerError error;
    // The next batch is read from the file while the server takes this one.
    const auto read = [&](std::int64_t after, HistoryPushBatch& batch) {
        if (HistoryError e = store.pushBatch(server.site(), after, options.batchSize, batch))
            error = fileFault(e, store);
        return !error && batch.lastId != after;
    };
    HistoryPushBatch batch;
    for (bool more = read(0, batch); more;) {
        if (options.stopRequested && options.stopRequested())
            break;
        std::int64_t pushed = 0, already = 0;
        std::vector<RecordRefusal> refused;
        auto sent = std::async(std::launch::async,
                               [&] { return server.push(station, host, batch, pushed, already, refused); });
        HistoryPushBatch next;
        more = read(batch.lastId, next);
        if (ServerError e = sent.get()) {
            error = e;
            break;
        }
        if (options.afterServerCommit)
            options.afterServerCommit();
        // A record the server refused is not there: the file does not note it as pushed.
        std::erase_if(batch.states, [&refused](const HistoryPushedState& s) {
            return std::any_of(refused.begin(), refused.end(), [&s](const RecordRefusal& r) { return r.id == s.id; });
        });
        if (HistoryError e = store.markPushed(server.site(), batch.states)) {
            error = fileFault(e, store);
            break;
        }
        count.pushed += pushed;
        count.already += already;
        count.refused.insert(count.refused.end(), refused.begin(), refused.end());
        if (options.afterBatch)
            options.afterBatch(count);
        batch = std::move(next);
    }
    if (ServerError e = RecordsNotPushed(store, server.site(), count.remaining); e && !error)
        error = e;
    if (!error && !count.refused.empty())
        error = {ServerFault::Conflict, std::to_string(count.refused.size()) +
                                            (count.refused.size() == 1 ? " record" : " records") + " refused"};
    return error;
}

HistoryPusher::HistoryPusher(std::filesystem::path historyFile, std::string address,
                             std::function<void(const State&)> onState)
    : file_(std::move(historyFile)), address_(std::move(address)), onState_(std::move(onState))
{
    thread_ = std::thread([this] { run(); });
}

HistoryPusher::~HistoryPusher()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HistoryPusher::push()
{
    {
        std::lock_guard lock(mutex_);
        ++asked_;
    }
    wake_.notify_all();
}

bool HistoryPusher::settle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = asked_;
    return done_.wait_for(lock, limit, [&] { return finished_ >= wanted; });
}

HistoryPusher::State HistoryPusher::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void HistoryPusher::run()
{
    for (;;) {
        std::uint64_t covering = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || asked_ > finished_; });
            if (stop_)
                return;
            covering = asked_;
        }
        State state;
        HistoryStore::Opened opened = HistoryStore::open(file_);
        if (!opened.store) {
            state.error = {ServerFault::HistoryFile, HistoryMessage(opened.error, file_)};
        } else if (HistoryServer::Connected c = HistoryServer::connect(address_); !c.server) {
            state.error = c.error;
            // All the file's records wait when the server was never reached from it.
            RecordsNotPushed(*opened.store, {}, state.waiting);
        } else {
            PushCount count;
            PushOptions options;
            options.stopRequested = [this] {
                std::lock_guard lock(mutex_);
                return stop_;
            };
            state.error = PushHistory(*opened.store, *c.server, count, options);
            state.waiting = count.remaining;
        }
        {
            std::lock_guard lock(mutex_);
            state_ = state;
            finished_ = covering;
        }
        done_.notify_all();
        if (onState_)
            onState_(state);
    }
}
