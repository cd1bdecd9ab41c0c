// Figure 6: the load of a unit that answers the handshake and then nothing, through the
// session on a pseudo-terminal pacing 4800 baud. Each read goes unanswered; the line is
// settled before the next one. The reference is what the same load took with the earlier
// quiet wait: every read's limit, and 65 ms of quiet before each read after the first.
#include "figures.h"

#include "bench_support.h"
#include "core/sim/pty_unit.h"
#include "core/unit/unit_session.h"

#include <cstdio>

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds EarlierQuietWait{65};
}  // namespace

std::vector<BenchRow> SilentLoadFigure()
{
    const int runs = std::max(1, EnvInt("BENCH_SILENT_RUNS", 3));
    const std::string figure = "6. Load of a unit silent after the handshake, 4800 baud, median of " +
                               std::to_string(runs);
    const auto words = static_cast<long long>(ParamMap().size());
    const double referenceMs =
        static_cast<double>((words * TComPort::LimitFor(TLinkFrame::Size) + (words - 1) * EarlierQuietWait).count());
    const std::string reference = Format("%.0f ms (12 read limits and 11 quiet waits of 65 ms)", referenceMs);

    PtyUnit unit;
    UnitSession session;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        unit.withUnit([](VirtualUnit& u) { u.faults.silentAfterFrames = u.framesAnswered() + 3; });
        if (!session.open(unit.path()).opened || !session.identify().exchange.valid() ||
            !session.readVersion().exchange.valid() || !session.readTemperature().exchange.valid())
            return {FailedRow(figure, "the handshake failed", reference, "<= 1.5")};
        const auto start = Clock::now();
        const std::vector<WordRead> reads = session.load();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        session.close();
        for (const WordRead& read : reads)
            if (read.exchange.valid())
                return {FailedRow(figure, "a silent unit answered a read", reference, "<= 1.5")};
        times.push_back(ms);
        std::fprintf(stderr, "  silent load %d: %.1f ms\n", i, ms);
    }
    const double median = Median(times);
    const double ratio = median / referenceMs;
    return {{figure, Format("%.1f ms", median), reference, Format("%.3f", ratio), "<= 1.5",
             ratio <= 1.5 ? "yes" : "no"}};
}
