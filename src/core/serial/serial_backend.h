#pragma once
// What TComPort needs of a serial device: one backend per operating system, plus the
// in-process virtual unit. A backend reports failures by throwing EComError.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class CancelSignal;

// What went wrong, for callers that react by kind; the text is for people.
enum class ComErrorKind {
    Missing,    // no such device
    Busy,       // another program holds it
    Denied,     // this user may not open it
    NotSerial,  // the device is no serial port
    Timeout,    // not all bytes within the time limit
    LineLost,   // the device went away (cable or adapter pulled, far end hung up)
    Closed,     // the port is not open
    Other,      // any other refusal of the system
};

class EComError : public std::runtime_error {
public:
    explicit EComError(const std::string& message, ComErrorKind kind = ComErrorKind::Other)
        : std::runtime_error(message), kind_(kind)
    {
    }
    ComErrorKind kind() const { return kind_; }

private:
    ComErrorKind kind_;
};

inline constexpr const char* ComTimeoutMessage = "Timeout";
inline constexpr const char* ComClosedMessage = "Can't perform this operation on a closed port";

// Kinds of line error, as a bit set.
enum LineError : unsigned {
    ceBreak = 1u << 0,
    ceFrame = 1u << 1,
    ceOverrun = 1u << 2,
    ceParity = 1u << 3,
    ceRxOver = 1u << 4,
    ceHangUp = 1u << 5,  // the device went away (USB adapter pulled, far end closed)
};

class SerialBackend {
public:
    virtual ~SerialBackend() = default;

    // Opens the device with the unit's line settings (4800 baud, 8N1, DTR inactive,
    // RTS active, no flow control) and empties both buffers. Throws EComError of kind
    // Missing, Busy, Denied or NotSerial when the device cannot be had, Other otherwise.
    virtual void open(const std::string& device) = 0;
    virtual void close() noexcept = 0;

    // Drops whatever has arrived and not been read.
    virtual void discardInput() = 0;
    // Hands the bytes to the driver without waiting for them to leave.
    virtual void startWrite(const std::uint8_t* data, std::size_t n) = 0;
    // Waits for the pending write to go out; false when it did not within the limit.
    virtual bool awaitWrite(std::chrono::milliseconds limit) = 0;
    // Waits until n bytes have arrived or the limit has passed, whichever comes first,
    // and returns how many were read. Returns early when the line hangs up.
    virtual std::size_t read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit) = 0;

    // Line errors (LineError bits) found since the last call; each is reported once.
    virtual unsigned takeLineErrors() = 0;

    // While open, watch the line and call wake (from any thread) when takeLineErrors
    // has something to report. A quiet line costs next to nothing: the watcher sleeps in
    // the system, waking at most twice a second where the driver counts line errors.
    virtual void startWatch(std::function<void()> wake) = 0;
    virtual void stopWatch() noexcept = 0;

    // From now on, a raise of `signal` ends the wait of read() and awaitWrite() at once
    // (read returns what has arrived, awaitWrite false). Set before open, from the thread
    // that owns the backend; the raise itself may come from any thread.
    virtual void setCancelSignal(std::shared_ptr<const CancelSignal> signal) { cancel_ = std::move(signal); }

protected:
    std::shared_ptr<const CancelSignal> cancel_;
};

using SerialBackendFactory = std::function<std::unique_ptr<SerialBackend>(const std::string& device)>;

// The operating system's serial ports (POSIX termios or Win32).
std::unique_ptr<SerialBackend> MakeSystemSerialBackend();
