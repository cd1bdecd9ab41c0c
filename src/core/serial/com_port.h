#pragma once
// The serial component the window owns: open/close by device name, a write started and
// awaited, a block read that waits for all bytes, EComError on failure, and line errors
// reported through OnLineError on the owner's thread.

#include "core/serial/serial_backend.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TComPort {
public:
    // Picks the backend for a device name; the default opens the system's ports.
    explicit TComPort(SerialBackendFactory factory = {});
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const std::string& DeviceName() const { return deviceName_; }
    // A new name is refused on an open port.
    void SetDeviceName(const std::string& name);

    bool Active() const { return backend_ != nullptr; }
    // The signal that ends waits at once (see CancelSignal); it reaches the backend at
    // the next open.
    void SetCancelSignal(std::shared_ptr<const CancelSignal> signal) { cancel_ = std::move(signal); }
    // Opening throws EComError; closing a closed port does nothing.
    void SetActive(bool active);

    // Line errors are checked at the start of a write, at the end of its wait, and at the
    // start and end of a read's wait; OnLineError runs there, before the call returns.
    // A read whose handler closed the port ends with the closed-port message: bytes that
    // came in on a line that has since dropped are no reply to go on with.
    void StartWrite(const std::uint8_t* data, std::size_t n);
    void AwaitWrite();
    // Waits for all n bytes within 100 ms per byte plus 100 ms; "Timeout" otherwise.
    void ReadBlock(std::uint8_t* buffer, std::size_t n);
    void DiscardInput();
    // Reads and drops whatever arrives until nothing has come for `quiet`, or `atMost` has
    // passed, so a reply that comes late is gone before the next request.
    void DiscardUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds atMost);

    // Time limit for reading or writing n bytes.
    static std::chrono::milliseconds LimitFor(std::size_t n)
    {
        return std::chrono::milliseconds(100 * static_cast<long long>(n) + 100);
    }

    // Runs on the owner's thread with the kinds of error found.
    std::function<void(unsigned lineErrors)> OnLineError;
    // Hands a call from the watcher's thread to the owner's thread (queued). Without
    // it the line is checked only inside the calls above.
    std::function<void(std::function<void()>)> PostToOwner;

private:
    void requireOpen() const;
    void checkLineErrors();

    SerialBackendFactory factory_;
    std::string deviceName_ = "COM1";
    std::unique_ptr<SerialBackend> backend_;
    std::shared_ptr<const CancelSignal> cancel_;
    std::size_t pendingWrite_ = 0;
    // Changes at every open and close, so a watcher report for an earlier opening is dropped.
    unsigned generation_ = 0;
};
