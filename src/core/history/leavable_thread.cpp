#include "core/history/leavable_thread.h"

void LeavableThread::start(std::function<void()> body)
{
    ended_ = std::make_shared<Ended>();
    thread_ = std::thread([ended = ended_, body = std::move(body)]() mutable {
        // The body's end, and what it captured freed, before the owner hears of it.
        {
            const std::function<void()> run = std::move(body);
            run();
        }
        std::lock_guard lock(ended->mutex);
        ended->done = true;
        ended->changed.notify_all();
    });
}

LeavableThread::~LeavableThread() { end(std::chrono::milliseconds(0)); }

bool LeavableThread::end(std::chrono::milliseconds limit)
{
    if (!thread_.joinable())
        return true;
    bool done = false;
    {
        std::unique_lock lock(ended_->mutex);
        done = ended_->changed.wait_for(lock, limit, [this] { return ended_->done; });
    }
    if (done)
        thread_.join();  // its body has returned: what is left of it is the thread's own end
    else
        thread_.detach();
    return done;
}
