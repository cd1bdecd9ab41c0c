#include "core/serial/cancel_signal.h"

#include "core/serial/serial_backend.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

CancelSignal::CancelSignal()
{
#ifdef _WIN32
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event_)
        throw EComError("Can't make an event to cancel reads");
#else
    if (::pipe(pipe_) != 0)
        throw EComError(std::string("Can't make a pipe to cancel reads: ") + std::strerror(errno));
    for (int end : pipe_) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
#endif
}

CancelSignal::~CancelSignal()
{
#ifdef _WIN32
    CloseHandle(event_);
#else
    for (int end : pipe_)
        ::close(end);
#endif
}

void CancelSignal::raise() noexcept
{
    {
        std::lock_guard lock(mutex_);
        if (raised_)
            return;
        raised_ = true;
    }
    changed_.notify_all();
#ifdef _WIN32
    SetEvent(event_);
#else
    const char byte = 1;
    while (::write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
#endif
}

bool CancelSignal::raised() const noexcept
{
    std::lock_guard lock(mutex_);
    return raised_;
}

bool CancelSignal::waitUntil(Clock::time_point t) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, t, [this] { return raised_; });
}
