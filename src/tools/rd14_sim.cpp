// rd14-sim: a simulated RD14 on a pseudo-terminal, to run the program without the unit.
// The first line on stdout is the device to type into the port box.

#include "core/sim/pty_unit.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const char* const Usage =
    "Usage: rd14-sim [options]\n"
    "Serves a simulated RD14 on a pseudo-terminal until interrupted (Ctrl+C).\n"
    "The first line printed is the device to type into the port box.\n"
    "\n"
    "  --instant            no 4800-baud timing: replies go out at once\n"
    "  --log                each frame received, in hex, on stderr\n"
    "  --type N             unit type (default 15)\n"
    "  --version V          version number (default 1101120521)\n"
    "  --temperature RAW    raw temperature, decimal or 0x hex (default 0x009A7F63)\n"
    "  --delay MS           time before each reply starts (default 0)\n"
    "  --silent             answer nothing\n"
    "  --bad-crc            corrupt the last check byte of each reply\n"
    "  --wrong-command      reply to another command\n"
    "  --wrong-echo         identify echoes LinkAddress + 1\n"
    "  --stray-byte         one byte of noise before each reply\n"
    "  --short-reply        send only the first 6 bytes of each reply\n"
    "  --hang-up-after N    drop the line once N frames have been answered\n"
    "  --silent-after N     answer N frames, then nothing (the line stays up)\n"
    "  --off-bench          start taken off the bench: no answer until SIGUSR1\n"
    "SIGUSR1 takes the unit off the bench or puts it back (it keeps its memory).\n"
    "  --help               this text\n";

std::optional<long long> parseNumber(const char* text, long long min, long long max)
{
    if (!text || !*text)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return std::nullopt;
    return v;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "rd14-sim: %s\nTry 'rd14-sim --help'.\n", message.c_str());
    return 2;
}

int hangUpPipe[2] = {-1, -1};

}  // namespace

int main(int argc, char** argv)
{
    PtyUnitOptions options;
    VirtualUnit settings;  // only its public fields are copied into the served unit
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](long long min, long long max) {
            const auto v = parseNumber(value, min, max);
            if (v)
                ++i;
            return v;
        };
        if (arg == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--instant") {
            options.paced = false;
        } else if (arg == "--log") {
            options.log = [](const std::string& frame) { std::fprintf(stderr, "%s\n", frame.c_str()); };
        } else if (arg == "--type") {
            const auto v = number(0, 255);
            if (!v)
                return fail("--type needs a number 0..255");
            settings.unitType = static_cast<std::uint8_t>(*v);
        } else if (arg == "--version") {
            const auto v = number(INT32_MIN, UINT32_MAX);
            if (!v)
                return fail("--version needs a 32-bit number");
            settings.version = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
        } else if (arg == "--temperature") {
            const auto v = number(0, UINT32_MAX);
            if (!v)
                return fail("--temperature needs a number 0..0xFFFFFFFF");
            settings.rawTemperature = static_cast<std::uint32_t>(*v);
        } else if (arg == "--delay") {
            const auto v = number(0, 600000);
            if (!v)
                return fail("--delay needs milliseconds 0..600000");
            settings.faults.replyDelayMs = static_cast<int>(*v);
        } else if (arg == "--hang-up-after") {
            const auto v = number(0, INT_MAX);
            if (!v)
                return fail("--hang-up-after needs a number of frames");
            settings.faults.hangUpAfterFrames = static_cast<int>(*v);
        } else if (arg == "--silent-after") {
            const auto v = number(0, INT_MAX);
            if (!v)
                return fail("--silent-after needs a number of frames");
            settings.faults.silentAfterFrames = static_cast<int>(*v);
        } else if (arg == "--off-bench") {
            settings.onBench = false;
        } else if (arg == "--silent") {
            settings.faults.silent = true;
        } else if (arg == "--bad-crc") {
            settings.faults.badCrc = true;
        } else if (arg == "--wrong-command") {
            settings.faults.wrongCommand = true;
        } else if (arg == "--wrong-echo") {
            settings.faults.wrongEcho = true;
        } else if (arg == "--stray-byte") {
            settings.faults.strayByte = true;
        } else if (arg == "--short-reply") {
            settings.faults.shortReply = true;
        } else {
            return fail("unknown option " + arg);
        }
    }

    // Blocked before the unit's thread starts, so only the signalfd ever sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0)
        return fail("cannot block signals");
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0 || pipe2(hangUpPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("cannot wait for signals: ") + std::strerror(errno));
    options.onHangUp = [] {
        const char c = 0;
        (void)!write(hangUpPipe[1], &c, 1);
    };

    try {
        PtyUnit unit(options);
        unit.withUnit([&](VirtualUnit& u) {
            u.unitType = settings.unitType;
            u.version = settings.version;
            u.rawTemperature = settings.rawTemperature;
            u.faults = settings.faults;
            u.onBench = settings.onBench;
        });
        std::printf("%s\n", unit.path().c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "rd14-sim: reply delay %lld ms, %s\n",
                     static_cast<long long>(unit.replyDelay().count()),
                     options.paced ? "4800-baud timing" : "instant");

        pollfd fds[2] = {{signals, POLLIN, 0}, {hangUpPipe[0], POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return fail(std::string("poll: ") + std::strerror(errno));
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (read(signals, &info, sizeof info) == sizeof info && info.ssi_signo == SIGUSR1) {
                    const bool on = unit.withUnit([](VirtualUnit& u) { return u.onBench = !u.onBench; });
                    std::fprintf(stderr, "rd14-sim: %s\n", on ? "put back on the bench" : "taken off the bench");
                    continue;
                }
                break;
            }
            if (fds[1].revents & POLLIN) {
                std::fprintf(stderr, "rd14-sim: the line is down; stop with Ctrl+C\n");
                fds[1].fd = -1;
            }
        }
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "rd14-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
