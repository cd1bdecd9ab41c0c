#include "core/sim/virtual_port.h"

#include "core/serial/cancel_signal.h"

#include <algorithm>
#include <thread>

using Clock = VirtualLine::Clock;

void VirtualLine::waitUntil(Clock::time_point t)
{
    if (virtualTime) {
        skipped_ += std::max(Clock::duration::zero(), t - now());
        return;
    }
    // sleep_until on a steady clock sleeps once; where the system's sleep ends a little
    // early (Windows rounds to its timer tick) that is before t.
    while (Clock::now() < t)
        std::this_thread::sleep_until(t);
}

void VirtualLine::raiseLineError(unsigned errors)
{
    pendingErrors_ |= errors;
    if (wake_)
        wake_();
}

void VirtualLine::hangUp()
{
    if (!hangUpAt_)
        hangUpAt_ = now();
    if (wake_)
        wake_();
}

void VirtualPort::open(const std::string& device)
{
    if (line_->open_)
        throw EComError("Port " + device + " is in use", ComErrorKind::Busy);
    line_->open_ = true;
    opened_ = true;
    line_->inbound_.clear();
    line_->pendingErrors_ = 0;
    line_->hangUpAt_.reset();  // plugged in again
    line_->hangUpReported_ = false;
    line_->unitFree_ = {};
    line_->withUnit([](VirtualUnit& u) { u.resetReceiver(); });
}

void VirtualPort::close() noexcept
{
    if (!opened_)
        return;
    opened_ = false;
    line_->open_ = false;
    line_->wake_ = nullptr;
}

bool VirtualPort::hungUpBy(Clock::time_point t) const
{
    return line_->hangUpAt_ && *line_->hangUpAt_ <= t;
}

void VirtualPort::discardInput()
{
    const auto now = line_->now();
    auto& in = line_->inbound_;
    while (!in.empty() && in.front().first <= now)
        in.pop_front();
}

void VirtualPort::startWrite(const std::uint8_t* data, std::size_t n)
{
    const auto now = line_->now();
    if (hungUpBy(now))
        throw EComError("Input/output error", ComErrorKind::LineLost);
    const auto wire = line_->paced ? VirtualLine::byteTime() : Clock::duration::zero();
    line_->writeDone_ = now + wire * static_cast<int>(n);
    const VirtualUnitResponse response = line_->withUnit([&](VirtualUnit& u) { return u.receive({data, n}); });
    // In order: the unit takes up this request once its last reply has gone out.
    auto t = std::max(line_->writeDone_, line_->unitFree_) + std::chrono::milliseconds(response.delayMs);
    for (std::uint8_t b : response.bytes) {
        t += wire;
        line_->inbound_.emplace_back(t, b);
    }
    if (!response.bytes.empty())
        line_->unitFree_ = t;
    if (response.lineError)
        line_->pendingErrors_ |= ceFrame;
    if (response.hangUp && !line_->hangUpAt_)
        line_->hangUpAt_ = t;
}

bool VirtualPort::awaitWrite(std::chrono::milliseconds)
{
    // The wire time of a frame is far below any write limit.
    line_->waitUntil(line_->writeDone_);
    return true;
}

bool VirtualPort::drainOutput(std::chrono::milliseconds) noexcept
{
    line_->waitUntil(line_->writeDone_);
    return true;
}

std::size_t VirtualPort::read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit)
{
    auto& in = line_->inbound_;
    const auto now = line_->now();
    auto end = now + limit;
    if (line_->hangUpAt_)
        end = std::min(end, std::max(*line_->hangUpAt_, now));
    if (in.size() >= n && in[n - 1].first <= end)
        end = in[n - 1].first;
    // The modelled arrival of the last byte, or the limit, or a cancel (on the steady clock).
    if (cancel_ && !line_->virtualTime && cancel_->waitUntil(end))
        end = std::min(end, Clock::now());
    else
        line_->waitUntil(end);
    std::size_t got = 0;
    while (got < n && !in.empty() && in.front().first <= end) {
        buffer[got++] = in.front().second;
        in.pop_front();
    }
    return got;
}

unsigned VirtualPort::takeLineErrors()
{
    unsigned errors = std::exchange(line_->pendingErrors_, 0u);
    if (hungUpBy(line_->now()) && !line_->hangUpReported_) {
        line_->hangUpReported_ = true;
        errors |= ceHangUp;
    }
    return errors;
}

void VirtualPort::startWatch(std::function<void()> wake) { line_->wake_ = std::move(wake); }

void VirtualPort::stopWatch() noexcept { line_->wake_ = nullptr; }

NamedLine DemoLine(std::shared_ptr<VirtualLine> line)
{
    return {UnitSession::DemoPortName,
            [line](const std::string&) -> std::unique_ptr<SerialBackend> { return std::make_unique<VirtualPort>(line); },
            [line] { return line->now(); }};
}
