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
    // A store closing on another thread may still hold it: shut down here all the same, so
    // that no state reaches this object once it is gone. States posted before die with it.
    if (last)
        last->shutdown();
}

void THistoryServerLink::setAddress(const std::string& address)
{
    if (generation_ > 0 && address == address_)
        return;
    address_ = address;
    addressFault_ = address.empty() ? ServerError{} : CheckServerAddress(address);
    transport_ = address.empty() || addressFault_ ? ServerTransport::Verified : ServerTransportOf(address);
    transportWarning_ = address.empty() || addressFault_ ? std::string() : ServerTransportWarning(address);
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
    std::shared_ptr<HistoryPusher> replaced;
    {
        std::lock_guard lock(current_->mutex);
        replaced.swap(current_->pusher);
        current_->pusher = pusher;
    }
    // Its push under way, to the address no longer in force, is cancelled: what it was
    // sending goes with the new pusher's push.
    if (replaced)
        replaced->shutdown();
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
