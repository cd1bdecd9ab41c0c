// Figure 6: the history. (a) What recording costs an apply of twelve writes: bh35q-cli
// apply with the history against the same apply with --no-history, interleaved, against
// rd14-sim pacing 4800 baud. (b) `bh35q-cli history --limit 50` on a history of 100,000
// records, whole process, against its budget of 50 ms.
#include "figures.h"

#include "bench_support.h"

#include "core/history/history_store.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

void removeHistory(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}

}  // namespace

bool MakeBenchHistory(const std::string& path, int count, bool chained)
{
    removeHistory(path);
    // Chained: the file is made as the version before the chain wrote it, and this version
    // chains its closed records when it first opens it.
    const bool older = chained && HistorySchemaVersion == HistoryChainVersion;
    if (!older && !HistoryStore::open(path).store)
        return false;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    std::string before;
    if (older) {
        for (int v = 0; v < HistoryChainVersion - 1; ++v)
            before += std::string(HistoryMigrations()[std::size_t(v)]) + "\n";
        before += "PRAGMA user_version = " + std::to_string(HistoryChainVersion - 1) +
                  ";\nPRAGMA application_id = " + std::to_string(HistoryApplicationId) + ";\n";
    }
    const std::string sql = before + R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" + std::to_string(count) + R"sql()
INSERT INTO records (started, tool, command, version, operator, host, port, unit_type, firmware, channel2,
                     temperature, file, file_sha256, tag, as_found)
SELECT strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || i || ' minutes'), 'cli', 'apply pump.json',
       '1.0.0.0', 'technik', 'laptop', 'ttyUSB' || (i % 8), 15, '1.101/120521', 'current', 25, 'pump.json',
       'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad', 'PS' || (i % 100),
       '{"ai1.range":"4-20mA","ai1.begin":0,"ai1.end":10000,"ai2.range":"4-20mA","ai2.begin":0,"ai2.end":10000,"operation":"add","ao.range":"4-20mA","ao.begin":0,"ao.end":10000,"filter":"none","reaction":"none"}'
FROM n;
WITH k(seq, key, before, after) AS (VALUES
  (1, 'ai1.range', '4-20mA', '0-20mA'), (2, 'ao.range', '4-20mA', '0-20mA'), (3, 'filter', 'none', 'polynomial'),
  (4, 'ai2.range', '4-20mA', '0-20mA'), (5, 'ai1.begin', '0', '1'), (6, 'ai1.end', '10000', '2'),
  (7, 'ai2.begin', '0', '3'), (8, 'ai2.end', '10000', '4'), (9, 'ao.begin', '0', '5'),
  (10, 'ao.end', '10000', '6'), (11, 'operation', 'add', 'average'), (12, 'reaction', 'none', 'max'))
INSERT INTO writes SELECT r.id, k.seq, k.key, k.before, k.after, 'written', k.after FROM records r, k;
UPDATE records SET ended = started, result = CASE WHEN id % 50 = 0 THEN 'failed' ELSE 'done' END,
       as_left = '{"ai1.range":"0-20mA","ai1.begin":1,"ai1.end":2,"ai2.range":"0-20mA","ai2.begin":3,"ai2.end":4,"operation":"average","ao.range":"0-20mA","ao.begin":5,"ao.end":6,"filter":"polynomial","reaction":"max"}';
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
)sql";
    char* error = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK)
        std::fprintf(stderr, "  making the history: %s\n", error ? error : "failed");
    sqlite3_free(error);
    sqlite3_close(db);
    return code == SQLITE_OK && (!older || HistoryStore::open(path).store);
}

namespace {

// Runs a program to its end; its time from spawn to exit in ms, or nothing.
std::optional<double> timed(const std::vector<std::string>& argv)
{
    ChildProcess p(argv);
    const auto start = p.startedAt();
    // Its output read to the end, so that it never waits on a full pipe.
    while (p.readLine(std::chrono::seconds(20))) {
    }
    if (!p.wait(std::chrono::seconds(20)))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(ChildProcess::Clock::now() - start).count();
}

std::vector<BenchRow> recordingCost()
{
    const int runs = EnvInt("BENCH_APPLY_RUNS", 7);
    const std::string title =
        "7. bh35q-cli apply of 12 writes, recorded in the history, 4800 baud, median of " + std::to_string(runs);
    const std::string reference = "the same apply with --no-history";
    ChildProcess sim({CompanionPath("rd14-sim")});
    const std::optional<std::string> device = sim.readLine(std::chrono::seconds(5));
    if (!device)
        return {FailedRow(title, "rd14-sim gave no device", reference, "<= 1.02")};
    const std::string files[2] = {WriteBenchFile("different.json", AllDifferentConfig), WriteBenchFile("delivered.json", DeliveredConfig)};
    const std::string history = BenchTempPath("apply-history.sqlite");
    removeHistory(history);
    // Back and forth between the files, so that every run writes all twelve words; with
    // and without the history in turn (ABBA), so that a drift of the machine falls on both.
    std::vector<double> with, without;
    for (int i = 0; i < runs * 2; ++i) {
        const bool recorded = (i % 4 == 0) || (i % 4 == 3);
        std::vector<std::string> argv = {CompanionPath("bh35q-cli"), "--port", *device};
        if (recorded)
            argv.insert(argv.end(), {"--history", history});
        else
            argv.push_back("--no-history");
        argv.insert(argv.end(), {"apply", files[i % 2]});
        const std::optional<double> ms = timed(argv);
        if (!ms)
            return {FailedRow(title, "bh35q-cli did not end", reference, "<= 1.02")};
        (recorded ? with : without).push_back(*ms);
        std::fprintf(stderr, "  apply %d %s: %.1f ms\n", i + 1, recorded ? "recorded" : "--no-history", *ms);
    }
    for (const std::string& f : files)
        std::remove(f.c_str());
    removeHistory(history);
    const double ratio = Median(with) / Median(without);
    return {{title, Format("%.1f ms", Median(with)), Format("%.1f ms (--no-history)", Median(without)),
             Format("%.4f", ratio), "<= 1.02", ratio <= 1.02 ? "yes" : "no"}};
}

std::vector<BenchRow> listing()
{
    const int runs = EnvInt("BENCH_HISTORY_RUNS", 15);
    const int records = 100000;
    const std::string title = "7. bh35q-cli history --limit 50 of 100,000 records, whole process, median of " +
                              std::to_string(runs);
    const std::string reference = "50 ms (budget)";
    const std::string history = BenchTempPath("list-history.sqlite");
    if (!MakeBenchHistory(history, records))
        return {FailedRow(title, "the history could not be made", reference, "<= 1")};
    const std::string cli = CompanionPath("bh35q-cli");
    std::vector<double> list, json, floor;
    for (int i = 0; i < runs; ++i) {
        const auto a = timed({cli, "--history", history, "history", "--limit", "50"});
        const auto b = timed({cli, "--history", history, "--json", "history", "--limit", "50", "--failed"});
        const auto c = timed({cli, "--version"});
        if (!a || !b || !c)
            return {FailedRow(title, "bh35q-cli did not end", reference, "<= 1")};
        list.push_back(*a);
        json.push_back(*b);
        floor.push_back(*c);
    }
    removeHistory(history);
    const double ratio = Median(list) / 50.0;
    return {{title, Format("%.1f ms", Median(list)), reference, Format("%.3f", ratio), "<= 1",
             ratio <= 1 ? "yes" : "no"},
            {"7. The same as JSON, failed records only (information)", Format("%.1f ms", Median(json)), reference,
             Format("%.3f", Median(json) / 50.0), "-", "-"},
            {"7. bh35q-cli --version, whole process (information: the process alone)", Format("%.1f ms", Median(floor)),
             reference, Format("%.3f", Median(floor) / 50.0), "-", "-"}};
}

}  // namespace

std::vector<BenchRow> HistoryFigure()
{
    std::vector<BenchRow> rows = recordingCost();
    for (BenchRow& r : listing())
        rows.push_back(std::move(r));
    return rows;
}
