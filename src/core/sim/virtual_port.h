#pragma once
// The virtual unit on an in-process line: a SerialBackend whose far end is a
// VirtualUnit. With pacing on, bytes take the time they take on a 4800-baud line
// (10 bits a byte); with it off they arrive at once. The unit answers in order: a reply
// starts only once the one before it has gone out.

#include "core/serial/serial_backend.h"
#include "core/sim/virtual_unit.h"
#include "core/unit/unit_session.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// The line and the unit on it. It outlives the port's openings, so the unit keeps its
// memory across connections, and a test can hold it to look at the unit or break the line.
class VirtualLine {
public:
    using Clock = std::chrono::steady_clock;

    // Touched by the port's thread at each write: from another thread (a test taking the
    // unit off the bench while a session talks to it), go through withUnit.
    VirtualUnit unit;
    bool paced = true;
    // With virtual time the line keeps a clock of its own: a wait on the line moves that
    // clock on at once instead of sleeping, so a test sees a reply come late, or a limit
    // pass, without waiting for it. The line's clock never runs behind the steady clock.
    bool virtualTime = false;
    Clock::time_point now() const { return Clock::now() + skipped_; }
    // Returns once the line's clock has reached t.
    void waitUntil(Clock::time_point t);

    template <class F>
    auto withUnit(F f)
    {
        std::lock_guard lock(unitMutex_);
        return f(unit);
    }
    // The port is open on this line; a second opening is refused, as for a held port.
    bool isOpen() const { return open_; }

    // Faults of the line itself while the port is open and idle (reported by its watcher).
    void raiseLineError(unsigned errors = ceFrame);
    void hangUp();

    static Clock::duration byteTime() { return std::chrono::microseconds(1000000 * 10 / 4800); }

private:
    friend class VirtualPort;
    bool open_ = false;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> inbound_;  // to the program
    unsigned pendingErrors_ = 0;
    std::optional<Clock::time_point> hangUpAt_;
    bool hangUpReported_ = false;
    Clock::time_point writeDone_{};
    Clock::time_point unitFree_{};  // the unit's last reply has gone out by then
    Clock::duration skipped_{};     // how far virtual time is ahead of the steady clock
    std::function<void()> wake_;
    std::mutex unitMutex_;
};

class VirtualPort : public SerialBackend {
public:
    explicit VirtualPort(std::shared_ptr<VirtualLine> line) : line_(std::move(line)) {}
    ~VirtualPort() override { close(); }

    void open(const std::string& device) override;
    void close() noexcept override;
    void discardInput() override;
    void startWrite(const std::uint8_t* data, std::size_t n) override;
    bool awaitWrite(std::chrono::milliseconds limit) override;
    bool drainOutput(std::chrono::milliseconds limit) noexcept override;
    std::size_t read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit) override;
    unsigned takeLineErrors() override;
    void startWatch(std::function<void()> wake) override;
    void stopWatch() noexcept override;

private:
    bool hungUpBy(VirtualLine::Clock::time_point t) const;
    std::shared_ptr<VirtualLine> line_;
    bool opened_ = false;
};

// The virtual unit as the session's line "DEMO", on the line's own clock.
NamedLine DemoLine(std::shared_ptr<VirtualLine> line);
