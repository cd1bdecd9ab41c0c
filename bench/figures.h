#pragma once
// The figures of `make bench`; each returns its rows of the table.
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
std::vector<BenchRow> ServerFigure();
std::vector<BenchRow> WebFigure();

// A history of `count` closed records of twelve writes each, over eight ports and a hundred
// tags, one a minute: made by the store (its schema), then filled in one transaction, each
// record's writes put in before it is closed. `chained`: each closed record with its place in
// the station's chain and its hash, as a push to a history server needs them.
bool MakeBenchHistory(const std::string& path, int count, bool chained = false);
