// Request and reply over the serial port. One attempt each, no retry. An exchange
// blocks for at most the write limit plus the read limit (800 ms each for a frame).
//
// Unlike a bare serial component, an exchange never lets a serial error escape: a write
// that cannot be awaited fails the exchange like any other failure, so no caller is left
// half-way (a handshake with Connect disabled, a load with write-back suppressed).
// Bytes left over from an earlier exchange (a late reply, noise) are dropped before each
// request, so one stray byte cannot fail the next exchange too.
#include "app/frm_main.h"

#include <QString>

using Clock = std::chrono::steady_clock;

namespace {
// Not part of the exchange's outcome: a port that cannot discard (a hung-up line refuses
// it) still goes on to the write, whose line check reports why.
void DiscardLeftovers(TComPort& port)
{
    try {
        port.DiscardInput();
    } catch (const EComError&) {
    }
}
}  // namespace

void TFrmMain::ShowResponseTime(Clock::time_point start)
{
    // All of the time the exchange took, in whole milliseconds (1.25 s shows 1250 ms).
    const auto elapsed = std::chrono::round<std::chrono::milliseconds>(Clock::now() - start);
    SetStatusText(2, QString::number(elapsed.count()) + QStringLiteral(" ms"));
}

int TFrmMain::Send(int command, std::int32_t data, TLinkFrame& reply)
{
    const auto start = Clock::now();
    const auto code = static_cast<std::uint8_t>(command);
    const TLinkFrame request = TLinkFrame::request24(code, static_cast<std::uint8_t>(LinkAddress), data);
    DiscardLeftovers(ComPort);
    try {
        ComPort.StartWrite(request.data(), TLinkFrame::Size);
        ComPort.AwaitWrite();
        reply = TLinkFrame{};
        ComPort.ReadBlock(reply.data(), TLinkFrame::Size);
    } catch (const EComError&) {
        return 0;  // no time shown: nothing complete was read
    }
    ShowResponseTime(start);
    return reply.isValidReplyTo(code) ? 1 : 0;
}

int TFrmMain::SendEE(std::uint8_t command, std::uint8_t address, std::int32_t value)
{
    const auto start = Clock::now();
    bool failed = false;
    const TLinkFrame request =
        TLinkFrame::requestWrite(command, static_cast<std::uint8_t>(LinkAddress), address, value);
    DiscardLeftovers(ComPort);
    try {
        ComPort.StartWrite(request.data(), TLinkFrame::Size);
    } catch (const EComError&) {
        failed = true;
    }
    try {
        ComPort.AwaitWrite();
    } catch (const EComError&) {
        failed = true;
    }
    TLinkFrame reply;
    try {
        ComPort.ReadBlock(reply.data(), TLinkFrame::Size);
    } catch (const EComError&) {
        failed = true;
    }
    ShowResponseTime(start);
    return !failed && reply.isValidReplyTo(command) ? 1 : 0;
}

void TFrmMain::DA(std::uint8_t command, std::int32_t data)
{
    const TLinkFrame request = TLinkFrame::request24(command, static_cast<std::uint8_t>(LinkAddress), data);
    try {
        ComPort.StartWrite(request.data(), TLinkFrame::Size);
    } catch (const EComError&) {
    }
    try {
        ComPort.AwaitWrite();
    } catch (const EComError&) {
    }
}
