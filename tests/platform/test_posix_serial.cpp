// TComPort on the termios backend, against the virtual unit served on a pseudo-terminal.

#include "core/link/frame.h"
#include "core/serial/com_port.h"
#include "core/serial/posix_serial.h"
#include "core/sim/pty_unit.h"
#include "support/com_error.h"
#include "support/owner_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const TLinkFrame Identify = TLinkFrame::request24(cmdIdentify, 5, 0);

// A unit answering at once, and a port set to its device.
struct Rig {
    PtyUnit unit{instant()};
    TComPort port;
    Rig() { port.SetDeviceName(unit.path()); }

    static PtyUnitOptions instant()
    {
        PtyUnitOptions options;
        options.paced = false;
        return options;
    }
};

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
         + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::size_t threadsRunning()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST(PosixSerial, ExchangeWithTheUnit)
{
    Rig rig;
    rig.port.SetActive(true);
    const TLinkFrame reply = exchange(rig.port, Identify);
    EXPECT_TRUE(reply.isValidReplyTo(cmdIdentify));
    EXPECT_EQ(reply[3], 5);   // the LinkAddress echoed
    EXPECT_EQ(reply[4], 15);  // unit type
    rig.unit.withUnit([](VirtualUnit& u) {
        ASSERT_EQ(u.framesReceived().size(), 1u);
        EXPECT_EQ(u.framesReceived()[0], Identify);
    });
}

// Leaves the line as another program might: cooked, 9600 baud, 7E2, flow control.
termios leaveDirty(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    termios dirty{};
    EXPECT_EQ(tcgetattr(fd, &dirty), 0);
    dirty.c_iflag |= IXON | IXOFF | ICRNL;
    dirty.c_oflag |= OPOST;
    dirty.c_lflag |= ICANON | ECHO | ISIG;
    dirty.c_cflag = (dirty.c_cflag & ~(CSIZE | CLOCAL)) | CS7 | PARENB | CSTOPB | CRTSCTS;
    dirty.c_cc[VMIN] = 1;
    dirty.c_cc[VTIME] = 5;
    cfsetispeed(&dirty, B9600);
    cfsetospeed(&dirty, B9600);
    EXPECT_EQ(tcsetattr(fd, TCSANOW, &dirty), 0);
    EXPECT_EQ(tcgetattr(fd, &dirty), 0);  // as the driver keeps it
    ::close(fd);
    return dirty;
}

TEST(PosixSerial, OpenSetsTheUnitsLineSettings)
{
    Rig rig;
    leaveDirty(rig.unit.path());
    rig.port.SetActive(true);
    const auto settings = rig.unit.lineSettings();
    ASSERT_TRUE(settings);
    const termios& tio = *settings;
    EXPECT_EQ(cfgetispeed(&tio), B4800);
    EXPECT_EQ(cfgetospeed(&tio), B4800);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST(PosixSerial, CloseGivesTheLineBackAsItWas)
{
    Rig rig;
    const termios before = leaveDirty(rig.unit.path());
    rig.port.SetActive(true);
    EXPECT_TRUE(exchange(rig.port, Identify).isValidReplyTo(cmdIdentify));
    rig.port.SetActive(false);

    const auto settings = rig.unit.lineSettings();
    ASSERT_TRUE(settings);
    const termios& after = *settings;
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// What the drain saw when it ran: the line's output rate then, and how often it ran.
struct DrainSeen {
    int calls = 0;
    speed_t rate = 0;
} drainSeen;

int recordingDrain(int fd)
{
    termios tio{};
    tcgetattr(fd, &tio);
    ++drainSeen.calls;
    drainSeen.rate = cfgetospeed(&tio);
    return ::tcdrain(fd);
}

// A drain that never ends unless its thread is cancelled, as on a wedged adapter.
int wedgedDrain(int)
{
    for (;;)
        ::pause();
}

// The closing frame is written, drained while the unit's settings are in force, and only
// then does the line get its earlier settings back.
TEST(PosixSerial, CloseDrainsTheLastFrameBeforeTheSettingsComeBack)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> frames;
    PtyUnitOptions options = Rig::instant();
    options.log = [&](const std::string& hex) {
        std::lock_guard lock(mutex);
        frames.push_back(hex);
        arrived.notify_all();
    };
    PtyUnit unit(options);
    const termios before = leaveDirty(unit.path());
    TComPort port([](const std::string&) { return std::make_unique<PosixSerial>(recordingDrain); });
    port.SetDeviceName(unit.path());
    port.SetActive(true);
    drainSeen = {};
    const TLinkFrame closing = TLinkFrame::request24(cmdClosing, 5, 0);
    port.StartWrite(closing.data(), TLinkFrame::Size);
    port.AwaitWrite();
    port.SetActive(false);

    EXPECT_EQ(drainSeen.calls, 1);
    EXPECT_EQ(drainSeen.rate, B4800);
    const auto after = unit.lineSettings();
    ASSERT_TRUE(after);
    EXPECT_EQ(cfgetospeed(&*after), cfgetospeed(&before));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !frames.empty(); }));
    EXPECT_EQ(frames, std::vector<std::string>{"29 05 00 00 00 A2 F5"});
}

// A drain that does not end is given up at its limit: the close goes on and the line
// still gets its settings back.
TEST(PosixSerial, DrainThatNeverEndsIsGivenUpAtItsLimit)
{
    Rig rig;
    const int fd = ::open(rig.unit.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(DrainWithin(fd, milliseconds(800)));  // nothing waiting: tcdrain returns
    EXPECT_FALSE(DrainWithin(fd, milliseconds(0), wedgedDrain));
    ::close(fd);

    const termios before = leaveDirty(rig.unit.path());
    PosixSerial serial(wedgedDrain);
    serial.open(rig.unit.path());
    serial.startWrite(Identify.data(), TLinkFrame::Size);
    EXPECT_TRUE(serial.awaitWrite(milliseconds(800)));
    EXPECT_FALSE(serial.drainOutput(milliseconds(0)));
    serial.close();
    const auto after = rig.unit.lineSettings();
    ASSERT_TRUE(after);
    EXPECT_EQ(cfgetospeed(&*after), cfgetospeed(&before));
}

TEST(PosixSerial, RefusesWhatIsNotASerialPort)
{
    char dirTemplate[] = "/tmp/bh35-not-a-port-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string content = "keep me";

    const std::string file = dir + "/file";
    std::ofstream(file) << content;
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Our own end holds bytes in the FIFO, to see that the port neither takes nor adds any.
    const int fifoEnd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifoEnd, 0);
    ASSERT_EQ(::write(fifoEnd, content.data(), content.size()), static_cast<ssize_t>(content.size()));

    for (const std::string& path : {file, dir, fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        TComPort port;
        port.SetDeviceName(path);
        EXPECT_NE(messageOf([&] { port.SetActive(true); }).find("is not a serial port"), std::string::npos);
        EXPECT_FALSE(port.Active());
    }

    std::string inFile;
    std::getline(std::ifstream(file), inFile);
    EXPECT_EQ(inFile, content);
    char inFifo[32];
    EXPECT_EQ(::read(fifoEnd, inFifo, sizeof inFifo), static_cast<ssize_t>(content.size()));
    EXPECT_EQ(std::string(inFifo, content.size()), content);
    ::close(fifoEnd);
    std::filesystem::remove_all(dir);
}

TEST(PosixSerial, MissingDeviceFails)
{
    TComPort port;
    port.SetDeviceName("/dev/bh35-no-such-port");
    EXPECT_THROW(port.SetActive(true), EComError);
    EXPECT_FALSE(port.Active());
}

TEST(PosixSerial, PortIsHeldExclusively)
{
    Rig rig;
    TComPort other;
    other.SetDeviceName(rig.unit.path());
    rig.port.SetActive(true);

    EXPECT_THROW(other.SetActive(true), EComError);
    EXPECT_FALSE(other.Active());
    // The failed open must leave the holder's line alone.
    EXPECT_TRUE(exchange(rig.port, Identify).isValidReplyTo(cmdIdentify));

    rig.port.SetActive(false);
    other.SetActive(true);
    EXPECT_TRUE(exchange(other, Identify).isValidReplyTo(cmdIdentify));
}

TEST(PosixSerial, MissingOrShortReplyTimesOutWithinTheReadLimit)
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
        rig.unit.withUnit([&](VirtualUnit& u) { c.fault(u.faults); });
        rig.port.SetActive(true);
        rig.port.StartWrite(Identify.data(), TLinkFrame::Size);
        rig.port.AwaitWrite();
        TLinkFrame reply;
        const auto start = Clock::now();
        EXPECT_EQ(messageOf([&] { rig.port.ReadBlock(reply.data(), TLinkFrame::Size); }), ComTimeoutMessage);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, milliseconds(700));  // the limit for 7 bytes is 800 ms
        EXPECT_LT(took, milliseconds(2000));
    }
}

// On a paced line a reply counts however late it comes, as long as its last byte is in
// within the read limit of a frame (800 ms); one that is later is a timeout. Half a limit
// either side of it: the unit's thread and this one run on the real clock, and a busy
// machine holds either back by a good part of that; where the limit lies exactly is
// ComPort.LateReplyCountsUpToTheReadLimit's, which keeps no clock.
TEST(PosixSerial, LateReplyCountsUpToTheReadLimit)
{
    struct Case {
        const char* name;
        milliseconds lastByteIn;  // after the request is handed over
        bool read;
    };
    const Case cases[] = {{"in at 400 ms", milliseconds(400), true}, {"in at 1200 ms", milliseconds(1200), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyUnitOptions paced;
        paced.paced = true;
        PtyUnit unit(paced);
        // The request and the reply each take 7 byte times on the wire.
        const auto delay = c.lastByteIn - 2 * TLinkFrame::Size * PtyUnit::byteTime();
        unit.withUnit([&](VirtualUnit& u) {
            u.faults.replyDelayMs = int(std::chrono::duration_cast<milliseconds>(delay).count());
        });
        TComPort port;
        port.SetDeviceName(unit.path());
        port.SetActive(true);
        TLinkFrame reply;
        EXPECT_EQ(messageOf([&] { reply = exchange(port, Identify); }), c.read ? "(no error)" : ComTimeoutMessage);
        EXPECT_EQ(reply.isValidReplyTo(cmdIdentify), c.read);
    }
}

TEST(PosixSerial, HangUpDuringAnExchangeEndsTheReadAtOnce)
{
    struct Case {
        const char* name;
        bool afterFirstReply;  // else the unit hangs up on the second frame instead of answering
    };
    for (const Case c : {Case{"after the first reply", true}, Case{"instead of the second reply", false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<unsigned> reports;
        rig.port.OnLineError = [&](unsigned errors) { reports.push_back(errors); };
        rig.port.SetActive(true);
        if (c.afterFirstReply)
            rig.unit.withUnit([](VirtualUnit& u) { u.faults.hangUpAfterFrames = 1; });
        ASSERT_TRUE(exchange(rig.port, Identify).isValidReplyTo(cmdIdentify));
        if (!c.afterFirstReply)
            rig.unit.withUnit([](VirtualUnit& u) { u.faults.hangUpAfterFrames = 1; });

        rig.port.StartWrite(Identify.data(), TLinkFrame::Size);
        rig.port.AwaitWrite();
        TLinkFrame reply;
        const auto start = Clock::now();
        EXPECT_EQ(messageOf([&] { rig.port.ReadBlock(reply.data(), TLinkFrame::Size); }), ComTimeoutMessage);
        EXPECT_LT(Clock::now() - start, milliseconds(600)) << "waited out the 800 ms limit";
        EXPECT_TRUE(rig.unit.hungUp());
        EXPECT_EQ(reports, std::vector<unsigned>{ceHangUp});

        // Reported once per opening; the dead line still fails every call.
        EXPECT_NE(messageOf([&] { exchange(rig.port, Identify); }), "(no error)");
        EXPECT_EQ(reports, std::vector<unsigned>{ceHangUp});
    }
}

TEST(PosixSerial, WatcherReportsAnIdleHangUpOnceAndThenRests)
{
    Rig rig;
    OwnerQueue owner;
    owner.attach(rig.port);
    std::vector<unsigned> reports;
    rig.port.OnLineError = [&](unsigned errors) { reports.push_back(errors); };
    const std::size_t threadsBefore = threadsRunning();
    rig.port.SetActive(true);
    EXPECT_EQ(threadsRunning(), threadsBefore + 1) << "no watcher";

    rig.unit.hangUp();
    ASSERT_TRUE(owner.runNext(milliseconds(5000))) << "the watcher did not wake";
    EXPECT_EQ(reports, std::vector<unsigned>{ceHangUp});

    // POLLHUP stays raised; a watcher still looking at the line would spin.
    const double cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(milliseconds(1000));  // the measuring window
    const double cpuUsed = cpuSeconds() - cpuBefore;
    std::printf("[ measure  ] CPU over 1 s idle after a hang-up: %.4f s\n", cpuUsed);
    EXPECT_LT(cpuUsed, 0.25);

    TLinkFrame reply;
    const auto start = Clock::now();
    EXPECT_THROW(rig.port.ReadBlock(reply.data(), TLinkFrame::Size), EComError);
    EXPECT_LT(Clock::now() - start, milliseconds(600));
    owner.runAll();
    EXPECT_EQ(reports, std::vector<unsigned>{ceHangUp});

    const auto closing = Clock::now();
    rig.port.SetActive(false);
    EXPECT_LT(Clock::now() - closing, milliseconds(1000));
    EXPECT_EQ(threadsRunning(), threadsBefore) << "the watcher outlived the port";
}

TEST(PosixSerial, IdleOpenPortCostsNoCpu)
{
    Rig rig;
    OwnerQueue owner;
    owner.attach(rig.port);
    const std::size_t threadsBefore = threadsRunning();
    rig.port.SetActive(true);
    ASSERT_EQ(threadsRunning(), threadsBefore + 1) << "no watcher to measure";

    const double cpuBefore = cpuSeconds();
    std::this_thread::sleep_for(milliseconds(3000));  // the measuring window
    const double cpuUsed = cpuSeconds() - cpuBefore;
    std::printf("[ measure  ] CPU over 3 s idle, port open, watcher running: %.4f s\n", cpuUsed);
    EXPECT_LT(cpuUsed, 0.3);

    rig.port.SetActive(false);
    EXPECT_EQ(threadsRunning(), threadsBefore);
}

TEST(PosixSerial, ThousandExchangesAllAnswered)
{
    Rig rig;
    rig.port.SetActive(true);
    constexpr int Count = 1000;
    std::vector<double> ms;
    ms.reserve(Count);
    for (int i = 0; i < Count; ++i) {
        const auto request = TLinkFrame::request24(cmdReadParam, 5, i % 128);
        const auto start = Clock::now();
        const TLinkFrame reply = exchange(rig.port, request);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ASSERT_TRUE(reply.isValidReplyTo(cmdReadParam)) << "exchange " << i;
    }
    rig.unit.withUnit([](VirtualUnit& u) { EXPECT_EQ(u.framesReceived().size(), std::size_t(Count)); });
    std::sort(ms.begin(), ms.end());
    std::printf("[ measure  ] round trip over %d exchanges: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                Count, ms[Count / 2], ms[Count * 99 / 100], ms.back());
}

}  // namespace
