// Figure 9: a bench of units.
// - bh35q-cli applying a file that differs in all twelve words to 8 rd14-sim units pacing a
//   4800-baud line, all at once (--port eight times), whole process, against the same apply
//   on one unit in the same run. Each unit is on its own port: 8 take the time of one.
// - The production loop's reaction: apply FILE --loop --count 1 on a port whose unit is off
//   the bench; after a random delay the unit is put back (SIGUSR1 to rd14-sim), and the time
//   runs until the loop's line for it is read. A silent slot's ask takes one read limit
//   (800 ms) at most, so the bound is that plus the line minimum of the unit's apply (39
//   exchanges: the ask, version, temperature, 12 reads, 12 writes, 12 read-backs) with 5 %.
#include "figures.h"

#include "bench_support.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr double FramePairMs = 14 * 10 * 1000.0 / 4800;
constexpr int ApplyExchanges = 3 + 12 + 12 + 12;
constexpr double ReadLimitMs = 800;

// Fresh units (each run finds all twelve words different), their devices; none on failure.
std::optional<std::vector<std::string>> startUnits(std::vector<std::unique_ptr<ChildProcess>>& sims, int n,
                                                   const std::vector<std::string>& flags = {})
{
    sims.clear();
    std::vector<std::string> ports;
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> argv = {CompanionPath("rd14-sim")};
        argv.insert(argv.end(), flags.begin(), flags.end());
        sims.push_back(std::make_unique<ChildProcess>(argv));
        const std::optional<std::string> device = sims.back()->readLine(std::chrono::seconds(5));
        if (!device)
            return std::nullopt;
        ports.push_back(*device);
    }
    return ports;
}

// One apply on the ports, spawn to exit, in ms; none when it failed.
std::optional<double> applyOnce(const std::vector<std::string>& ports, const std::string& file)
{
    std::vector<std::string> argv = {CompanionPath("bh35q-cli")};
    for (const std::string& p : ports)
        argv.insert(argv.end(), {"--port", p});
    argv.insert(argv.end(), {"apply", file});
    ChildProcess cli(argv);
    const auto start = cli.startedAt();
    const std::optional<rusage> used = cli.wait(std::chrono::seconds(30));
    if (!used)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(ChildProcess::Clock::now() - start).count();
}

}  // namespace

std::vector<BenchRow> UnitsFigure()
{
    const int runs = EnvInt("BENCH_UNITS_RUNS", 5);
    const std::string file = WriteBenchFile("units.json", AllDifferentConfig);
    std::vector<BenchRow> rows;

    // Parallel apply: 8 units against 1, alternately, each run on fresh units.
    const std::string titleApply =
        "9. bh35q-cli apply, 12 words differ, 8 units at once, 4800 baud, median of " + std::to_string(runs);
    std::vector<double> one, eight;
    std::vector<std::unique_ptr<ChildProcess>> sims;
    bool failed = false;
    for (int i = 0; i < runs && !failed; ++i) {
        for (int n : {1, 8}) {
            const auto ports = startUnits(sims, n);
            const auto ms = ports ? applyOnce(*ports, file) : std::nullopt;
            if (!ms) {
                failed = true;
                break;
            }
            (n == 1 ? one : eight).push_back(*ms);
            std::fprintf(stderr, "  apply on %d unit%s %d: %.1f ms\n", n, n == 1 ? "" : "s", i + 1, *ms);
        }
    }
    if (failed || one.empty()) {
        rows.push_back(FailedRow(titleApply, "apply failed", "the same apply on one unit", "<= 1.15"));
    } else {
        const double ratio = Median(eight) / Median(one);
        rows.push_back({titleApply, Format("%.1f ms", Median(eight)),
                        Format("%.1f ms (the same apply on one unit)", Median(one)), Format("%.3f", ratio), "<= 1.15",
                        ratio <= 1.15 ? "yes" : "no"});
    }

    // The loop's reaction to a unit put on the bench after a random delay.
    const double minimumMs = ApplyExchanges * FramePairMs;
    const double boundMs = ReadLimitMs + 1.05 * minimumMs;
    const std::string titleLoop = "9. apply --loop, unit put on the bench to its line printed, worst of " +
                                  std::to_string(runs) + " (random delays)";
    const std::string refLoop = Format("%.1f ms (read limit + 1.05 x line minimum of the apply)", boundMs);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(100, 1500);
    std::vector<double> reactions;
    for (int i = 0; i < runs; ++i) {
        const auto ports = startUnits(sims, 1, {"--off-bench"});
        if (!ports)
            break;
        ChildProcess cli({CompanionPath("bh35q-cli"), "--port", ports->front(), "apply", file, "--loop", "--count", "1"});
        const int delay = delayMs(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const auto put = ChildProcess::Clock::now();
        sims.front()->signal(SIGUSR1);
        const std::optional<std::string> line = cli.readLine(std::chrono::seconds(10));
        const double ms = std::chrono::duration<double, std::milli>(ChildProcess::Clock::now() - put).count();
        cli.wait(std::chrono::seconds(10));
        if (!line || line->find(" done, 12 settings written") == std::string::npos) {
            std::fprintf(stderr, "  loop %d: %s\n", i + 1, line ? line->c_str() : "no line");
            break;
        }
        reactions.push_back(ms);
        std::fprintf(stderr, "  loop %d: put back after %d ms, line after %.1f ms\n", i + 1, delay, ms);
    }
    std::remove(file.c_str());
    if (int(reactions.size()) != runs) {
        rows.push_back(FailedRow(titleLoop, "the loop failed", refLoop, "<= 1"));
    } else {
        const double worst = Percentile(reactions, 1.0);
        const double ratio = worst / boundMs;
        rows.push_back({titleLoop, Format("%.1f ms", worst), refLoop, Format("%.3f", ratio), "<= 1",
                        ratio <= 1 ? "yes" : "no"});
        rows.push_back({"9. The same, median (information)", Format("%.1f ms", Median(reactions)),
                        Format("%.1f ms (line minimum of the apply)", minimumMs),
                        Format("%.3f", Median(reactions) / minimumMs), "-", "-"});
    }
    return rows;
}
