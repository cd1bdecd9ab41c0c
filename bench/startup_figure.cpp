// Figure 4: start-up time and peak memory of bh35q against the smallest Qt Widgets window
// that shows text (floor_window.cpp), and, for information, against an empty window.
// All are bench builds with the same hook (exit_when_shown.cpp): each prints "shown" once
// its window is painted; the time runs from the spawn to that line, the memory is the
// child's peak resident set (VmHWM) read then, before it is let go.
#include "figures.h"

#include <algorithm>
#include <cstdio>

namespace {

struct Launch {
    double ms = 0;
    double peakMiB = 0;
    double cpuMs = 0;  // less swayed by other loads on the machine than the time taken
};

std::optional<Launch> launch(const std::vector<std::string>& argv)
{
    ChildProcess child(argv, {"BH35_EXIT_WHEN_SHOWN=1"});
    if (!child.started())
        return std::nullopt;
    const auto line = child.readLine(std::chrono::seconds(20));
    const auto shownAt = ChildProcess::Clock::now();
    if (!line || *line != "shown")
        return std::nullopt;
    const auto peakKiB = child.statusKiB("VmHWM");
    child.closeInput();
    const auto usage = child.wait(std::chrono::seconds(10));
    if (!usage || !peakKiB)
        return std::nullopt;
    const double cpuMs = (usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1e3 +
                         (usage->ru_utime.tv_usec + usage->ru_stime.tv_usec) / 1e3;
    return Launch{std::chrono::duration<double, std::milli>(shownAt - child.startedAt()).count(), *peakKiB / 1024.0,
                  cpuMs};
}

struct Series {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> ms, mib, cpu;
};

BenchRow row(const std::string& figure, double value, double reference, const char* unit, const char* what,
             bool targeted)
{
    const double ratio = value / reference;
    return {figure, Format(unit, value), Format(unit, reference) + what, Format("%.3f", ratio),
            targeted ? "<= 1.25" : "-", targeted ? (ratio <= 1.25 ? "yes" : "no") : "-"};
}

}  // namespace

std::vector<BenchRow> StartupFigure()
{
    const int runs = std::max(1, EnvInt("BENCH_STARTUP_RUNS", 15));
    const std::string floor = CompanionPath("floor-shown");
    Series program{"bh35q", {CompanionPath("bh35q-shown")}, {}, {}, {}};
    Series textFloor{"floor", {floor}, {}, {}, {}};
    Series emptyFloor{"empty", {floor, "--no-text"}, {}, {}, {}};
    const std::string timeFigure = "4. Start-up to window painted, median of " + std::to_string(runs);
    const std::string memoryFigure = "4. Peak resident memory, median of " + std::to_string(runs);

    for (int i = 0; i <= runs; ++i) {  // the first round loads the files into the page cache
        std::fprintf(stderr, "  start-up %d:", i);
        // Taken in turn, so a slow spell of the machine falls on all of them.
        for (Series* s : {&textFloor, &program, &emptyFloor}) {
            const auto l = launch(s->argv);
            if (!l) {
                std::fprintf(stderr, "\n");
                const std::string why = std::string(s->name) + " did not show its window";
                return {FailedRow(timeFigure, why, "floor window", "<= 1.25"),
                        FailedRow(memoryFigure, why, "floor window", "<= 1.25")};
            }
            std::fprintf(stderr, " %s %.1f ms (CPU %.1f ms) %.1f MiB,", s->name, l->ms, l->cpuMs, l->peakMiB);
            if (i > 0) {
                s->ms.push_back(l->ms);
                s->mib.push_back(l->peakMiB);
                s->cpu.push_back(l->cpuMs);
            }
        }
        std::fprintf(stderr, "%s\n", i ? "" : " (warm-up)");
    }
    const double ms = Median(program.ms), mib = Median(program.mib);
    return {row(timeFigure, ms, Median(textFloor.ms), "%.1f ms", " (floor: window with a label)", true),
            row(memoryFigure, mib, Median(textFloor.mib), "%.1f MiB", " (floor: window with a label)", true),
            row("4. Start-up CPU time, same runs (information: less swayed by the machine's load)", Median(program.cpu),
                Median(textFloor.cpu), "%.1f ms", " (floor: window with a label)", false),
            row("4. Start-up, against a window without text (information)", ms, Median(emptyFloor.ms), "%.1f ms",
                " (empty window)", false),
            row("4. Peak memory, against a window without text (information)", mib, Median(emptyFloor.mib),
                "%.1f MiB", " (empty window)", false)};
}
