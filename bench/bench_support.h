#pragma once
// What the figures share: the table row, medians, settings from the environment, error
// boxes recorded instead of shown, and a child process whose stdout we read.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include <sys/resource.h>
#include <sys/types.h>

struct BenchRow {
    std::string figure;
    std::string value;
    std::string reference;
    std::string ratio;   // empty when the figure could not be taken
    std::string target;
    std::string met;     // "yes", "no", or "-" when there is no target
};

double Median(std::vector<double> values);
// Nearest rank: the smallest value with at least p of the values at or below it.
double Percentile(std::vector<double> values, double p);
std::string Format(const char* format, double value);
BenchRow FailedRow(std::string figure, std::string why, std::string reference, std::string target);

// A whole number from the environment, or the fallback when unset or not a number.
int EnvInt(const char* name, int fallback);

// Where the bench driver found its companions (next to itself).
std::string CompanionPath(const char* name);

// Error boxes are recorded while one of these lives, so nothing waits for a person.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    QStringList texts;
};

// A program started with its stdin and stdout piped to us and its stderr silenced. Ended
// by its own pid, if still running, when this goes away.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    Clock::time_point startedAt() const { return startedAt_; }
    // The next line of its stdout, or nothing when none came within the limit.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Waits for it to end (killing it after the limit) and gives what it used.
    std::optional<rusage> wait(std::chrono::milliseconds limit);
    void terminate();
    // Sends it a signal (SIGUSR1 puts rd14-sim's unit back on the bench).
    void signal(int number);
    // Ends its stdin.
    void closeInput();
    // A field of /proc/<pid>/status in kB ("VmHWM"), while it runs.
    std::optional<double> statusKiB(const char* field) const;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    Clock::time_point startedAt_;
};

// The virtual unit's configuration as delivered, and one that differs from it in every word.
extern const char* const DeliveredConfig;
extern const char* const AllDifferentConfig;
// A path in /tmp of this bench run's own, and a file written there holding `text`.
std::string BenchTempPath(const char* name);
std::string WriteBenchFile(const char* name, const char* text);
