// bh35-bench: the figures of `make bench`, printed as one table on stdout (progress and
// single runs on stderr). Nothing here passes or fails: it measures and compares each
// figure with its reference taken in the same run. BENCH_FIGURES (default "1234567890w") picks
// the figures; see README.md for the other settings.
#include "figures.h"

#include "widgets/application.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void printTable(const std::vector<BenchRow>& rows)
{
    std::printf("| figure | value | reference | ratio | target | met |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    for (const BenchRow& r : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.value.c_str(), r.reference.c_str(),
                    r.ratio.empty() ? "-" : r.ratio.c_str(), r.target.c_str(), r.met.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--qt-version") == 0) {
        std::printf("%s\n", qVersion());
        return 0;
    }
    // Windows are real but drawn off screen unless a platform is asked for; the programs
    // started for figure 4 inherit the same choice.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);

    const char* chosen = std::getenv("BENCH_FIGURES");
    const std::string figures = chosen && *chosen ? chosen : "1234567890w";
    std::vector<BenchRow> rows;
    auto take = [&](char which, const char* title, std::vector<BenchRow> (*figure)()) {
        if (figures.find(which) == std::string::npos)
            return;
        std::fprintf(stderr, "%s\n", title);
        for (BenchRow& r : figure())
            rows.push_back(std::move(r));
    };
    take('1', "1. connect at 4800 baud", ConnectFigure);
    take('2', "2. exchange round trip", ExchangeFigure);
    take('3', "3. idle CPU", IdleFigure);
    take('4', "4. start-up and memory", StartupFigure);
    take('5', "5. bh35q-cli apply at 4800 baud", CliApplyFigure);
    take('6', "6. load of a unit silent after the handshake", SilentLoadFigure);
    take('7', "7. the history", HistoryFigure);
    take('8', "8. bh35q-cli scan of 8 ports", ScanFigure);
    take('9', "9. a bench of units: 8 at once, and the loop's reaction", UnitsFigure);
    take('0', "10. the history server", ServerFigure);
#ifndef BH35_BENCH_NO_WEB
    take('w', "11. bh35q-web", WebFigure);
#endif
    printTable(rows);
    return 0;
}
