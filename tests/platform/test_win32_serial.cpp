// The Win32 backend against real COM ports. scripts/wine-tests.sh runs it under Wine with a
// simulated unit behind each port (a pseudo-terminal linked into the prefix as COMn) and
// names the ports in BH35_TEST_PORT_*; where none are named, the tests that need one skip.
// Where Wine on a pseudo-terminal behaves otherwise than Windows on a serial port, the
// test says so; the backend itself knows nothing of Wine.

#include "core/link/frame.h"
#include "core/serial/cancel_signal.h"
#include "core/serial/com_port.h"
#include "core/serial/port_list.h"
#include "core/serial/port_name.h"
#include "core/serial/win32_serial.h"
#include "support/owner_queue.h"

#include "support/com_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const TLinkFrame Identify = TLinkFrame::request24(cmdIdentify, 5, 0);
const milliseconds FrameLimit = TComPort::LimitFor(TLinkFrame::Size);

std::string portNamed(const char* role)
{
    const char* name = std::getenv((std::string("BH35_TEST_PORT_") + role).c_str());
    return name ? name : "";
}

bool portsRequired() { return std::getenv("BH35_TEST_PORTS_REQUIRED") != nullptr; }

bool underWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// The port of a role, or the test skips; it fails instead where the runner promised ports.
#define TEST_PORT(var, role)                                                      \
    const std::string var = portNamed(role);                                      \
    if (var.empty()) {                                                            \
        if (portsRequired()) {                                                    \
            FAIL() << "BH35_TEST_PORT_" << (role) << " is not set";               \
        }                                                                         \
        GTEST_SKIP() << "no port named in BH35_TEST_PORT_" << (role);             \
    }

std::string deviceFor(const std::string& port)
{
    const auto device = DeviceNameFor(port, PortNaming::Windows);
    return device ? *device : port;
}

// The kind of error a call ends with; none when it ends well.
std::optional<ComErrorKind> errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EComError& e) {
        return e.kind();
    }
    return std::nullopt;
}

double cpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime)
             / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// A raw handle on a port, for looking at its settings around our own opening.
struct RawPort {
    HANDLE h;
    explicit RawPort(const std::string& device)
        : h(CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~RawPort()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    DCB state() const
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(h, &dcb));
        return dcb;
    }
    COMMTIMEOUTS timeouts() const
    {
        COMMTIMEOUTS t{};
        EXPECT_TRUE(GetCommTimeouts(h, &t));
        return t;
    }
};

bool sameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b)
{
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout && a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier
        && a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant
        && a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier
        && a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

TEST(Win32Serial, ExchangeWithTheUnit)
{
    for (const char* role : {"UNIT", "HIGH"}) {
        SCOPED_TRACE(role);
        TEST_PORT(name, role);
        TComPort port;
        port.SetDeviceName(deviceFor(name));
        if (std::string(role) == "HIGH") {
            EXPECT_EQ(port.DeviceName().rfind("\\\\.\\COM", 0), 0u) << "COM10 and above need the \\\\.\\ prefix";
        }
        port.SetActive(true);
        const TLinkFrame reply = exchange(port, Identify);
        EXPECT_TRUE(reply.isValidReplyTo(cmdIdentify));
        EXPECT_EQ(reply[3], 5);   // the LinkAddress echoed
        EXPECT_EQ(reply[4], 15);  // unit type
    }
}

TEST(Win32Serial, SystemListsThePorts)
{
    TEST_PORT(unit, "UNIT");
    TEST_PORT(high, "HIGH");
    const std::vector<std::string> ports = ListSystemPorts();
    for (const std::string& name : {unit, high})
        EXPECT_NE(std::find(ports.begin(), ports.end(), name), ports.end()) << name;
}

TEST(Win32Serial, PortIsHeldExclusively)
{
    TEST_PORT(name, "UNIT");
    TComPort holder;
    TComPort other;
    holder.SetDeviceName(deviceFor(name));
    other.SetDeviceName(deviceFor(name));
    holder.SetActive(true);

    const auto error = errorOf([&] { other.SetActive(true); });
    if (!error && underWine()) {
        // Wine checks share modes on files only: a device opens twice. Windows' serial
        // drivers refuse the second opening (ERROR_ACCESS_DENIED, see OpenErrorKind).
        other.SetActive(false);
        EXPECT_TRUE(exchange(holder, Identify).isValidReplyTo(cmdIdentify));
        GTEST_SKIP() << "Wine lets a second handle open the same device";
    }
    EXPECT_EQ(error, ComErrorKind::Busy);
    EXPECT_FALSE(other.Active());
    EXPECT_TRUE(exchange(holder, Identify).isValidReplyTo(cmdIdentify)) << "the holder lost the line";

    holder.SetActive(false);
    other.SetActive(true);
    EXPECT_TRUE(exchange(other, Identify).isValidReplyTo(cmdIdentify));
}

TEST(Win32Serial, RefusedOpeningsHaveTheirKind)
{
    struct Case {
        DWORD error;
        ComErrorKind kind;
    };
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, ComErrorKind::Busy},  // another program holds the port
        {ERROR_SHARING_VIOLATION, ComErrorKind::Busy},
        {ERROR_FILE_NOT_FOUND, ComErrorKind::Missing},
        {ERROR_PATH_NOT_FOUND, ComErrorKind::Missing},
        {ERROR_INVALID_NAME, ComErrorKind::Missing},
        {ERROR_GEN_FAILURE, ComErrorKind::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenErrorKind(c.error), c.kind) << c.error;
}

TEST(Win32Serial, PortThatIsNotThereIsMissing)
{
    TEST_PORT(names, "MISSING");
    std::istringstream list(names);
    for (std::string name; list >> name;) {
        SCOPED_TRACE(name);
        TComPort port;
        port.SetDeviceName(deviceFor(name));
        EXPECT_EQ(errorOf([&] { port.SetActive(true); }), ComErrorKind::Missing);
        EXPECT_FALSE(port.Active());
    }
}

// Wine reports a read its time limit ended with nothing as failed (ERROR_TIMEOUT), Windows
// as done with no bytes; both are a timeout.
TEST(Win32Serial, MissingOrShortReplyTimesOutAtTheReadLimit)
{
    for (const char* role : {"SILENT", "SHORT"}) {
        SCOPED_TRACE(role);
        TEST_PORT(name, role);
        TComPort port;
        port.SetDeviceName(deviceFor(name));
        port.SetActive(true);
        port.StartWrite(Identify.data(), TLinkFrame::Size);
        port.AwaitWrite();
        TLinkFrame reply;
        const auto start = Clock::now();
        EXPECT_EQ(errorOf([&] { port.ReadBlock(reply.data(), TLinkFrame::Size); }), ComErrorKind::Timeout);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, FrameLimit - milliseconds(100)) << "ended before the limit";
        EXPECT_LT(took, FrameLimit + DriverGrace + milliseconds(500)) << "outstayed the limit";
        EXPECT_TRUE(port.Active());
    }
}

// A raised cancel signal ends a read at once, however long its limit: the event wakes the
// wait and the read is cancelled in the driver. Raised stays raised.
TEST(Win32Serial, CancelSignalEndsAReadAtOnce)
{
    TEST_PORT(name, "SILENT");
    auto signal = std::make_shared<CancelSignal>();
    Win32Serial port;
    port.setCancelSignal(signal);
    port.open(deviceFor(name));
    port.startWrite(Identify.data(), TLinkFrame::Size);
    ASSERT_TRUE(port.awaitWrite(FrameLimit));
    std::thread raiser([signal] { signal->raise(); });
    std::uint8_t buffer[TLinkFrame::Size];
    // An hour's limit: only the raise ends this read (a failure hangs until ctest's timeout).
    EXPECT_EQ(port.read(buffer, sizeof buffer, std::chrono::hours(1)), 0u);
    raiser.join();
    EXPECT_EQ(port.read(buffer, sizeof buffer, std::chrono::hours(1)), 0u);
}

TEST(Win32Serial, WriteThatCannotLeaveEndsAtItsLimit)
{
    // Nobody reads the far end of this port: once the pseudo-terminal's buffer is full, a
    // write waits as on a line held by flow control, until awaitWrite's limit cancels it.
    TEST_PORT(name, "STALLED");
    const milliseconds limit(300);
    Win32Serial port;
    port.open(deviceFor(name));
    const std::vector<std::uint8_t> block(1 << 20, 0x55);
    port.startWrite(block.data(), block.size());
    const auto start = Clock::now();
    EXPECT_FALSE(port.awaitWrite(limit));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, limit - milliseconds(50));
    EXPECT_LT(took, limit + DriverGrace + milliseconds(500));
    EXPECT_EQ(port.takeLineErrors(), 0u) << "a full buffer is no lost line";

    const auto closing = Clock::now();
    port.close();
    EXPECT_LT(Clock::now() - closing, DriverGrace * 2);
}

// After the far end hangs up, Wine answers ERROR_BROKEN_PIPE for the read in progress and
// ERROR_NOT_READY for every later call; a pulled USB adapter on Windows gives others (see
// MeansHangUp). Either way: ceHangUp once, the read ends at once, and each later call
// fails as a lost line, none as a timeout.
TEST(Win32Serial, HangUpIsALostLineNotATimeout)
{
    struct Case {
        const char* name;
        const char* role;
        bool idle;  // else the unit hangs up on the second frame instead of answering it
    };
    for (const Case c : {Case{"while idle", "IDLE_HANGUP", true}, Case{"in an exchange", "HANGUP", false}}) {
        SCOPED_TRACE(c.name);
        TEST_PORT(name, c.role);
        TComPort port;
        OwnerQueue owner;
        owner.attach(port);
        std::vector<unsigned> reports;
        port.OnLineError = [&](unsigned errors) { reports.push_back(errors); };
        port.SetDeviceName(deviceFor(name));
        port.SetActive(true);
        // The unit answers one frame, then drops the line: after a while (PtyUnit's
        // ReplyTakeTime), or at once when a second frame comes.
        ASSERT_TRUE(exchange(port, Identify).isValidReplyTo(cmdIdentify));

        if (c.idle) {
            ASSERT_TRUE(owner.runNext(milliseconds(5000))) << "the watcher did not report the hang-up";
            EXPECT_EQ(reports, std::vector<unsigned>{ceHangUp});
        } else {
            port.StartWrite(Identify.data(), TLinkFrame::Size);
            port.AwaitWrite();
            TLinkFrame reply;
            const auto start = Clock::now();
            const auto error = errorOf([&] { port.ReadBlock(reply.data(), TLinkFrame::Size); });
            EXPECT_LT(Clock::now() - start, FrameLimit - milliseconds(200)) << "waited out the read limit";
            EXPECT_TRUE(error.has_value());
            EXPECT_EQ(reports, std::vector<unsigned>{ceHangUp}) << "the read did not find the hang-up";
        }

        // Reported once per opening; every later call fails as a lost line.
        EXPECT_EQ(errorOf([&] { exchange(port, Identify); }), ComErrorKind::LineLost);
        EXPECT_EQ(errorOf([&] { exchange(port, Identify); }), ComErrorKind::LineLost);
        owner.runAll();
        EXPECT_EQ(reports, std::vector<unsigned>{ceHangUp});

        const auto closing = Clock::now();
        port.SetActive(false);
        EXPECT_LT(Clock::now() - closing, DriverGrace * 2);
    }
}

// Wine ends every WaitCommEvent on a pseudo-terminal at once with ERROR_OPERATION_ABORTED
// (it reads modem lines a pseudo-terminal has not): the case of a driver whose wait keeps
// ending for nothing. The watcher must neither spin on it nor take it for a hang-up.
TEST(Win32Serial, WatcherRestsWhenItsWaitEndsForNothing)
{
    TEST_PORT(name, "UNIT");
    TComPort port;
    OwnerQueue owner;
    owner.attach(port);
    std::vector<unsigned> reports;
    port.OnLineError = [&](unsigned errors) { reports.push_back(errors); };
    port.SetDeviceName(deviceFor(name));
    port.SetActive(true);

    const double cpuBefore = cpuSeconds();
    EXPECT_FALSE(owner.runNext(milliseconds(2000))) << "the watcher reported a quiet line";  // the measuring window
    const double cpuUsed = cpuSeconds() - cpuBefore;
    std::printf("[ measure  ] CPU over 2 s idle, port open, watcher running: %.4f s\n", cpuUsed);
    EXPECT_LT(cpuUsed, 0.25);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(exchange(port, Identify).isValidReplyTo(cmdIdentify));
}

TEST(Win32Serial, CloseGivesThePortBackAsItWas)
{
    TEST_PORT(name, "UNIT");
    const std::string device = deviceFor(name);
    COMMTIMEOUTS theirs{50, 2, 30, 3, 40};
    bool portKeepsTimeouts = false;
    {
        // Leave the port as another program might: 9600 baud, two stop bits, its own time
        // limits. (A pseudo-terminal keeps 8 data bits without parity whatever it is told.)
        RawPort other(device);
        ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
        DCB dcb = other.state();
        dcb.BaudRate = CBR_9600;
        dcb.StopBits = TWOSTOPBITS;
        ASSERT_TRUE(SetCommState(other.h, &dcb));
        ASSERT_TRUE(SetCommTimeouts(other.h, &theirs));
    }
    {
        // Windows keeps COMMTIMEOUTS in the driver, from one handle to the next; Wine keeps
        // them with the handle, so each opening starts without any and there is nothing to
        // give back.
        RawPort look(device);
        ASSERT_NE(look.h, INVALID_HANDLE_VALUE);
        portKeepsTimeouts = sameTimeouts(look.timeouts(), theirs);
    }

    TComPort port;
    port.SetDeviceName(device);
    port.SetActive(true);
    EXPECT_TRUE(exchange(port, Identify).isValidReplyTo(cmdIdentify));
    port.SetActive(false);

    RawPort after(device);
    ASSERT_NE(after.h, INVALID_HANDLE_VALUE);
    const DCB dcb = after.state();
    EXPECT_EQ(dcb.BaudRate, DWORD(CBR_9600));
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    if (portKeepsTimeouts) {
        EXPECT_TRUE(sameTimeouts(after.timeouts(), theirs));
    }
}

// Needs no port. A call no driver holds never ends, as one a driver keeps after its
// device has gone; a pipe's read ends when cancelled, as most calls do.
TEST(Win32Serial, BoundedWaitCancelsAtTheLimitAndLeavesWhatIsNotGivenBack)
{
    const milliseconds limit(100);
    {
        SCOPED_TRACE("a cancel that is honoured");
        const std::wstring name = L"\\\\.\\pipe\\bh35-test-" + std::to_wstring(GetCurrentProcessId());
        HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        char buffer[8];
        EXPECT_FALSE(ReadFile(client, buffer, sizeof buffer, nullptr, &ov));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));

        const auto start = Clock::now();
        const OverlappedEnd end = AwaitOverlapped(client, ov, limit);
        const auto took = Clock::now() - start;
        EXPECT_TRUE(end.cancelled);
        EXPECT_FALSE(end.keptByDriver);
        EXPECT_EQ(end.error, DWORD(ERROR_OPERATION_ABORTED));
        EXPECT_GE(took, limit - milliseconds(20));
        EXPECT_LT(took, limit + DriverGrace);
        CloseHandle(ov.hEvent);
        CloseHandle(client);
        CloseHandle(server);
    }
    {
        SCOPED_TRACE("a call never given back");
        OVERLAPPED ov{};
        ov.Internal = STATUS_PENDING;
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE file = CreateFileW(L"NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);

        const auto start = Clock::now();
        const OverlappedEnd end = AwaitOverlapped(file, ov, limit);
        const auto took = Clock::now() - start;
        EXPECT_TRUE(end.cancelled);
        EXPECT_TRUE(end.keptByDriver);
        EXPECT_GE(took, limit + DriverGrace - milliseconds(20));
        EXPECT_LT(took, limit + DriverGrace + milliseconds(500)) << "waited past the grace";
        CloseHandle(file);
        CloseHandle(ov.hEvent);
    }
}

TEST(Win32Serial, LostDeviceErrorsAreHangUpsAndOurOwnFaultsAreNot)
{
    for (DWORD error : {ERROR_NOT_READY, ERROR_OPERATION_ABORTED, ERROR_DEVICE_REMOVED, ERROR_BAD_COMMAND,
                        ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_ACCESS_DENIED, ERROR_BROKEN_PIPE})
        EXPECT_TRUE(MeansHangUp(error)) << error;
    for (DWORD error : {ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_SUCCESS, ERROR_IO_PENDING})
        EXPECT_FALSE(MeansHangUp(error)) << error;
}

}  // namespace
