#include "core/serial/posix_serial.h"

#include "core/serial/cancel_signal.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

std::string systemMessage(int error) { return std::strerror(error); }

EComError notSerial(const std::string& device)
{
    return EComError(device + " is not a serial port", ComErrorKind::NotSerial);
}

EComError inUse(const std::string& device)
{
    return EComError("Port " + device + " is in use", ComErrorKind::Busy);
}

}  // namespace

ComErrorKind OpenErrorKind(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return ComErrorKind::Missing;
    case EACCES:
    case EPERM:
    case EROFS:
        return ComErrorKind::Denied;
    case EBUSY:
        return ComErrorKind::Busy;
    default:
        return ComErrorKind::Other;
    }
}

namespace {
EComError cannotOpen(const std::string& device, int error)
{
    return EComError("Can't open " + device + ": " + systemMessage(error), OpenErrorKind(error));
}

// Rounded up, so a wait never ends just before its deadline and goes round again.
int pollTimeout(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Closes the descriptor unless open() got all the way through.
struct FdGuard {
    int fd;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

PosixSerial::~PosixSerial() { close(); }

bool PosixSerial::readCounters(int fd, Counters& out)
{
#ifdef TIOCGICOUNT
    serial_icounter_struct c{};
    if (::ioctl(fd, TIOCGICOUNT, &c) != 0)
        return false;  // pseudo-terminals and USB ACM keep no counts
    out = {c.frame, c.parity, c.overrun, c.brk, c.buf_overrun};
    return true;
#else
    (void)fd;
    (void)out;
    return false;
#endif
}

void PosixSerial::open(const std::string& device)
{
    if (fd_ >= 0)
        throw EComError("Port " + device_ + " is already open");

    // Looked at before opening, so a FIFO's other end never sees us come and go.
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        throw cannotOpen(device, errno);
    if (!S_ISCHR(st.st_mode))
        throw notSerial(device);

    FdGuard guard{::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (guard.fd < 0) {
        if (errno == EBUSY)  // TIOCEXCL of another program
            throw inUse(device);
        throw cannotOpen(device, errno);
    }
    termios tio{};
    if (::fstat(guard.fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(guard.fd, &tio) != 0)
        throw notSerial(device);

    // Root passes TIOCEXCL, so the lock is what keeps a second copy of this program out.
    // Nothing may touch the line before it is ours: a flush would empty the holder's buffers.
    if (::flock(guard.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw inUse(device);
        throw EComError("Can't lock " + device + ": " + systemMessage(errno));
    }

    const termios before = tio;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B4800);
    ::cfsetospeed(&tio, B4800);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(guard.fd, TCSANOW, &tio) != 0)
        throw EComError("Can't set up " + device + ": " + systemMessage(errno));

    // Pseudo-terminals have no modem lines and refuse these; the line works without them.
    int dtr = TIOCM_DTR;
    ::ioctl(guard.fd, TIOCMBIC, &dtr);
    int rts = TIOCM_RTS;
    ::ioctl(guard.fd, TIOCMBIS, &rts);

    ::tcflush(guard.fd, TCIOFLUSH);
    if (::ioctl(guard.fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::tcsetattr(guard.fd, TCSANOW, &before);
        throw EComError("Can't take " + device + ": " + systemMessage(error));
    }

    {
        std::lock_guard lock(mutex_);
        hasCounters_ = readCounters(guard.fd, baseline_);
        recorded_ = 0;
        hungUp_ = false;
    }
    pending_.clear();
    pendingOffset_ = 0;
    savedSettings_ = before;
    device_ = device;
    fd_ = guard.release();
}

void PosixSerial::close() noexcept
{
    stopWatch();
    if (fd_ < 0)
        return;
    // The line goes back as we found it, at once: draining first could wait without end.
    // A line that has hung up refuses, which is fine.
    ::tcsetattr(fd_, TCSANOW, &savedSettings_);
    // The exclusive flag outlives this descriptor when someone else keeps the device
    // open (the simulator does), and would lock us out of our own next open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
    pendingOffset_ = 0;
}

void PosixSerial::discardInput()
{
    if (::tcflush(fd_, TCIFLUSH) != 0)
        throw EComError(systemMessage(errno));
}

bool PosixSerial::recordHangUpLocked()
{
    if (hungUp_)
        return false;
    hungUp_ = true;
    recorded_ |= ceHangUp;
    return true;
}

bool PosixSerial::recordCounterErrorsLocked()
{
    Counters now;
    if (!hasCounters_ || hungUp_ || !readCounters(fd_, now))
        return false;
    unsigned found = 0;
    if (now.frame != baseline_.frame)
        found |= ceFrame;
    if (now.parity != baseline_.parity)
        found |= ceParity;
    if (now.overrun != baseline_.overrun)
        found |= ceOverrun;
    if (now.brk != baseline_.brk)
        found |= ceBreak;
    if (now.bufOverrun != baseline_.bufOverrun)
        found |= ceRxOver;
    baseline_ = now;
    recorded_ |= found;
    return found != 0;
}

void PosixSerial::throwHungUp()
{
    {
        std::lock_guard lock(mutex_);
        recordHangUpLocked();
    }
    pending_.clear();
    pendingOffset_ = 0;
    throw EComError(systemMessage(EIO), ComErrorKind::LineLost);
}

void PosixSerial::writeSome()
{
    while (pendingOffset_ < pending_.size()) {
        const ssize_t k = ::write(fd_, pending_.data() + pendingOffset_, pending_.size() - pendingOffset_);
        if (k > 0) {
            pendingOffset_ += static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // the driver's buffer is full; awaitWrite goes on
        if (k < 0 && errno == EIO)
            throwHungUp();
        const int error = k < 0 ? errno : EIO;
        pending_.clear();
        pendingOffset_ = 0;
        throw EComError(systemMessage(error));
    }
}

void PosixSerial::startWrite(const std::uint8_t* data, std::size_t n)
{
    if (pendingOffset_ == pending_.size()) {
        pending_.clear();
        pendingOffset_ = 0;
    }
    pending_.insert(pending_.end(), data, data + n);
    writeSome();
}

bool PosixSerial::awaitWrite(std::chrono::milliseconds limit)
{
    // Handed to the driver counts as gone: tcdrain would wait without a limit.
    const auto deadline = Clock::now() + limit;
    bool lastLook = false;
    while (pendingOffset_ < pending_.size()) {
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {cancelFd(), POLLIN, 0}};
        pollfd& p = fds[0];
        const int timeout = pollTimeout(deadline);
        int r = 0;
        if (timeout > 0 || !std::exchange(lastLook, true))
            r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EComError(systemMessage(errno));
        }
        if (r == 0 || (fds[1].revents && !p.revents)) {
            pending_.clear();  // not sent; a later write must not carry it
            pendingOffset_ = 0;
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR))
            throwHungUp();
        writeSome();
    }
    return true;
}

std::size_t PosixSerial::read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::size_t got = 0;
    bool lastLook = false;
    while (got < n) {
        // Past the deadline: one look at what is there, and no more rounds.
        const int timeout = pollTimeout(deadline);
        if (timeout == 0 && std::exchange(lastLook, true))
            break;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {cancelFd(), POLLIN, 0}};
        const pollfd& p = fds[0];
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw EComError(systemMessage(errno));
        }
        if (r == 0)
            break;  // time is up
        if (!p.revents)
            break;  // cancelled
        // With VMIN=0 a read returns 0 when nothing is there; after poll said something
        // is, 0 means the line hung up.
        const ssize_t k = ::read(fd_, buffer + got, n - got);
        if (k > 0) {
            got += static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!(p.revents & (POLLHUP | POLLERR)))
                continue;
        } else if (k < 0 && errno != EIO) {
            throw EComError(systemMessage(errno));
        }
        // 0 bytes, EIO, or nothing to read on a line that reports a hang-up.
        std::lock_guard lock(mutex_);
        recordHangUpLocked();
        break;
    }
    return got;
}

int PosixSerial::cancelFd() const { return cancel_ ? cancel_->pollFd() : -1; }

unsigned PosixSerial::takeLineErrors()
{
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && !hungUp_) {
        // Notices a hang-up before a write or a read, not only inside one.
        pollfd p{fd_, 0, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))
            recordHangUpLocked();
        recordCounterErrorsLocked();
    }
    return std::exchange(recorded_, 0u);
}

void PosixSerial::startWatch(std::function<void()> wake)
{
    stopWatch();
    if (fd_ < 0)
        return;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw EComError("Can't watch " + device_ + ": " + systemMessage(errno));
    wake_ = std::move(wake);
    watcher_ = std::thread([this] { watch(); });
}

void PosixSerial::stopWatch() noexcept
{
    if (watcher_.joinable()) {
        const char stop = 0;
        while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    for (int& end : stopPipe_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    wake_ = nullptr;
}

void PosixSerial::watch()
{
    for (;;) {
        int timeout = -1;
        bool watchFd = true;
        {
            std::lock_guard lock(mutex_);
            // After a hang-up POLLHUP stays raised: watching on would spin.
            watchFd = !hungUp_;
            // poll() does not report framing, parity, overrun or break; the counters do.
            if (hasCounters_ && !hungUp_)
                timeout = 500;
        }
        // events = 0: only POLLHUP and POLLERR, which poll reports unasked.
        pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {watchFd ? fd_ : -1, 0, 0}};
        const int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;  // the line is still checked inside every read and write
        }
        if (fds[0].revents)
            return;
        bool found = false;
        {
            std::lock_guard lock(mutex_);
            if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
                found = recordHangUpLocked();
            found = recordCounterErrorsLocked() || found;
        }
        if (found)
            wake_();
    }
}

std::unique_ptr<SerialBackend> MakeSystemSerialBackend() { return std::make_unique<PosixSerial>(); }
