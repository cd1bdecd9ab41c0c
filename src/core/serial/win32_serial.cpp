#include "core/serial/win32_serial.h"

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

// What drivers answer once the device has gone (USB adapter pulled).
bool meansHangUp(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
        return true;
    default:
        return false;
    }
}

struct HandleGuard {
    HANDLE h;
    ~HandleGuard()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

void closeEvent(HANDLE& event)
{
    if (event)
        CloseHandle(event);
    event = nullptr;
}

}  // namespace

Win32Serial::~Win32Serial() { close(); }

void Win32Serial::open(const std::string& device)
{
    if (handle_ != INVALID_HANDLE_VALUE)
        throw EComError("Port " + device_ + " is already open");

    HandleGuard port{CreateFileW(widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)};
    if (port.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Windows answers "access denied" for a COM port that another program holds.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            throw EComError("Port " + device + " is in use", ComErrorKind::Busy);
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
        throw EComError("Can't open " + device + ": " + systemMessage(error),
                        missing ? ComErrorKind::Missing : ComErrorKind::Other);
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(port.h) != FILE_TYPE_CHAR || !GetCommState(port.h, &dcb))
        throw EComError(device + " is not a serial port", ComErrorKind::NotSerial);

    if (!SetupComm(port.h, 4096, 2048))
        throw EComError("Can't set up " + device + ": " + systemMessage(GetLastError()));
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
        throw EComError("Can't set up " + device + ": " + systemMessage(GetLastError()));

    // A read or write of n bytes ends after 100 ms per byte plus 100 ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 100;
    timeouts.ReadTotalTimeoutConstant = 100;
    timeouts.WriteTotalTimeoutMultiplier = 100;
    timeouts.WriteTotalTimeoutConstant = 100;
    if (!SetCommTimeouts(port.h, &timeouts))
        throw EComError("Can't set up " + device + ": " + systemMessage(GetLastError()));

    PurgeComm(port.h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    DWORD stale = 0;
    ClearCommError(port.h, &stale, nullptr);

    // Manual-reset events, as GetOverlappedResult needs.
    writeOv_ = OVERLAPPED{};
    writeOv_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!writeOv_.hEvent || !readEvent_) {
        const DWORD error = GetLastError();
        closeEvent(writeOv_.hEvent);
        closeEvent(readEvent_);
        throw EComError("Can't open " + device + ": " + systemMessage(error));
    }
    {
        std::lock_guard lock(mutex_);
        remembered_ = 0;
        hungUp_ = false;
    }
    writePending_ = false;
    device_ = device;
    handle_ = port.release();
}

void Win32Serial::cancelWrite() noexcept
{
    if (!writePending_)
        return;
    writePending_ = false;
    // The driver may still be reading writeBuffer_: wait until it lets go.
    CancelIoEx(handle_, &writeOv_);
    DWORD n = 0;
    GetOverlappedResult(handle_, &writeOv_, &n, TRUE);
}

void Win32Serial::close() noexcept
{
    stopWatch();
    if (handle_ == INVALID_HANDLE_VALUE)
        return;
    cancelWrite();
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    closeEvent(writeOv_.hEvent);
    closeEvent(readEvent_);
}

bool Win32Serial::rememberHangUp()
{
    std::lock_guard lock(mutex_);
    if (hungUp_)
        return false;
    hungUp_ = true;
    remembered_ |= ceHangUp;
    return true;
}

void Win32Serial::fail(DWORD error)
{
    if (meansHangUp(error)) {
        rememberHangUp();
        throw EComError(systemMessage(error), ComErrorKind::LineLost);
    }
    throw EComError(systemMessage(error));
}

void Win32Serial::discardInput()
{
    if (!PurgeComm(handle_, PURGE_RXCLEAR))
        fail(GetLastError());
}

DWORD Win32Serial::finish(OVERLAPPED& ov, DWORD& transferred, std::chrono::milliseconds limit)
{
    // COMMTIMEOUTS end the call at the limit; this wait only guards against a driver
    // that ignores them.
    const DWORD guard = static_cast<DWORD>(limit.count()) + 1000;
    if (WaitForSingleObject(ov.hEvent, guard) != WAIT_OBJECT_0)
        CancelIoEx(handle_, &ov);
    transferred = 0;
    if (GetOverlappedResult(handle_, &ov, &transferred, TRUE))
        return ERROR_SUCCESS;
    return GetLastError();
}

void Win32Serial::startWrite(const std::uint8_t* data, std::size_t n)
{
    cancelWrite();  // TComPort awaits every write; this only keeps the buffer safe
    writeBuffer_.assign(data, data + n);
    HANDLE event = writeOv_.hEvent;
    writeOv_ = OVERLAPPED{};
    writeOv_.hEvent = event;
    ResetEvent(event);
    // Finished at once or pending: either way GetOverlappedResult tells the outcome.
    if (!WriteFile(handle_, writeBuffer_.data(), static_cast<DWORD>(writeBuffer_.size()), nullptr, &writeOv_)) {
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
    DWORD written = 0;
    const DWORD error = finish(writeOv_, written, limit);
    if (error == ERROR_OPERATION_ABORTED)
        return false;
    if (error != ERROR_SUCCESS)
        fail(error);
    return written == writeBuffer_.size();
}

std::size_t Win32Serial::read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit)
{
    if (n == 0)
        return 0;
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    ResetEvent(readEvent_);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(n), nullptr, &ov)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            if (meansHangUp(error)) {
                rememberHangUp();
                return 0;
            }
            fail(error);
        }
    }
    const DWORD error = finish(ov, got, limit);
    if (error == ERROR_SUCCESS || error == ERROR_OPERATION_ABORTED)
        return got;
    if (meansHangUp(error)) {
        rememberHangUp();
        return got;
    }
    fail(error);
}

unsigned Win32Serial::takeLineErrors()
{
    unsigned found = 0;
    if (handle_ != INVALID_HANDLE_VALUE) {
        DWORD errors = 0;
        if (ClearCommError(handle_, &errors, nullptr)) {
            if (errors & CE_BREAK)
                found |= ceBreak;
            if (errors & CE_FRAME)
                found |= ceFrame;
            if (errors & CE_OVERRUN)
                found |= ceOverrun;
            if (errors & CE_RXPARITY)
                found |= ceParity;
            if (errors & CE_RXOVER)
                found |= ceRxOver;
        } else if (meansHangUp(GetLastError())) {
            rememberHangUp();
        }
    }
    std::lock_guard lock(mutex_);
    return found | std::exchange(remembered_, 0u);
}

void Win32Serial::startWatch(std::function<void()> wake)
{
    stopWatch();
    if (handle_ == INVALID_HANDLE_VALUE)
        return;
    if (!SetCommMask(handle_, EV_ERR | EV_BREAK))
        fail(GetLastError());
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent_)
        fail(GetLastError());
    wake_ = std::move(wake);
    watcher_ = CreateThread(nullptr, 0, &Win32Serial::watchThread, this, 0, nullptr);
    if (!watcher_) {
        const DWORD error = GetLastError();
        closeEvent(stopEvent_);
        wake_ = nullptr;
        fail(error);
    }
}

void Win32Serial::stopWatch() noexcept
{
    if (watcher_) {
        SetEvent(stopEvent_);
        WaitForSingleObject(watcher_, INFINITE);
        CloseHandle(watcher_);
        watcher_ = nullptr;
    }
    closeEvent(stopEvent_);
    wake_ = nullptr;
}

DWORD WINAPI Win32Serial::watchThread(LPVOID self)
{
    static_cast<Win32Serial*>(self)->watch();
    return 0;
}

void Win32Serial::watch()
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return;  // the line is still checked inside every read and write
    for (;;) {
        HANDLE event = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = event;
        ResetEvent(event);
        DWORD mask = 0;
        DWORD error = ERROR_SUCCESS;
        if (!WaitCommEvent(handle_, &mask, &ov)) {
            error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                HANDLE waits[2] = {ov.hEvent, stopEvent_};
                DWORD n = 0;
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIoEx(handle_, &ov);
                    GetOverlappedResult(handle_, &ov, &n, TRUE);
                    break;
                }
                error = GetOverlappedResult(handle_, &ov, &n, FALSE) ? ERROR_SUCCESS : GetLastError();
            }
        }
        if (error == ERROR_SUCCESS) {
            if (mask & (EV_ERR | EV_BREAK))
                wake_();
            continue;
        }
        // The device has gone or refuses to be watched: report a hang-up, then wait for
        // stop only, as a failing WaitCommEvent would fail again at once.
        if (meansHangUp(error) && rememberHangUp())
            wake_();
        WaitForSingleObject(stopEvent_, INFINITE);
        break;
    }
    CloseHandle(ov.hEvent);
}

std::unique_ptr<SerialBackend> MakeSystemSerialBackend() { return std::make_unique<Win32Serial>(); }
