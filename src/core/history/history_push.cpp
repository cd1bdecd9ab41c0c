#include "core/history/history_push.h"

#include "core/history/history_recorder.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <new>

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

namespace {
// An exception met on the way, as a fault: the push ends there, the program goes on.
ServerError internalFault(std::exception_ptr caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const std::bad_alloc&) {
        return {ServerFault::Internal, "out of memory"};
    } catch (const std::exception& e) {
        return {ServerFault::Internal, e.what()};
    } catch (...) {
        return {ServerFault::Internal, "an exception of an unknown kind"};
    }
}
}  // namespace

ServerError PushHistory(HistoryStore& store, HistoryServer& server, PushCount& count, const PushOptions& options)
{
    count = {};
    ServerError error;
    try {
        std::string station;
        if (HistoryError e = store.station(station))
            return fileFault(e, store);
        if (station.empty())
            return {ServerFault::HistoryFile, "the history " + store.file().string() + " has no station id"};
        const std::string host = SystemHostName();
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
            try {
                more = read(batch.lastId, next);
            } catch (...) {
                sent.wait();  // the server's part ends (within its bounds) before its batch goes
                throw;
            }
            if (ServerError e = sent.get()) {
                error = e;
                break;
            }
            if (options.afterServerCommit)
                options.afterServerCommit();
            // A record the server refused is not there: the file does not note it as pushed.
            std::erase_if(batch.states, [&refused](const HistoryPushedState& s) {
                return std::any_of(refused.begin(), refused.end(),
                                   [&s](const RecordRefusal& r) { return r.id == s.id; });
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
    } catch (...) {
        error = internalFault(std::current_exception());
    }
    try {
        if (ServerError e = RecordsNotPushed(store, server.site(), count.remaining); e && !error)
            error = e;
    } catch (...) {
        if (!error)
            error = internalFault(std::current_exception());
    }
    if (!error && !count.refused.empty())
        error = {ServerFault::Conflict, std::to_string(count.refused.size()) +
                                            (count.refused.size() == 1 ? " record" : " records") + " refused"};
    return error;
}

struct HistoryPusher::Shared {
    std::filesystem::path file;
    std::string address;
    PushOptions options;

    std::mutex mutex;
    std::condition_variable wake, done;
    std::uint64_t asked = 0, finished = 0;  // pushes asked for, and the ask the last push ended covered
    bool stop = false;
    State state;
    std::shared_ptr<ServerConnection> inFlight;  // the push's connection, for shutdown() to cancel

    // onState is called holding its own lock, which shutdown() takes to clear it: once
    // shutdown() returns, no call is under way or to come.
    std::mutex callMutex;
    std::function<void(const State&)> onState;

    bool stopping()
    {
        std::lock_guard lock(mutex);
        return stop;
    }
};

namespace {
// One push of the file: whatever it meets is its state.
HistoryPusher::State pushOnce(const std::filesystem::path& file, const std::string& address,
                              const std::shared_ptr<ServerConnection>& connection, const PushOptions& options)
{
    HistoryPusher::State state;
    std::unique_ptr<HistoryStore> store;
    try {
        HistoryStore::Opened opened = HistoryStore::open(file);
        if (!opened.store) {
            state.error = {ServerFault::HistoryFile, HistoryMessage(opened.error, file)};
            return state;
        }
        store = std::move(opened.store);
        HistoryServer::Connected c = HistoryServer::connect(address, connection);
        if (!c.server) {
            state.error = c.error;
            // All the file's records wait when the server was never reached from it.
            RecordsNotPushed(*store, {}, state.waiting);
            return state;
        }
        state.site = c.server->site();
        PushCount count;
        state.error = PushHistory(*store, *c.server, count, options);
        state.waiting = count.remaining;
    } catch (...) {
        state.error = internalFault(std::current_exception());
        try {
            if (store)
                RecordsNotPushed(*store, state.site, state.waiting);
        } catch (...) {
            // Out of memory even for the count: the state says why, the count stays as it was.
        }
    }
    return state;
}
}  // namespace

HistoryPusher::HistoryPusher(std::filesystem::path historyFile, std::string address,
                             std::function<void(const State&)> onState, PushOptions options)
    : shared_(std::make_shared<Shared>())
{
    shared_->file = std::move(historyFile);
    shared_->address = std::move(address);
    shared_->onState = std::move(onState);
    // Each push also stops between batches once the pusher is shut down.
    shared_->options = std::move(options);
    std::weak_ptr<Shared> weak = shared_;
    shared_->options.stopRequested = [weak, given = shared_->options.stopRequested] {
        const std::shared_ptr<Shared> shared = weak.lock();
        return !shared || shared->stopping() || (given && given());
    };
    thread_.start([shared = shared_] { run(shared); });
}

HistoryPusher::~HistoryPusher() { shutdown(); }

void HistoryPusher::push()
{
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->asked;
    }
    shared_->wake.notify_all();
}

bool HistoryPusher::settle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t wanted = shared_->asked;
    shared_->done.wait_for(lock, limit, [&] { return shared_->finished >= wanted || shared_->stop; });
    return shared_->finished >= wanted;
}

HistoryPusher::State HistoryPusher::state() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

bool HistoryPusher::shutdown()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        // Cancelling wakes the push's wait on the server at once; it asks the server to drop
        // the statement from its own thread.
        if (shared_->inFlight)
            shared_->inFlight->cancel();
    }
    shared_->wake.notify_all();
    shared_->done.notify_all();
    {
        std::lock_guard lock(shared_->callMutex);
        shared_->onState = nullptr;
    }
    return thread_.end(ThreadEndLimit);
}

void HistoryPusher::run(const std::shared_ptr<Shared>& shared)
{
    for (;;) {
        std::uint64_t covering = 0;
        State state;
        try {
            std::shared_ptr<ServerConnection> connection;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stop || shared->asked > shared->finished; });
                if (shared->stop)
                    return;
                covering = shared->asked;
                // Made here, under the lock shutdown() takes: either it sees this connection
                // and cancels it, or this thread sees it stopped.
                connection = std::make_shared<ServerConnection>();
                shared->inFlight = connection;
            }
            state = pushOnce(shared->file, shared->address, connection, shared->options);
        } catch (...) {
            state.error = internalFault(std::current_exception());
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->inFlight.reset();
            shared->state = state;
        }
        // Told before the push counts as ended: a settle() that returns has its word said.
        {
            std::lock_guard lock(shared->callMutex);
            if (shared->onState) {
                try {
                    shared->onState(state);
                } catch (...) {
                    // What the caller does with the state is its own; the pusher goes on.
                }
            }
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->finished = covering;
        }
        shared->done.notify_all();
    }
}
