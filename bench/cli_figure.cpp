// Figure 5: bh35q-cli applying a file that differs from the unit in all twelve words, as a
// whole process, against rd14-sim pacing a 4800-baud line. The reference is the line's
// minimum for its 39 exchanges: 3 of the handshake, 12 reads, 12 writes, 12 read-backs.
#include "figures.h"

#include "bench_support.h"

#include <cstdio>
#include <fstream>

#include <unistd.h>

namespace {

constexpr double FramePairMs = 14 * 10 * 1000.0 / 4800;
constexpr int ApplyExchanges = 3 + 12 + 12 + 12;

}  // namespace

std::vector<BenchRow> CliApplyFigure()
{
    const int runs = EnvInt("BENCH_APPLY_RUNS", 7);
    const double minimumMs = ApplyExchanges * FramePairMs;
    const std::string title =
        "5. bh35q-cli apply, 12 words differ, whole process, 4800 baud, median of " + std::to_string(runs);
    const std::string reference = Format("%.1f ms (line minimum, 39 exchanges)", minimumMs);

    ChildProcess sim({CompanionPath("rd14-sim")});
    const std::optional<std::string> device = sim.readLine(std::chrono::seconds(5));
    if (!device)
        return {FailedRow(title, "rd14-sim gave no device", reference, "<= 1.05")};
    // Back and forth, so each run finds all twelve words different.
    const std::string files[2] = {WriteBenchFile("different.json", AllDifferentConfig), WriteBenchFile("delivered.json", DeliveredConfig)};
    const std::string history = "/tmp/bh35-bench-" + std::to_string(::getpid()) + "-history.sqlite";
    std::vector<double> times;
    for (int i = 0; i < runs * 2; ++i) {
        // Recorded as a user's apply is, into a history of the bench's own.
        ChildProcess cli({CompanionPath("bh35q-cli"), "--port", *device, "--history", history, "apply", files[i % 2]});
        const auto start = cli.startedAt();
        const std::optional<rusage> used = cli.wait(std::chrono::seconds(20));
        const double ms = std::chrono::duration<double, std::milli>(ChildProcess::Clock::now() - start).count();
        if (!used)
            return {FailedRow(title, "bh35q-cli did not end", reference, "<= 1.05")};
        if (i % 2 == 0) {
            times.push_back(ms);
            std::fprintf(stderr, "  apply %d: %.1f ms\n", i / 2 + 1, ms);
        }
    }
    for (const std::string& f : files)
        std::remove(f.c_str());
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((history + suffix).c_str());
    const double median = Median(times);
    const double ratio = median / minimumMs;
    return {{title, Format("%.1f ms", median), reference, Format("%.3f", ratio), "<= 1.05",
             ratio <= 1.05 ? "yes" : "no"}};
}
