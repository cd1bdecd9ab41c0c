#pragma once
// SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) turned into a call: while one of
// these lives, the signals do not end the program; `onStop` runs on a thread of its own
// (POSIX: a thread waiting in sigwait; Windows: the console's handler thread). Made before
// any other thread, so that every thread started meanwhile keeps the signals blocked.
#include <functional>
#include <thread>

class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void()> onStop_;
#ifndef _WIN32
    std::thread waiter_;
#endif
};
