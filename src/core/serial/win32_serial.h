#pragma once
// The serial ports of Windows, through the communications API with overlapped I/O.
// Time limits come from COMMTIMEOUTS: 100 ms per byte plus 100 ms, as TComPort::LimitFor.

#include "core/serial/serial_backend.h"

#include <cstdint>
#include <functional>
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

class Win32Serial : public SerialBackend {
public:
    Win32Serial() = default;
    ~Win32Serial() override;
    Win32Serial(const Win32Serial&) = delete;
    Win32Serial& operator=(const Win32Serial&) = delete;

    void open(const std::string& device) override;
    void close() noexcept override;
    void discardInput() override;
    void startWrite(const std::uint8_t* data, std::size_t n) override;
    bool awaitWrite(std::chrono::milliseconds limit) override;
    std::size_t read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit) override;
    unsigned takeLineErrors() override;
    void startWatch(std::function<void()> wake) override;
    void stopWatch() noexcept override;

private:
    static DWORD WINAPI watchThread(LPVOID self);
    void watch();
    // Waits for an overlapped call, cancelling it if the driver overstays the limit.
    // Returns ERROR_SUCCESS, ERROR_OPERATION_ABORTED when cancelled, or the failure.
    DWORD finish(OVERLAPPED& ov, DWORD& transferred, std::chrono::milliseconds limit);
    // True when this is the first hang-up seen since the port opened.
    bool rememberHangUp();
    [[noreturn]] void fail(DWORD error);
    void cancelWrite() noexcept;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string device_;

    OVERLAPPED writeOv_{};
    std::vector<std::uint8_t> writeBuffer_;  // the driver reads it until the write ends
    bool writePending_ = false;
    HANDLE readEvent_ = nullptr;

    std::mutex mutex_;  // guards remembered_ and hungUp_, shared with the watcher
    unsigned remembered_ = 0;
    bool hungUp_ = false;

    HANDLE watcher_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    std::function<void()> wake_;
};
