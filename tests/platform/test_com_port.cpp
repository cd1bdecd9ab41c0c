// TComPort over the in-process line: closed-port rules, timeouts, and when line errors
// reach OnLineError.

#include "core/link/frame.h"
#include "core/serial/com_port.h"
#include "core/sim/virtual_port.h"
#include "support/com_error.h"
#include "support/owner_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const TLinkFrame Identify = TLinkFrame::request24(cmdIdentify, 5, 0);

// A port on a fresh line without wire timing.
struct Rig {
    std::shared_ptr<VirtualLine> line = std::make_shared<VirtualLine>();
    TComPort port{[l = line](const std::string&) { return std::make_unique<VirtualPort>(l); }};

    Rig()
    {
        line->paced = false;
        port.SetDeviceName("COM3");
    }
};

TEST(ComPort, ExchangeReadsTheWholeReply)
{
    Rig rig;
    rig.port.SetActive(true);
    const TLinkFrame reply = exchange(rig.port, Identify);
    EXPECT_TRUE(reply.isValidReplyTo(cmdIdentify));
    EXPECT_EQ(reply[3], 5);  // the LinkAddress echoed
    ASSERT_EQ(rig.line->unit.framesReceived().size(), 1u);
    EXPECT_EQ(rig.line->unit.framesReceived()[0], Identify);
}

TEST(ComPort, CallsNeedAnOpenPortAndAPendingWrite)
{
    struct Case {
        const char* name;
        bool open;
        std::function<void(TComPort&)> call;
    };
    std::uint8_t buffer[TLinkFrame::Size];
    const Case cases[] = {
        {"StartWrite, closed", false, [](TComPort& p) { p.StartWrite(Identify.data(), TLinkFrame::Size); }},
        {"AwaitWrite, closed", false, [](TComPort& p) { p.AwaitWrite(); }},
        {"ReadBlock, closed", false, [&](TComPort& p) { p.ReadBlock(buffer, TLinkFrame::Size); }},
        {"AwaitWrite, nothing written", true, [](TComPort& p) { p.AwaitWrite(); }},
        {"AwaitWrite, twice", true, [](TComPort& p) {
             p.StartWrite(Identify.data(), TLinkFrame::Size);
             p.AwaitWrite();
             p.AwaitWrite();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.port.SetActive(c.open);
        EXPECT_EQ(messageOf([&] { c.call(rig.port); }), ComClosedMessage);
    }
}

TEST(ComPort, ShortOrMissingReplyIsATimeout)
{
    struct Case {
        const char* name;
        void (*fault)(VirtualUnitFaults&);
    };
    const Case cases[] = {
        {"silent", [](VirtualUnitFaults& f) { f.silent = true; }},
        {"6 of 7 bytes", [](VirtualUnitFaults& f) { f.shortReply = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.fault(rig.line->unit.faults);
        rig.port.SetActive(true);
        EXPECT_EQ(messageOf([&] { exchange(rig.port, Identify); }), ComTimeoutMessage);
        EXPECT_TRUE(rig.port.Active());
    }
}

// A unit whose reply's last byte comes `lastByteIn` after the read starts, however slowly
// the test's thread gets there: a read given a shorter limit gets all but that byte. (On a
// line that keeps time, a busy machine's late start of the read would move the limit.)
class ReplyComesAt : public SerialBackend {
public:
    explicit ReplyComesAt(std::chrono::milliseconds lastByteIn) : lastByteIn_(lastByteIn) {}
    void open(const std::string&) override {}
    void close() noexcept override {}
    void discardInput() override {}
    void startWrite(const std::uint8_t* data, std::size_t n) override { reply_ = unit_.receive({data, n}).bytes; }
    bool awaitWrite(std::chrono::milliseconds) override { return true; }
    bool drainOutput(std::chrono::milliseconds) noexcept override { return true; }
    std::size_t read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit) override
    {
        std::size_t got = std::min(n, reply_.size());
        if (got == reply_.size() && lastByteIn_ > limit)
            --got;
        std::copy_n(reply_.begin(), got, buffer);
        reply_.erase(reply_.begin(), reply_.begin() + std::ptrdiff_t(got));
        return got;
    }
    unsigned takeLineErrors() override { return 0; }
    void startWatch(std::function<void()>) override {}
    void stopWatch() noexcept override {}

private:
    std::chrono::milliseconds lastByteIn_;
    VirtualUnit unit_;
    std::vector<std::uint8_t> reply_;
};

// A reply counts however late it comes, as long as its last byte is in within the read
// limit of a frame (800 ms); one that is any later is a timeout.
TEST(ComPort, LateReplyCountsUpToTheReadLimit)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds lastByteIn;  // after the read starts
        bool read;
    };
    const Case cases[] = {{"in at 750 ms", 750ms, true}, {"in at 850 ms", 850ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComPort port{[&](const std::string&) { return std::make_unique<ReplyComesAt>(c.lastByteIn); }};
        port.SetDeviceName("COM3");
        port.SetActive(true);
        TLinkFrame reply;
        EXPECT_EQ(messageOf([&] { reply = exchange(port, Identify); }), c.read ? "(no error)" : ComTimeoutMessage);
        EXPECT_EQ(reply.isValidReplyTo(cmdIdentify), c.read);
    }
}

// Each line error is reported once, by the first check point after it arose.
TEST(ComPort, LineErrorsReachTheHandlerInsideTheCallThatFindsThem)
{
    struct Case {
        const char* name;
        std::function<void(VirtualLine&)> beforeWrite;
        std::function<void(VirtualLine&)> beforeRead;
        const char* reportedIn;
        unsigned errors;
    };
    const Case cases[] = {
        {"raised before the write", [](VirtualLine& l) { l.raiseLineError(ceFrame); }, {},
         "StartWrite", ceFrame},
        {"coming with the reply", [](VirtualLine& l) { l.unit.faults.lineError = true; }, {},
         "AwaitWrite", ceFrame},
        {"raised before the read", {}, [](VirtualLine& l) { l.raiseLineError(ceOverrun | ceBreak); },
         "ReadBlock", ceOverrun | ceBreak},
        {"hang-up while the reply arrives",
         [](VirtualLine& l) {
             l.unit.faults.replyDelayMs = 50;
             l.unit.faults.hangUpAfterFrames = 1;
         },
         {}, "ReadBlock", ceHangUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::string phase;
        std::vector<std::pair<std::string, unsigned>> reports;
        std::size_t framesAtReport = 99;
        rig.port.OnLineError = [&](unsigned errors) {
            reports.emplace_back(phase, errors);
            framesAtReport = rig.line->unit.framesReceived().size();
        };
        rig.port.SetActive(true);
        if (c.beforeWrite)
            c.beforeWrite(*rig.line);
        phase = "StartWrite";
        rig.port.StartWrite(Identify.data(), TLinkFrame::Size);
        phase = "AwaitWrite";
        rig.port.AwaitWrite();
        if (c.beforeRead)
            c.beforeRead(*rig.line);
        phase = "ReadBlock";
        TLinkFrame reply;
        rig.port.ReadBlock(reply.data(), TLinkFrame::Size);

        EXPECT_TRUE(reply.isValidReplyTo(cmdIdentify));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, c.reportedIn);
        EXPECT_EQ(reports[0].second, c.errors);
        if (std::string(c.reportedIn) == "StartWrite") {
            EXPECT_EQ(framesAtReport, 0u) << "reported after the bytes went out";
        }
    }
}

TEST(ComPort, HandlerClosingThePortEndsTheCallWithTheClosedMessage)
{
    struct Case {
        const char* name;
        std::function<void(TComPort&)> call;
    };
    std::uint8_t buffer[TLinkFrame::Size];
    const Case cases[] = {
        {"StartWrite", [](TComPort& p) { p.StartWrite(Identify.data(), TLinkFrame::Size); }},
        {"ReadBlock", [&](TComPort& p) { p.ReadBlock(buffer, TLinkFrame::Size); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.port.OnLineError = [&](unsigned) { rig.port.SetActive(false); };
        rig.port.SetActive(true);
        rig.line->raiseLineError(ceFrame);
        EXPECT_EQ(messageOf([&] { c.call(rig.port); }), ComClosedMessage);
        EXPECT_FALSE(rig.port.Active());
        EXPECT_TRUE(rig.line->unit.framesReceived().empty());
        EXPECT_FALSE(rig.line->isOpen());
    }
}

TEST(ComPort, WatcherReportRunsTheHandlerOnTheOwnersTurn)
{
    Rig rig;
    OwnerQueue owner;
    owner.attach(rig.port);
    std::vector<unsigned> reports;
    rig.port.OnLineError = [&](unsigned errors) { reports.push_back(errors); };
    rig.port.SetActive(true);

    rig.line->raiseLineError(ceParity);
    EXPECT_TRUE(reports.empty()) << "ran on the watcher's turn";
    ASSERT_TRUE(owner.runNext());
    EXPECT_EQ(reports, std::vector<unsigned>{ceParity});
}

TEST(ComPort, WatcherReportOfAnEarlierOpeningIsDropped)
{
    Rig rig;
    OwnerQueue owner;
    owner.attach(rig.port);
    std::vector<unsigned> reports;
    rig.port.OnLineError = [&](unsigned errors) { reports.push_back(errors); };
    rig.port.SetActive(true);
    rig.line->raiseLineError(ceParity);  // queued, then the port closes
    rig.port.SetActive(false);

    ASSERT_TRUE(owner.runNext());  // on a closed port
    EXPECT_TRUE(reports.empty());

    rig.port.SetActive(true);
    rig.line->raiseLineError(ceBreak);  // belongs to this opening
    rig.port.SetActive(false);
    rig.port.SetActive(true);
    rig.line->raiseLineError(ceFrame);  // and this one to the newest
    ASSERT_EQ(owner.size(), 2u);

    ASSERT_TRUE(owner.runNext());  // the report of the closed second opening must not take the new error
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(owner.runNext());
    EXPECT_EQ(reports, std::vector<unsigned>{ceFrame});
}

TEST(ComPort, DeviceNameIsFixedWhileOpen)
{
    Rig rig;
    rig.port.SetActive(true);
    EXPECT_THROW(rig.port.SetDeviceName("COM4"), EComError);
    EXPECT_EQ(rig.port.DeviceName(), "COM3");
    rig.port.SetActive(false);
    rig.port.SetDeviceName("COM4");
    EXPECT_EQ(rig.port.DeviceName(), "COM4");
}

TEST(ComPort, SecondOpenOfALineInUseFails)
{
    Rig rig;
    TComPort other([l = rig.line](const std::string&) { return std::make_unique<VirtualPort>(l); });
    other.SetDeviceName("COM3");
    rig.port.SetActive(true);

    EXPECT_THROW(other.SetActive(true), EComError);
    EXPECT_FALSE(other.Active());
    EXPECT_TRUE(exchange(rig.port, Identify).isValidReplyTo(cmdIdentify)) << "the holder lost the line";

    rig.port.SetActive(false);
    other.SetActive(true);
    EXPECT_TRUE(exchange(other, Identify).isValidReplyTo(cmdIdentify));
}

}  // namespace
