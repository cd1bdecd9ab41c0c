#pragma once
// The serial ports of Windows, through the communications API with overlapped I/O.
// Every wait has a limit: a driver that never gives back a call (an adapter pulled at the
// wrong moment) costs a few hundred bytes left to it, never a frozen window.

#include "core/serial/serial_backend.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// How long a driver gets beyond what it was asked: to end a read at its time limit, or
// to give back a call we cancelled.
inline constexpr std::chrono::milliseconds DriverGrace{500};

// How an overlapped call ended.
struct OverlappedEnd {
    DWORD error = ERROR_SUCCESS;  // ERROR_SUCCESS, or why the call failed
    DWORD transferred = 0;
    bool cancelled = false;     // we cancelled it at the limit
    bool keptByDriver = false;  // not given back within DriverGrace of the cancel: the
                                // OVERLAPPED and its buffer are the driver's from now on
};

// Waits for an overlapped call on file up to limit, or until `cancel` (an event; none when
// null) is signalled, then cancels it and waits DriverGrace for the driver to give it back.
// Never waits longer than limit + DriverGrace.
OverlappedEnd AwaitOverlapped(HANDLE file, OVERLAPPED& ov, std::chrono::milliseconds limit,
                              HANDLE cancel = nullptr);

// The kind of a refused CreateFile.
ComErrorKind OpenErrorKind(DWORD error);

// The errors a device gives once it has gone: a pulled USB adapter, a far end that closed.
// Our own cancel also ends a call with ERROR_OPERATION_ABORTED; the caller tells that apart.
bool MeansHangUp(DWORD error);

class Win32Serial : public SerialBackend {
public:
    // Between two looks at a line whose wait for events ended without any.
    static constexpr std::chrono::milliseconds WatchRest{500};

    Win32Serial();
    ~Win32Serial() override;
    Win32Serial(const Win32Serial&) = delete;
    Win32Serial& operator=(const Win32Serial&) = delete;

    void open(const std::string& device) override;
    // Gives the port back with the settings it had before open.
    void close() noexcept override;
    void discardInput() override;
    void startWrite(const std::uint8_t* data, std::size_t n) override;
    bool awaitWrite(std::chrono::milliseconds limit) override;
    std::size_t read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit) override;
    unsigned takeLineErrors() override;
    void startWatch(std::function<void()> wake) override;
    void stopWatch() noexcept override;

private:
    struct Io;     // an overlapped call and the memory the driver may touch until it ends
    struct Line;   // what the line has shown, shared with the watcher
    struct Watch;  // the watcher's share: it may outlive the port

    static DWORD WINAPI watchThread(LPVOID watch);
    // Ends the pending write; false when the driver kept it.
    bool cancelWrite() noexcept;
    // The driver ends a read at the caller's limit with whatever has come by then.
    void setReadLimit(std::chrono::milliseconds limit);
    [[noreturn]] void fail(DWORD error);
    // The event of the cancel signal; null without one.
    HANDLE cancelEvent() const;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string device_;
    DCB savedState_{};
    COMMTIMEOUTS savedTimeouts_{};
    std::chrono::milliseconds readLimit_{-1};  // what COMMTIMEOUTS hold now; -1 for unknown

    std::unique_ptr<Io> write_;  // the driver reads its buffer until the write ends
    bool writePending_ = false;
    std::unique_ptr<Io> read_;

    std::shared_ptr<Line> line_;  // shared with the watcher
    std::shared_ptr<Watch> watch_;
    HANDLE watcher_ = nullptr;
};
