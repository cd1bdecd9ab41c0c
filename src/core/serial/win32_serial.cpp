#include "core/serial/win32_serial.h"

#include "core/serial/cancel_signal.h"

#include <algorithm>
#include <utility>

namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow(const wchar_t* text, int length)
{
    if (length <= 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = n ? narrow(text, static_cast<int>(n)) : "System error " + std::to_string(error);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

// A wait in milliseconds, never "forever".
DWORD waitMs(std::chrono::milliseconds t)
{
    return static_cast<DWORD>(std::clamp<long long>(t.count(), 0, INFINITE - 1));
}

const char* const NoAnswerMessage = "The device does not answer";

struct HandleGuard {
    HANDLE h;
    ~HandleGuard()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

}  // namespace

bool MeansHangUp(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:         // usbser and others, once the adapter is out
    case ERROR_BAD_COMMAND:
    case ERROR_BROKEN_PIPE:           // the far end of a virtual or network port closed
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:     // a call the driver ended by itself as its device went
        return true;
    default:
        // ERROR_INVALID_HANDLE among them: that one is a fault of ours, not of the line.
        return false;
    }
}

ComErrorKind OpenErrorKind(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:  // what Windows answers for a COM port another program holds
    case ERROR_SHARING_VIOLATION:
        return ComErrorKind::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ComErrorKind::Missing;
    default:
        return ComErrorKind::Other;
    }
}

OverlappedEnd AwaitOverlapped(HANDLE file, OVERLAPPED& ov, std::chrono::milliseconds limit, HANDLE cancel)
{
    OverlappedEnd end;
    const HANDLE waits[2] = {ov.hEvent, cancel};
    if (WaitForMultipleObjects(cancel ? 2 : 1, waits, FALSE, waitMs(limit)) != WAIT_OBJECT_0) {
        CancelIoEx(file, &ov);
        end.cancelled = true;
        // A driver whose device has gone may never give the call back: then it keeps the
        // OVERLAPPED and the buffer, and we go on without them.
        if (WaitForSingleObject(ov.hEvent, waitMs(DriverGrace)) != WAIT_OBJECT_0) {
            end.keptByDriver = true;
            end.error = ERROR_OPERATION_ABORTED;
            return end;
        }
    }
    if (!GetOverlappedResult(file, &ov, &end.transferred, FALSE))
        end.error = GetLastError();
    return end;
}

// One overlapped call with all the memory the driver may write to until the call ends.
struct Win32Serial::Io {
    OVERLAPPED ov{};
    std::vector<std::uint8_t> data;
    DWORD mask = 0;  // what WaitCommEvent found

    // Manual reset, as GetOverlappedResult needs.
    Io() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Io()
    {
        if (ov.hEvent)
            CloseHandle(ov.hEvent);
    }
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;

    bool ready() const { return ov.hEvent != nullptr; }
    void rearm()
    {
        HANDLE event = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = event;
        ResetEvent(event);
    }

    // The driver kept the call: the block is its own now. What stays behind is a few
    // hundred bytes and an event, once per call that a dead driver never gave back.
    static void leaveToDriver(std::unique_ptr<Io>& io) { (void)io.release(); }

    static Io& ensure(std::unique_ptr<Io>& io)
    {
        if (!io)
            io = std::make_unique<Io>();
        if (!io->ready()) {
            const DWORD error = GetLastError();
            io.reset();
            throw EComError("Can't create an event: " + systemMessage(error));
        }
        return *io;
    }
};

struct Win32Serial::Line {
    std::mutex mutex;
    unsigned found = 0;   // line errors not yet taken
    bool hungUp = false;  // a hang-up is reported once per opening

    // True the first time.
    bool hangUp()
    {
        std::lock_guard lock(mutex);
        if (hungUp)
            return false;
        hungUp = true;
        found |= ceHangUp;
        return true;
    }
    bool isHungUp()
    {
        std::lock_guard lock(mutex);
        return hungUp;
    }
    unsigned take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(found, 0u);
    }

    // Asks the device for its line errors, which clears them there; true when something
    // new was found. A device that has gone refuses to answer.
    bool look(HANDLE port)
    {
        DWORD errors = 0;
        if (!ClearCommError(port, &errors, nullptr))
            return MeansHangUp(GetLastError()) && hangUp();
        unsigned bits = 0;
        if (errors & CE_BREAK)
            bits |= ceBreak;
        if (errors & CE_FRAME)
            bits |= ceFrame;
        if (errors & CE_OVERRUN)
            bits |= ceOverrun;
        if (errors & CE_RXPARITY)
            bits |= ceParity;
        if (errors & CE_RXOVER)
            bits |= ceRxOver;
        std::lock_guard lock(mutex);
        found |= bits;
        return bits != 0;
    }
};

// Everything the watcher uses is here and held by it too: a watcher stuck in a driver
// that is left behind at close touches nothing the port has freed.
struct Win32Serial::Watch {
    HANDLE port = INVALID_HANDLE_VALUE;  // not used once stop is set
    std::shared_ptr<Line> line;
    HANDLE stop = nullptr;  // manual reset
    std::mutex wakeMutex;
    std::function<void()> wake;  // cleared by stopWatch: no call after that

    ~Watch()
    {
        if (stop)
            CloseHandle(stop);
    }

    void notify()
    {
        std::lock_guard lock(wakeMutex);
        if (wake)
            wake();
    }

    void run()
    {
        auto io = std::make_unique<Io>();
        if (!io->ready())
            return;  // the line is still checked inside every read and write
        for (;;) {
            io->rearm();
            if (!WaitCommEvent(port, &io->mask, &io->ov) && GetLastError() == ERROR_IO_PENDING) {
                // The one wait without a time limit: it ends with an event of the line or
                // with stop, which stopWatch sets first, so it never holds up a close.
                HANDLE waits[2] = {io->ov.hEvent, stop};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    if (AwaitOverlapped(port, io->ov, std::chrono::milliseconds(0)).keptByDriver)
                        Io::leaveToDriver(io);
                    return;
                }
            }
            // Whatever ended the wait (errors or a break, an empty mask, a failure), the
            // device tells what it means: a driver whose adapter is pulled ends the wait
            // empty or failed, and then refuses to answer; others end it early for nothing.
            if (line->look(port))
                notify();
            if (line->isHungUp())
                return;  // every later wait would fail at once
            // A rest before the next wait: one that keeps ending at once costs next to nothing.
            if (WaitForSingleObject(stop, waitMs(WatchRest)) != WAIT_TIMEOUT)
                return;
        }
    }
};

Win32Serial::Win32Serial() = default;
Win32Serial::~Win32Serial() { close(); }

void Win32Serial::open(const std::string& device)
{
    if (handle_ != INVALID_HANDLE_VALUE)
        throw EComError("Port " + device_ + " is already open");

    HandleGuard port{CreateFileW(widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)};
    if (port.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const ComErrorKind kind = OpenErrorKind(error);
        if (kind == ComErrorKind::Busy)
            throw EComError("Port " + device + " is in use", kind);
        throw EComError("Can't open " + device + ": " + systemMessage(error), kind);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS found{};
    if (GetFileType(port.h) != FILE_TYPE_CHAR || !GetCommState(port.h, &dcb) || !GetCommTimeouts(port.h, &found))
        throw EComError(device + " is not a serial port", ComErrorKind::NotSerial);
    DCB before = dcb;
    auto setupFailed = [&](DWORD error) {
        return EComError("Can't set up " + device + ": " + systemMessage(error));
    };

    if (!SetupComm(port.h, 4096, 2048))
        throw setupFailed(GetLastError());
    dcb.BaudRate = CBR_4800;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(port.h, &dcb))
        throw setupFailed(GetLastError());

    // No time limits of the driver's own until the first read sets the caller's: a read
    // returns what is there, a write goes on until awaitWrite's limit cancels it.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(port.h, &timeouts)) {
        const DWORD error = GetLastError();
        SetCommState(port.h, &before);
        throw setupFailed(error);
    }

    PurgeComm(port.h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    DWORD stale = 0;
    ClearCommError(port.h, &stale, nullptr);

    savedState_ = before;
    savedTimeouts_ = found;
    readLimit_ = std::chrono::milliseconds(0);
    line_ = std::make_shared<Line>();
    writePending_ = false;
    device_ = device;
    handle_ = port.release();
}

bool Win32Serial::cancelWrite() noexcept
{
    if (!writePending_)
        return true;
    writePending_ = false;
    if (!AwaitOverlapped(handle_, write_->ov, std::chrono::milliseconds(0)).keptByDriver)
        return true;
    Io::leaveToDriver(write_);
    return false;
}

void Win32Serial::close() noexcept
{
    stopWatch();
    if (handle_ == INVALID_HANDLE_VALUE)
        return;
    cancelWrite();
    // The port goes back as we found it; a device that has gone refuses, which is fine.
    SetCommTimeouts(handle_, &savedTimeouts_);
    SetCommState(handle_, &savedState_);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    write_.reset();
    read_.reset();
}

void Win32Serial::fail(DWORD error)
{
    if (MeansHangUp(error)) {
        line_->hangUp();
        throw EComError(systemMessage(error), ComErrorKind::LineLost);
    }
    throw EComError(systemMessage(error));
}

void Win32Serial::discardInput()
{
    if (!PurgeComm(handle_, PURGE_RXCLEAR))
        fail(GetLastError());
}

void Win32Serial::setReadLimit(std::chrono::milliseconds limit)
{
    if (limit == readLimit_)
        return;
    COMMTIMEOUTS timeouts{};
    if (limit.count() <= 0)
        timeouts.ReadIntervalTimeout = MAXDWORD;  // what is there, at once
    else
        timeouts.ReadTotalTimeoutConstant = waitMs(limit);
    if (!SetCommTimeouts(handle_, &timeouts))
        fail(GetLastError());
    readLimit_ = limit;
}

void Win32Serial::startWrite(const std::uint8_t* data, std::size_t n)
{
    // TComPort awaits every write; this only keeps the buffer safe.
    if (!cancelWrite()) {
        line_->hangUp();
        throw EComError(NoAnswerMessage, ComErrorKind::LineLost);
    }
    Io& io = Io::ensure(write_);
    io.data.assign(data, data + n);
    io.rearm();
    // Finished at once or pending: either way the event tells when it has ended.
    if (!WriteFile(handle_, io.data.data(), static_cast<DWORD>(io.data.size()), nullptr, &io.ov)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING)
            fail(error);
    }
    writePending_ = true;
}

bool Win32Serial::awaitWrite(std::chrono::milliseconds limit)
{
    if (!writePending_)
        return true;
    writePending_ = false;
    const OverlappedEnd end = AwaitOverlapped(handle_, write_->ov, limit, cancelEvent());
    if (end.keptByDriver) {
        Io::leaveToDriver(write_);
        line_->hangUp();
        throw EComError(NoAnswerMessage, ComErrorKind::LineLost);
    }
    if (end.error == ERROR_SUCCESS)
        return end.transferred == write_->data.size();
    if (end.cancelled)
        return false;
    fail(end.error);
}

std::size_t Win32Serial::read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit)
{
    if (n == 0)
        return 0;
    setReadLimit(limit);
    // Read into our own block, not the caller's: a driver that keeps the call keeps the block.
    Io& io = Io::ensure(read_);
    io.data.resize(n);
    io.rearm();
    if (!ReadFile(handle_, io.data.data(), static_cast<DWORD>(n), nullptr, &io.ov)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            if (MeansHangUp(error)) {
                line_->hangUp();
                return 0;
            }
            fail(error);
        }
    }
    // The driver ends the read at the limit; the grace is for one that does not.
    const OverlappedEnd end = AwaitOverlapped(handle_, io.ov, limit + DriverGrace, cancelEvent());
    if (end.keptByDriver) {
        Io::leaveToDriver(read_);
        line_->hangUp();
        return 0;
    }
    const std::size_t got = std::min<std::size_t>(end.transferred, n);
    std::copy_n(io.data.begin(), got, buffer);
    // A read the driver ended at its time limit is no failure, though some systems say
    // it is one (ERROR_TIMEOUT).
    if (end.error == ERROR_SUCCESS || end.cancelled || end.error == ERROR_TIMEOUT || end.error == ERROR_SEM_TIMEOUT)
        return got;
    if (MeansHangUp(end.error)) {
        line_->hangUp();
        return got;
    }
    fail(end.error);
}

HANDLE Win32Serial::cancelEvent() const { return cancel_ ? static_cast<HANDLE>(cancel_->event()) : nullptr; }

unsigned Win32Serial::takeLineErrors()
{
    if (!line_)
        return 0;
    if (handle_ != INVALID_HANDLE_VALUE)
        line_->look(handle_);
    return line_->take();
}

void Win32Serial::startWatch(std::function<void()> wake)
{
    stopWatch();
    if (handle_ == INVALID_HANDLE_VALUE)
        return;
    if (!SetCommMask(handle_, EV_ERR | EV_BREAK))
        fail(GetLastError());
    auto watch = std::make_shared<Watch>();
    watch->port = handle_;
    watch->line = line_;
    watch->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!watch->stop)
        fail(GetLastError());
    watch->wake = std::move(wake);
    auto* share = new std::shared_ptr<Watch>(watch);
    watcher_ = CreateThread(nullptr, 0, &Win32Serial::watchThread, share, 0, nullptr);
    if (!watcher_) {
        const DWORD error = GetLastError();
        delete share;
        fail(error);
    }
    watch_ = std::move(watch);
}

void Win32Serial::stopWatch() noexcept
{
    if (!watch_)
        return;
    {
        std::lock_guard lock(watch_->wakeMutex);
        watch_->wake = nullptr;
    }
    SetEvent(watch_->stop);
    // After stop the watcher only hands its wait back to the driver, DriverGrace at most;
    // twice that leaves room for the scheduler. One stuck in a dead driver is left behind.
    WaitForSingleObject(watcher_, waitMs(2 * DriverGrace));
    CloseHandle(watcher_);
    watcher_ = nullptr;
    watch_.reset();
}

DWORD WINAPI Win32Serial::watchThread(LPVOID share)
{
    std::shared_ptr<Watch> watch = std::move(*static_cast<std::shared_ptr<Watch>*>(share));
    delete static_cast<std::shared_ptr<Watch>*>(share);
    watch->run();
    return 0;
}

std::unique_ptr<SerialBackend> MakeSystemSerialBackend() { return std::make_unique<Win32Serial>(); }
