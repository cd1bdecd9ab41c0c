#pragma once
// The seven figures of `make bench`; each returns its rows of the table.
#include "bench_support.h"

std::vector<BenchRow> ConnectFigure();
std::vector<BenchRow> ExchangeFigure();
std::vector<BenchRow> IdleFigure();
std::vector<BenchRow> StartupFigure();
std::vector<BenchRow> CliApplyFigure();
std::vector<BenchRow> SilentLoadFigure();
std::vector<BenchRow> HistoryFigure();
std::vector<BenchRow> ScanFigure();
std::vector<BenchRow> UnitsFigure();
