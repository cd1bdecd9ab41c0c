/*
 * Starts the command-line program as a child process, collects its two output streams through
 * pipes and returns them with the exit status and the time taken. One poll loop serves both pipes,
 * so the child cannot block on a full one while the other is being read. The loop ends when both
 * pipes have reached their end, and only then is the child waited for. BH35Q_CLI_PATH must be
 * defined by the build.
 */
#pragma once
// bh35q-cli run as a user runs it, its output captured (POSIX: a test's own process).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct RunResult {
    // Stays -1 unless the program exits by itself; an end by signal also gives -1.
    int status = -1;
    std::string out, err;
    Clock::duration took{};
};

// Runs the program with its output captured. A run that outlives `limit` is ended, and
// the test fails: no command may hang. `onOutput` sees the standard output so far, each
// time more has come.
inline RunResult runCli(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(20),
                 const std::function<void(pid_t, const std::string&)>& onOutput = {})
{
    std::vector<std::string> argv = {BH35Q_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which must not change until the spawn; the
    // null marks the end of the list.
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Standard input is empty, so a program that reads it gets end of file instead of waiting for
    // a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    RunResult r;
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    // The write ends are closed next, because a pipe reports its end only once no process holds
    // one.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    EXPECT_EQ(spawned, 0) << argv[0];

    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // After the kill there is no time limit: poll waits for the pipes to close.
        if (::poll(fds, 2, killed ? -1 : int(left.count())) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A pipe closed with nothing left to read may report POLLHUP alone; the read then
            // returns 0 and the pipe is retired.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
                if (i == 0 && onOutput)
                    onOutput(pid, r.out);
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.took = Clock::now() - start;
    EXPECT_FALSE(killed) << "bh35q-cli did not end within " << limit.count() << " s";
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

}  // namespace
