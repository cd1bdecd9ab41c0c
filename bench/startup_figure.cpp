// Figure 4: start-up time and peak memory of bh35q against the bare Qt Widgets window.
// Both are bench builds with the same hook (exit_when_shown.cpp): each prints "shown" once
// its window is painted; the time runs from the spawn to that line, the memory is the
// child's peak resident set (VmHWM) read then, before it is let go.
#include "figures.h"

#include <cstdio>

namespace {

struct Launch {
    double ms = 0;
    double maxRssMiB = 0;
};

std::optional<Launch> launch(const std::string& program)
{
    ChildProcess child({program}, {"BH35_EXIT_WHEN_SHOWN=1"});
    if (!child.started())
        return std::nullopt;
    const auto line = child.readLine(std::chrono::seconds(20));
    const auto shownAt = ChildProcess::Clock::now();
    if (!line || *line != "shown")
        return std::nullopt;
    const auto peakKiB = child.statusKiB("VmHWM");
    child.closeInput();
    if (!child.wait(std::chrono::seconds(10)) || !peakKiB)
        return std::nullopt;
    return Launch{std::chrono::duration<double, std::milli>(shownAt - child.startedAt()).count(), *peakKiB / 1024.0};
}

}  // namespace

std::vector<BenchRow> StartupFigure()
{
    const int runs = EnvInt("BENCH_STARTUP_RUNS", 9);
    const std::string program = CompanionPath("bh35q-shown");
    const std::string floor = CompanionPath("floor-shown");
    const std::string timeFigure = "4. Start-up to window painted, median of " + std::to_string(runs);
    const std::string memoryFigure = "4. Peak resident memory, median of " + std::to_string(runs);

    std::vector<double> programMs, floorMs, programMiB, floorMiB;
    for (int i = 0; i <= runs; ++i) {  // the first pair loads the files into the page cache
        // Alternating, so a slow spell of the machine falls on both.
        const auto f = launch(floor);
        const auto p = launch(program);
        if (!f || !p) {
            const std::string why = !f ? "the floor window did not show" : "bh35q did not show";
            return {FailedRow(timeFigure, why, "floor window", "<= 1.25"),
                    FailedRow(memoryFigure, why, "floor window", "<= 1.25")};
        }
        std::fprintf(stderr, "  start-up %d: bh35q %.1f ms %.1f MiB, floor %.1f ms %.1f MiB%s\n", i, p->ms,
                     p->maxRssMiB, f->ms, f->maxRssMiB, i ? "" : " (warm-up)");
        if (i == 0)
            continue;
        programMs.push_back(p->ms);
        floorMs.push_back(f->ms);
        programMiB.push_back(p->maxRssMiB);
        floorMiB.push_back(f->maxRssMiB);
    }
    const double timeRatio = Median(programMs) / Median(floorMs);
    const double memoryRatio = Median(programMiB) / Median(floorMiB);
    return {{timeFigure, Format("%.1f ms", Median(programMs)), Format("%.1f ms (floor window)", Median(floorMs)),
             Format("%.3f", timeRatio), "<= 1.25", timeRatio <= 1.25 ? "yes" : "no"},
            {memoryFigure, Format("%.1f MiB", Median(programMiB)),
             Format("%.1f MiB (floor window)", Median(floorMiB)), Format("%.3f", memoryRatio), "<= 1.25",
             memoryRatio <= 1.25 ? "yes" : "no"}};
}
