#include "history_window/server_link.h"

#include <mutex>

// What a closing store reaches from its own thread: the pusher in force, under a lock.
struct THistoryServerLink::Current {
    std::mutex mutex;
    std::shared_ptr<HistoryPusher> pusher;
};

THistoryServerLink::THistoryServerLink(std::filesystem::path historyFile, QObject* parent)
    : QObject(parent), file_(std::move(historyFile)), current_(std::make_shared<Current>())
{
}

THistoryServerLink::~THistoryServerLink()
{
    std::shared_ptr<HistoryPusher> last;
    {
        std::lock_guard lock(current_->mutex);
        last.swap(current_->pusher);
    }
    // Each pusher's end waits for its push under way; their states posted meanwhile die
    // with this object.
    last.reset();
    retired_.clear();
}

void THistoryServerLink::setAddress(const std::string& address)
{
    if (generation_ > 0 && address == address_)
        return;
    address_ = address;
    addressFault_ = address.empty() ? ServerError{} : CheckServerAddress(address);
    pushFault_ = {};
    waiting_ = 0;
    const int generation = ++generation_;
    std::shared_ptr<HistoryPusher> pusher;
    if (!address.empty() && !addressFault_ && !file_.empty())
        pusher = std::make_shared<HistoryPusher>(file_, address, [this, generation](const HistoryPusher::State& s) {
            // On the pusher's thread: only a queued call reaches the window's.
            QMetaObject::invokeMethod(this, [this, generation, s] { stateArrived(generation, s); },
                                      Qt::QueuedConnection);
        });
    {
        std::lock_guard lock(current_->mutex);
        if (current_->pusher)
            retired_.push_back(std::move(current_->pusher));
        current_->pusher = pusher;
    }
    std::error_code absent;
    if (pusher && std::filesystem::exists(file_, absent))
        pusher->push();
    emit StateChanged();
}

std::function<void(std::int64_t)> THistoryServerLink::onClosed() const
{
    return [current = current_](std::int64_t) {
        std::lock_guard lock(current->mutex);
        if (current->pusher)
            current->pusher->push();
    };
}

HistoryPusher* THistoryServerLink::pusher() const
{
    std::lock_guard lock(current_->mutex);
    return current_->pusher.get();
}

void THistoryServerLink::stateArrived(int generation, const HistoryPusher::State& state)
{
    if (generation != generation_)
        return;
    waiting_ = state.waiting;
    pushFault_ = state.error;
    emit StateChanged();
}
