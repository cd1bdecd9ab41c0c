#include "tools/cli/stop_signals.h"

#ifdef _WIN32
#include <windows.h>

#include <mutex>

namespace {
std::mutex handlerMutex;
std::function<void()>* handlerCall = nullptr;

BOOL WINAPI consoleHandler(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    std::lock_guard lock(handlerMutex);
    if (handlerCall)
        (*handlerCall)();
    return TRUE;
}
}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop))
{
    {
        std::lock_guard lock(handlerMutex);
        handlerCall = &onStop_;
    }
    SetConsoleCtrlHandler(consoleHandler, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(consoleHandler, FALSE);
    std::lock_guard lock(handlerMutex);
    handlerCall = nullptr;
}

#else
#include <pthread.h>
#include <signal.h>

namespace {
// SIGUSR2 ends the waiting thread when no stop came.
sigset_t waitedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR2);
    return set;
}
}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop))
{
    const sigset_t set = waitedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([this] {
        const sigset_t waited = waitedSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&waited, &signal) != 0)
                continue;
            if (signal == SIGUSR2)
                return;
            onStop_();
        }
    });
}

StopSignals::~StopSignals()
{
    pthread_kill(waiter_.native_handle(), SIGUSR2);
    waiter_.join();
    // The signals stay blocked: the program is ending, and a stop that came late has
    // nothing left to stop.
}
#endif
