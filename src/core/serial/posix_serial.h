#pragma once
// The serial ports of a POSIX system, through termios. The port is held exclusively
// (TIOCEXCL and flock), so a second program cannot talk on the same line. Close gives the
// line back with the settings it had before open.

#include "core/serial/serial_backend.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

// The kind of a refused open, from the system's error number.
ComErrorKind OpenErrorKind(int error);

class PosixSerial : public SerialBackend {
public:
    PosixSerial() = default;
    ~PosixSerial() override;
    PosixSerial(const PosixSerial&) = delete;
    PosixSerial& operator=(const PosixSerial&) = delete;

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
    // The driver's error counts that map to LineError bits.
    struct Counters {
        int frame = 0, parity = 0, overrun = 0, brk = 0, bufOverrun = 0;
    };

    static bool readCounters(int fd, Counters& out);
    // Both return whether something new was recorded; the caller holds mutex_.
    bool recordHangUpLocked();
    bool recordCounterErrorsLocked();
    void watch();
    // Writes what the driver takes now; throws on hang-up or failure.
    void writeSome();
    [[noreturn]] void throwHungUp();
    // The descriptor that turns readable when the reads are cancelled; -1 (poll skips it)
    // without a cancel signal.
    int cancelFd() const;

    int fd_ = -1;
    std::string device_;
    termios savedSettings_{};  // the line's settings before open, given back at close
    std::vector<std::uint8_t> pending_;  // the part of the write not yet handed to the driver
    std::size_t pendingOffset_ = 0;

    std::mutex mutex_;  // guards what the watcher shares with the owner: the fields below
    bool hasCounters_ = false;
    Counters baseline_;
    unsigned recorded_ = 0;  // found and not yet taken
    bool hungUp_ = false;    // a hang-up is recorded once per opening

    std::thread watcher_;
    int stopPipe_[2] = {-1, -1};
    std::function<void()> wake_;
};
