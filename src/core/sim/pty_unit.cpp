#include "core/sim/pty_unit.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

[[noreturn]] void throwSystem(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

PtyUnit::PtyUnit(PtyUnitOptions options) : options_(std::move(options))
{
    try {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0)
            throwSystem("posix_openpt");
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throwSystem("grantpt");
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0)
            throwSystem("ptsname_r");
        path_ = name;
        // A reply that finds the program not reading is lost, as on a wire; it never blocks us.
        if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0)
            throwSystem("fcntl");
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (slave_ < 0)
            throwSystem("open pty slave");
        // Raw from the start: a fresh pty echoes, which would hand our replies back to us.
        termios tio{};
        if (::tcgetattr(slave_, &tio) != 0)
            throwSystem("tcgetattr");
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B4800);
        ::cfsetospeed(&tio, B4800);
        if (::tcsetattr(slave_, TCSANOW, &tio) != 0)
            throwSystem("tcsetattr");
        if (::pipe2(control_, O_CLOEXEC | O_NONBLOCK) != 0)
            throwSystem("pipe2");
        thread_ = std::thread([this] { serve(); });
    } catch (...) {
        closeFd(master_);
        closeFd(slave_);
        closeFd(control_[0]);
        closeFd(control_[1]);
        throw;
    }
}

PtyUnit::~PtyUnit()
{
    stop_ = true;
    signal();
    thread_.join();
    closeFd(master_);
    closeFd(slave_);
    closeFd(control_[0]);
    closeFd(control_[1]);
}

std::chrono::milliseconds PtyUnit::replyDelay()
{
    return std::chrono::milliseconds(withUnit([](VirtualUnit& u) { return u.faults.replyDelayMs; }));
}

std::optional<termios> PtyUnit::lineSettings() const
{
    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0)
        return std::nullopt;
    return tio;
}

void PtyUnit::signal()
{
    const char c = 0;
    // A full pipe already wakes the thread.
    while (::write(control_[1], &c, 1) < 0 && errno == EINTR) {
    }
}

void PtyUnit::hangUp()
{
    std::unique_lock lock(hangUpMutex_);
    if (lineDown_)
        return;
    hangUpAsked_ = true;
    signal();
    hangUpDone_.wait(lock, [this] { return lineDown_; });
}

void PtyUnit::dropLine()
{
    // Raised first, so whoever sees the line drop also finds hungUp() true.
    hungUp_ = true;
    // Closing the master hangs up every open slave: the program's port gets POLLHUP and EIO.
    // Our own slave descriptor is dead from then on; it stays until the destructor so
    // lineSettings() never races with its close.
    closeFd(master_);
    {
        std::lock_guard lock(hangUpMutex_);
        lineDown_ = true;
    }
    hangUpDone_.notify_all();
    if (options_.onHangUp)
        options_.onHangUp();
}

bool PtyUnit::waitUntil(Clock::time_point t)
{
    for (;;) {
        const auto left = t - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec ts{static_cast<time_t>(s.count()),
                          static_cast<long>(std::chrono::nanoseconds(left - s).count())};
        pollfd p{control_[0], POLLIN, 0};
        if (::ppoll(&p, 1, &ts, nullptr) > 0)
            return false;  // serve() sees why
    }
}

void PtyUnit::serve()
{
    std::uint8_t buffer[256];
    for (;;) {
        pollfd fds[2] = {{control_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;  // EINTR; nothing else fails with these descriptors
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(control_[0], drain, sizeof drain) > 0) {
            }
            if (stop_)
                return;
            if (hangUpAsked_ && !hungUp_)
                dropLine();
            continue;
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t k = ::read(master_, buffer, sizeof buffer);
        if (k > 0)
            answer(buffer, static_cast<std::size_t>(k));
        else if (k == 0 || (errno != EAGAIN && errno != EINTR))
            dropLine();  // cannot happen while we hold the slave; never spin on it
    }
}

void PtyUnit::answer(const std::uint8_t* bytes, std::size_t n)
{
    const bool paced = options_.paced;
    Clock::time_point arrived = Clock::now();
    if (paced) {
        // The program hands over a frame at once; the wire takes a byte time per byte.
        inboundFree_ = std::max(arrived, inboundFree_) + byteTime() * static_cast<int>(n);
        arrived = inboundFree_;
        if (!waitUntil(arrived))
            return;
    }

    VirtualUnitResponse response;
    std::vector<std::string> logged;
    {
        std::lock_guard lock(unitMutex_);
        const std::size_t before = unit_.framesReceived().size();
        response = unit_.receive({bytes, n});
        if (options_.log) {
            const auto& frames = unit_.framesReceived();
            for (std::size_t i = before; i < frames.size(); ++i)
                logged.push_back(FrameHex(frames[i].bytes));
        }
    }
    for (const std::string& line : logged)
        options_.log(line);

    // response.lineError: a pty carries no framing errors, so that fault cannot be shown here.
    Clock::time_point t = arrived + std::chrono::milliseconds(response.delayMs);
    if (!response.bytes.empty()) {
        if (paced) {
            for (std::uint8_t b : response.bytes) {
                t += byteTime();
                if (!waitUntil(t))
                    return;
                (void)::write(master_, &b, 1);
            }
        } else {
            if (!waitUntil(t))
                return;
            (void)::write(master_, response.bytes.data(), response.bytes.size());
        }
    }
    if (!response.hangUp)
        return;
    if (!response.bytes.empty()) {
        // The line drops after the reply: a hang-up discards what the program has not read
        // yet, so give it time to take the bytes, or until it sends again.
        pollfd fds[2] = {{control_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(ReplyTakeTime.count()));
    }
    dropLine();
}
