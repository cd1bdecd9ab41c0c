#pragma once
// The window's event loop, as far as a port's watcher needs one: the calls it posts to the
// port's owner, from any thread, run one by one on the test's thread (Qt-free).

#include "core/serial/com_port.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class OwnerQueue {
public:
    void attach(TComPort& port)
    {
        port.PostToOwner = [this](std::function<void()> call) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(std::move(call));
            }
            posted_.notify_all();
        };
    }
    // Runs the first posted call, waiting for one up to the limit; false when none came.
    bool runNext(std::chrono::milliseconds limit = std::chrono::milliseconds(0))
    {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, limit, [this] { return !calls_.empty(); }))
            return false;
        auto call = std::move(calls_.front());
        calls_.pop_front();
        lock.unlock();
        call();
        return true;
    }
    // Runs every call posted so far, and those they post.
    void runAll()
    {
        while (runNext()) {
        }
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
};
