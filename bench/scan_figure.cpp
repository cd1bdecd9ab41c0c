// Figure 6: bh35q-cli scan over 8 pseudo-terminals, whole process, against rd14-sim units:
// 3 units pacing a 4800-baud line, 4 silent ports and 1 unit whose replies carry bad check
// bytes. Every port is probed at once, so the whole scan takes one read limit (800 ms, the
// silent ports) plus the identify frame's time on the wire. With --first it ends as soon as
// one unit has answered its four exchanges, whose minimum on the line is 4 frame pairs.
#include "figures.h"

#include "bench_support.h"

#include <cstdio>
#include <memory>

namespace {

constexpr double FrameMs = 7 * 10 * 1000.0 / 4800;
constexpr double ReadLimitMs = 800;

}  // namespace

std::vector<BenchRow> ScanFigure()
{
    const int runs = EnvInt("BENCH_SCAN_RUNS", 7);
    const std::string titleAll = "6. bh35q-cli scan, 8 ports (3 units, 4 silent, 1 bad), whole process, median of " +
                                 std::to_string(runs);
    const std::string titleFirst = "6. bh35q-cli scan --first, the same 8 ports, whole process, median of " +
                                   std::to_string(runs);
    const std::string refAll = Format("%.1f ms (read limit + one frame)", ReadLimitMs + FrameMs);
    const std::string refFirst = Format("%.1f ms (line minimum, 4 exchanges)", 8 * FrameMs);

    std::vector<std::unique_ptr<ChildProcess>> sims;
    std::vector<std::string> ports;
    const std::vector<std::vector<std::string>> kinds = {{}, {"--silent"}, {"--silent"}, {}, {"--bad-crc"},
                                                         {"--silent"}, {}, {"--silent"}};
    for (const auto& flags : kinds) {
        std::vector<std::string> argv = {CompanionPath("rd14-sim")};
        argv.insert(argv.end(), flags.begin(), flags.end());
        sims.push_back(std::make_unique<ChildProcess>(argv));
        const std::optional<std::string> device = sims.back()->readLine(std::chrono::seconds(5));
        if (!device)
            return {FailedRow(titleAll, "rd14-sim gave no device", refAll, "<= 1.10")};
        ports.push_back(*device);
    }

    // The median time of `runs` scans, or none when one failed; checks each found `units`.
    auto measure = [&](bool first, std::size_t units) -> std::optional<double> {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            std::vector<std::string> argv = {CompanionPath("bh35q-cli"), "scan"};
            if (first)
                argv.push_back("--first");
            argv.insert(argv.end(), ports.begin(), ports.end());
            ChildProcess cli(argv);
            const auto start = cli.startedAt();
            const std::optional<rusage> used = cli.wait(std::chrono::seconds(20));
            const double ms = std::chrono::duration<double, std::milli>(ChildProcess::Clock::now() - start).count();
            if (!used)
                return std::nullopt;
            std::size_t found = 0;
            while (const auto line = cli.readLine(std::chrono::milliseconds(100)))
                found += line->find("  RD14  ") != std::string::npos;
            if (found != units) {
                std::fprintf(stderr, "  scan%s %d: %zu units found, not %zu\n", first ? " --first" : "", i + 1, found,
                             units);
                return std::nullopt;
            }
            times.push_back(ms);
            std::fprintf(stderr, "  scan%s %d: %.1f ms\n", first ? " --first" : "", i + 1, ms);
        }
        return Median(times);
    };

    std::vector<BenchRow> rows;
    if (const auto all = measure(false, 3)) {
        const double ratio = *all / (ReadLimitMs + FrameMs);
        rows.push_back({titleAll, Format("%.1f ms", *all), refAll, Format("%.3f", ratio), "<= 1.10",
                        ratio <= 1.10 ? "yes" : "no"});
    } else {
        rows.push_back(FailedRow(titleAll, "scan failed", refAll, "<= 1.10"));
    }
    if (const auto first = measure(true, 1)) {
        const double ratio = *first / (8 * FrameMs);
        rows.push_back({titleFirst, Format("%.1f ms", *first), refFirst, Format("%.3f", ratio), "<= 1.25",
                        ratio <= 1.25 ? "yes" : "no"});
    } else {
        rows.push_back(FailedRow(titleFirst, "scan --first failed", refFirst, "<= 1.25"));
    }
    return rows;
}
