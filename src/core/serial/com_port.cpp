#include "core/serial/com_port.h"

#include <algorithm>

TComPort::TComPort(SerialBackendFactory factory) : factory_(std::move(factory))
{
    if (!factory_)
        factory_ = [](const std::string&) { return MakeSystemSerialBackend(); };
}

TComPort::~TComPort() { SetActive(false); }

void TComPort::SetDeviceName(const std::string& name)
{
    if (Active())
        throw EComError("Can't change the device name of an open port");
    deviceName_ = name;
}

void TComPort::SetActive(bool active)
{
    if (active == Active())
        return;
    ++generation_;
    pendingWrite_ = 0;
    if (!active) {
        std::unique_ptr<SerialBackend> closing = std::move(backend_);
        closing->stopWatch();
        closing->close();
        return;
    }
    std::unique_ptr<SerialBackend> opening = factory_(deviceName_);
    if (!opening)
        throw EComError("No such port: " + deviceName_, ComErrorKind::Missing);
    if (cancel_)
        opening->setCancelSignal(cancel_);
    opening->open(deviceName_);
    backend_ = std::move(opening);
    if (PostToOwner) {
        const unsigned generation = generation_;
        auto post = PostToOwner;
        backend_->startWatch([this, generation, post] {
            post([this, generation] {
                if (Active() && generation == generation_)
                    checkLineErrors();
            });
        });
    }
}

void TComPort::requireOpen() const
{
    if (!Active())
        throw EComError(ComClosedMessage, ComErrorKind::Closed);
}

void TComPort::checkLineErrors()
{
    const unsigned errors = backend_->takeLineErrors();
    if (errors && OnLineError)
        OnLineError(errors);
}

void TComPort::StartWrite(const std::uint8_t* data, std::size_t n)
{
    requireOpen();
    checkLineErrors();
    requireOpen();  // the handler may have closed the port
    backend_->startWrite(data, n);
    pendingWrite_ = n;
}

void TComPort::AwaitWrite()
{
    requireOpen();
    if (pendingWrite_ == 0)
        throw EComError(ComClosedMessage, ComErrorKind::Closed);
    const std::size_t n = pendingWrite_;
    pendingWrite_ = 0;
    const bool done = backend_->awaitWrite(LimitFor(n));
    checkLineErrors();
    if (!done)
        throw EComError(ComTimeoutMessage, ComErrorKind::Timeout);
}

void TComPort::ReadBlock(std::uint8_t* buffer, std::size_t n)
{
    requireOpen();
    checkLineErrors();
    requireOpen();
    const std::size_t got = backend_->read(buffer, n, LimitFor(n));
    if (Active())
        checkLineErrors();
    requireOpen();  // the handler closed the port: what was read is no reply
    if (got < n)
        throw EComError(ComTimeoutMessage, ComErrorKind::Timeout);
}

void TComPort::DiscardInput()
{
    requireOpen();
    backend_->discardInput();
}

void TComPort::DiscardUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds atMost)
{
    requireOpen();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + atMost;
    std::uint8_t sink[64];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero())
            break;
        // A read of more than can come in the window lasts the whole window: it ends
        // with nothing read only when the line was quiet throughout.
        if (backend_->read(sink, sizeof sink, std::min(quiet, left)) == 0)
            break;
    }
    backend_->discardInput();
}
