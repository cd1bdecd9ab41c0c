#pragma once
// The virtual unit on a pseudo-terminal, served from its own thread: the program opens
// path() as it would open a real port. With pacing on, bytes take the time they take on
// a 4800-baud line (10 bits a byte) in both directions; with it off they go at once.
// The unit's reply delay applies either way. A hang-up after a reply waits until the
// program sends again, or ReplyTakeTime at most, as a hang-up discards unread input.

#include "core/sim/virtual_unit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <termios.h>

struct PtyUnitOptions {
    bool paced = true;
    // Each good frame received, as hex ("FF 00 00 00 00 C1 3F"); called on the unit's thread.
    std::function<void(const std::string& frameHex)> log;
    // The line dropped (a hang-up fault or hangUp()); called on the unit's thread.
    std::function<void()> onHangUp;
};

class PtyUnit {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::system_error when no pseudo-terminal can be had.
    explicit PtyUnit(PtyUnitOptions options = {});
    ~PtyUnit();
    PtyUnit(const PtyUnit&) = delete;
    PtyUnit& operator=(const PtyUnit&) = delete;

    // The device to type into the port box.
    const std::string& path() const { return path_; }

    // Runs f(VirtualUnit&) while the unit's thread keeps off it: faults, memory, log.
    template <class F>
    auto withUnit(F f)
    {
        std::lock_guard lock(unitMutex_);
        return f(unit_);
    }

    // How long the unit waits after a request before it starts its reply.
    std::chrono::milliseconds replyDelay();

    // The line settings the program has put on the device; none once the line is down.
    std::optional<termios> lineSettings() const;

    // Drops the line now, as a pulled cable does; returns once it is down.
    void hangUp();
    bool hungUp() const { return hungUp_; }

    static Clock::duration byteTime() { return std::chrono::microseconds(1000000 * 10 / 4800); }
    // Before a hang-up that follows a reply, how long the program gets to read the reply.
    static constexpr std::chrono::milliseconds ReplyTakeTime{250};

private:
    void serve();
    void answer(const std::uint8_t* bytes, std::size_t n);
    // Waits for the simulated wire; false when told to stop or hang up meanwhile.
    bool waitUntil(Clock::time_point t);
    void dropLine();
    void signal();

    PtyUnitOptions options_;
    std::string path_;
    int master_ = -1;
    int slave_ = -1;  // keeps the slave open between the program's openings (no hang-up)
    int control_[2] = {-1, -1};
    Clock::time_point inboundFree_{};  // when the wire towards the unit is next idle

    std::mutex unitMutex_;
    VirtualUnit unit_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUpAsked_{false};
    std::atomic<bool> hungUp_{false};
    std::mutex hangUpMutex_;
    bool lineDown_ = false;  // guarded by hangUpMutex_
    std::condition_variable hangUpDone_;
    std::thread thread_;
};
