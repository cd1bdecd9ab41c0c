#include "bench_support.h"

#include "widgets/error_box.h"

#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

double Median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

BenchRow FailedRow(std::string figure, std::string why, std::string reference, std::string target)
{
    return {std::move(figure), "not taken: " + why, std::move(reference), "", std::move(target), "no"};
}

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return *end == '\0' && v >= 0 && v <= INT_MAX ? static_cast<int>(v) : fallback;
}

std::string CompanionPath(const char* name)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    std::string dir(self, static_cast<std::size_t>(n));
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

BoxRecorder::BoxRecorder()
{
    SetErrorBoxObserver([this](QMessageBox& box) { texts << box.text(); });
}

BoxRecorder::~BoxRecorder() { SetErrorBoxObserver({}); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    int pipeFds[2];
    int inFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    if (::pipe2(inFds, O_CLOEXEC) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const std::string& e : extraEnv)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    startedAt_ = Clock::now();
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ::close(inFds[0]);
    if (error != 0) {
        ::close(pipeFds[0]);
        ::close(inFds[1]);
        return;
    }
    pid_ = pid;
    out_ = pipeFds[0];
    in_ = inFds[1];
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        terminate();
        wait(std::chrono::seconds(5));
    }
    closeInput();
    if (out_ >= 0)
        ::close(out_);
}

void ChildProcess::closeInput()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

std::optional<double> ChildProcess::statusKiB(const char* field) const
{
    if (pid_ <= 0)
        return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return std::nullopt;
    std::optional<double> value;
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            value = std::strtod(line + n + 1, nullptr);
    std::fclose(f);
    return value;
}

void ChildProcess::signal(int number)
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

void ChildProcess::terminate()
{
    if (pid_ > 0)
        ::kill(pid_, SIGTERM);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (out_ < 0 || left <= 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char chunk[256];
        const ssize_t k = ::read(out_, chunk, sizeof chunk);
        if (k <= 0)
            return std::nullopt;  // it closed its stdout or ended
        buffer_.append(chunk, static_cast<std::size_t>(k));
    }
}

std::optional<rusage> ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + limit;
    rusage usage{};
    int status = 0;
    for (;;) {
        const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_)
            break;
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::wait4(pid_, &status, 0, &usage);
            pid_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    return usage;
}

const char* const DeliveredConfig = R"({"format": "bh35q-configuration", "version": 1, "configuration": {
  "ai1.range": "4-20mA", "ai1.begin": 0, "ai1.end": 10000, "ai2.range": "4-20mA", "ai2.begin": 0,
  "ai2.end": 10000, "operation": "add", "ao.range": "4-20mA", "ao.begin": 0, "ao.end": 10000,
  "filter": "none", "reaction": "none"}})";
const char* const AllDifferentConfig = R"({"format": "bh35q-configuration", "version": 1, "configuration": {
  "ai1.range": "0-20mA", "ai1.begin": 1, "ai1.end": 2, "ai2.range": "0-20mA", "ai2.begin": 3,
  "ai2.end": 4, "operation": "average", "ao.range": "0-20mA", "ao.begin": 5, "ao.end": 6,
  "filter": "polynomial", "reaction": "max"}})";

std::string BenchTempPath(const char* name) { return "/tmp/bh35-bench-" + std::to_string(::getpid()) + "-" + name; }

std::string WriteBenchFile(const char* name, const char* text)
{
    const std::string path = BenchTempPath(name);
    std::ofstream(path) << text;
    return path;
}
