#pragma once
// A signal that ends the waits of serial reads at once, raised from any thread. Once raised
// it stays raised: every read that starts afterwards returns at once with what has already
// arrived. One signal may serve many ports, each read on its own thread.
//
// The system waits of the backends watch it beside the device (POSIX: the read end of a pipe
// in the same poll; Win32: a manual-reset event in the same WaitForMultipleObjects), so a
// raise wakes them without polling; waits that are no system wait use waitUntil.

#include <chrono>
#include <condition_variable>
#include <mutex>

class CancelSignal {
public:
    using Clock = std::chrono::steady_clock;

    // Throws EComError (kind Other) when the system has no handle to spare.
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void raise() noexcept;
    bool raised() const noexcept;
    // Waits until t or the raise, whichever comes first; true when raised.
    bool waitUntil(Clock::time_point t) const;

#ifdef _WIN32
    // Signalled once raised (manual reset, never reset).
    void* event() const { return event_; }
#else
    // Readable once raised (nothing ever reads it empty).
    int pollFd() const { return pipe_[0]; }
#endif

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
#ifdef _WIN32
    void* event_ = nullptr;
#else
    int pipe_[2] = {-1, -1};
#endif
};
