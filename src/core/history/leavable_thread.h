#pragma once
// A thread its owner can leave behind. The owner asks its work to stop (cancelling what it
// waits on), then end() joins the thread if it returns within a bound, and otherwise detaches
// it, to end on its own. That is safe only because of one rule, kept by every body given
// here: the body uses nothing but what it owns (shared_ptr copies of its state, values), never
// its owner, so that the owner may be gone while it runs.
//
// Why not join without a bound: a thread may be inside a call that nothing can interrupt at
// once (a name lookup, a file another program holds, a cancel request sent to a server that
// is away). A window closing or a command ending must not wait for that.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// How long an owner waits for its thread, its work cancelled, to finish what it was doing on
// this computer (noting a batch in the file, sending a server the cancel) before leaving it.
constexpr std::chrono::milliseconds ThreadEndLimit{1000};

class LeavableThread {
public:
    LeavableThread() = default;
    explicit LeavableThread(std::function<void()> body) { start(std::move(body)); }
    // Runs `body` on the thread; once only.
    void start(std::function<void()> body);
    // Leaves the thread at once if it is still running (end(0)).
    ~LeavableThread();
    LeavableThread(const LeavableThread&) = delete;
    LeavableThread& operator=(const LeavableThread&) = delete;

    // Waits at most `limit` for the body to return: then joined (true), else detached. Called
    // again, or on a thread never started: true.
    bool end(std::chrono::milliseconds limit);

private:
    struct Ended {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    std::shared_ptr<Ended> ended_;
    std::thread thread_;
};
