// Figure 10: the history server, a PostgreSQL of the bench's own (scripts/pg-test-server.sh)
// on 127.0.0.1. (a) What a server set costs an apply of twelve writes: bh35q-cli apply with
// --server against the same apply without, interleaved (ABBA), each timed from spawn to its
// result printed: the unit's work (the push runs on its own thread, and the end of the run
// then waits for it). (b) history push of 100,000 records of twelve writes each, spawn to
// exit, against 5,000 records a second. (c) history --server --limit 50 over a million
// records from 20 benches, spawn to exit, against 100 ms.
#include "figures.h"

#include "bench_support.h"

#include "core/history/history_server.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The server of the figure, made and started once; stopped and removed at the end.
class BenchServer {
public:
    BenchServer()
    {
        folder_ = BenchTempPath("pg");
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        const std::string pass = folder_ + "/pgpass";
        std::ofstream(pass) << "*:*:*:bench:bench-password\n";
        std::filesystem::permissions(pass, std::filesystem::perms(0600));
        ::setenv("PGPASSFILE", pass.c_str(), 1);
        // With TLS, as a site runs it: the benches check its certificate (verify-full).
        if (run(script() + " start " + folder_ + "/server --tls >/dev/null") != 0)
            return;
        std::ifstream(folder_ + "/server/port") >> port_;
        ok_ = psql("postgres", "CREATE DATABASE bh35q") && psql("postgres", "CREATE ROLE bench LOGIN PASSWORD "
                                                                            "'bench-password'") &&
              run(CompanionPath("bh35q-cli") + " server init --server '" + admin() + "' >/dev/null") == 0 &&
              psql("bh35q", std::string("GRANT bh35q") + ServerBenchRoleSuffix + " TO bench");
    }
    ~BenchServer()
    {
        run(script() + " stop " + folder_ + "/server immediate >/dev/null 2>&1");
        std::filesystem::remove_all(folder_);
    }
    bool ok() const { return ok_; }
    std::string admin() const
    {
        return "host=" + folder_ + "/server/run port=" + std::to_string(port_) + " user=admin dbname=bh35q passfile=" +
               adminPassFile();
    }
    // As a site writes it: no sslmode (so verify-full), the site's authority named.
    std::string bench() const
    {
        return "postgresql://bench@localhost:" + std::to_string(port_) + "/bh35q?sslrootcert=" + folder_ +
               "/server/ca.crt";
    }
    // The first value a query gives, as the administrator; empty on a fault.
    std::string value(const std::string& db, const std::string& sql) const
    {
        const std::string file = folder_ + "/query.sql";
        std::ofstream(file) << sql;
        const std::string command = "PGPASSFILE=" + adminPassFile() + " psql -qAt -h " + folder_ + "/server/run -p " + std::to_string(port_) +
                                    " -U admin -d " + db + " -f " + file + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char line[256];
            if (std::fgets(line, sizeof line, p))
                out = line;
            ::pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    bool psql(const std::string& db, const std::string& sql) const
    {
        const std::string file = folder_ + "/statement.sql";
        std::ofstream(file) << sql;
        return run("PGPASSFILE=" + adminPassFile() + " psql -q -v ON_ERROR_STOP=1 -h " + folder_ + "/server/run -p " +
                   std::to_string(port_) +
                   " -U admin -d " + db + " -f " + file + " >/dev/null") == 0;
    }

private:
    // The superuser's password, drawn by the script for this server.
    std::string adminPassFile() const { return folder_ + "/server/admin.pgpass"; }
    static std::string script() { return std::string(BH35Q_SOURCE_DIR) + "/scripts/pg-test-server.sh"; }
    static int run(const std::string& command) { return std::system(command.c_str()); }
    std::string folder_;
    int port_ = 0;
    bool ok_ = false;
};

// Spawn until `lines` lines of output were read (the command's result), and until exit.
struct Timed {
    double toResult = 0, toExit = 0;
};
std::optional<Timed> timedRun(const std::vector<std::string>& argv, int lines)
{
    ChildProcess p(argv);
    const auto start = p.startedAt();
    Timed t;
    for (int i = 0; i < lines; ++i)
        if (!p.readLine(std::chrono::seconds(60)))
            return std::nullopt;
    t.toResult = std::chrono::duration<double, std::milli>(ChildProcess::Clock::now() - start).count();
    while (p.readLine(std::chrono::seconds(60))) {
    }
    if (!p.wait(std::chrono::seconds(60)))
        return std::nullopt;
    t.toExit = std::chrono::duration<double, std::milli>(ChildProcess::Clock::now() - start).count();
    return t;
}

std::vector<BenchRow> applyCost(const BenchServer& server)
{
    const int runs = EnvInt("BENCH_APPLY_RUNS", 7);
    const std::string title = "10. bh35q-cli apply of 12 writes with a server set, spawn to its result, 4800 baud, "
                              "median of " + std::to_string(runs);
    const std::string reference = "the same apply without a server";
    ChildProcess sim({CompanionPath("rd14-sim")});
    const std::optional<std::string> device = sim.readLine(std::chrono::seconds(5));
    if (!device)
        return {FailedRow(title, "rd14-sim gave no device", reference, "<= 1.02")};
    const std::string files[2] = {WriteBenchFile("server-different.json", AllDifferentConfig),
                                  WriteBenchFile("server-delivered.json", DeliveredConfig)};
    const std::string history = BenchTempPath("server-apply.sqlite");
    // The apply prints a line for each of the twelve words written.
    const int resultLines = 12;
    std::vector<double> with, without, withExit, withoutExit;
    for (int i = 0; i < runs * 2; ++i) {
        const bool served = (i % 4 == 0) || (i % 4 == 3);
        std::vector<std::string> argv = {CompanionPath("bh35q-cli"), "--port", *device, "--history", history};
        if (served)
            argv.insert(argv.end(), {"--server", server.bench()});
        argv.insert(argv.end(), {"apply", files[i % 2]});
        const std::optional<Timed> t = timedRun(argv, resultLines);
        if (!t)
            return {FailedRow(title, "bh35q-cli did not end", reference, "<= 1.02")};
        (served ? with : without).push_back(t->toResult);
        (served ? withExit : withoutExit).push_back(t->toExit);
        std::fprintf(stderr, "  apply %d %s: result after %.1f ms, exit after %.1f ms\n", i + 1,
                     served ? "with a server" : "without", t->toResult, t->toExit);
    }
    for (const std::string& f : files)
        std::remove(f.c_str());
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(history + suffix);
    const double ratio = Median(with) / Median(without);
    return {{title, Format("%.1f ms", Median(with)), Format("%.1f ms (without a server)", Median(without)),
             Format("%.4f", ratio), "<= 1.02", ratio <= 1.02 ? "yes" : "no"},
            {"10. The same to exit: the run waits for its push (information)", Format("%.1f ms", Median(withExit)),
             Format("%.1f ms (without a server)", Median(withoutExit)),
             Format("%.4f", Median(withExit) / Median(withoutExit)), "-", "-"}};
}

std::vector<BenchRow> pushRate(const BenchServer& server)
{
    const int records = EnvInt("BENCH_PUSH_RECORDS", 100000);
    const std::string title = "10. bh35q-cli history push of " + std::to_string(records) +
                              " records of 12 writes, spawn to exit";
    const std::string reference = "5,000 records a second";
    const std::string history = BenchTempPath("push-history.sqlite");
    if (!MakeBenchHistory(history, records, true))
        return {FailedRow(title, "the history could not be made", reference, ">= 1")};
    // What the figures before it left on the server (the apply's records) is not counted.
    const std::string countSql = "SELECT count(*) FROM bh35q.records WHERE hash IS NOT NULL";
    const long before = std::atol(server.value("bh35q", countSql).c_str());
    const std::optional<Timed> t =
        timedRun({CompanionPath("bh35q-cli"), "--history", history, "history", "push", "--server", server.bench()}, 1);
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(history + suffix);
    if (!t)
        return {FailedRow(title, "the push did not end", reference, ">= 1")};
    // Every record taken, each closed one checked by the server against its chain and hash.
    const std::string taken = std::to_string(std::atol(server.value("bh35q", countSql).c_str()) - before);
    if (taken != std::to_string(records))
        return {FailedRow(title, "the server took " + taken + " of the records", reference, ">= 1")};
    const double rate = records / (t->toExit / 1000.0);
    std::fprintf(stderr, "  push of %d records: %.1f s, %.0f records a second\n", records, t->toExit / 1000.0, rate);
    return {{title, Format("%.0f records/s", rate), reference, Format("%.3f", rate / 5000.0), ">= 1",
             rate >= 5000.0 ? "yes" : "no"}};
}

std::vector<BenchRow> serverListing(const BenchServer& server)
{
    const int runs = EnvInt("BENCH_HISTORY_RUNS", 15);
    const std::string title = "10. bh35q-cli history --server --limit 50 of 1,000,000 records from 20 benches, "
                              "whole process, median of " + std::to_string(runs);
    const std::string reference = "100 ms (budget)";
    // A million records, 50,000 from each of 20 benches, one write each; put in by the
    // administrator with the guards off for the filling only.
    const bool made = server.psql("bh35q", R"sql(
ALTER TABLE bh35q.records DISABLE TRIGGER USER;
ALTER TABLE bh35q.writes DISABLE TRIGGER USER;
INSERT INTO bh35q.stations (id, host, login)
SELECT ('00000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, 'bench-' || i, 'bench' FROM generate_series(1, 20) i;
INSERT INTO bh35q.records (station, local_id, started, ended, tool, command, version, operator, host, port,
                           firmware, channel2, temperature, tag, as_found, as_left, result)
SELECT s.id, g.i, to_char(timestamp '2026-01-01' + (g.i * 20 + s.n) * interval '3 seconds',
                          'YYYY-MM-DD"T"HH24:MI:SS".000Z"'),
       to_char(timestamp '2026-01-01' + (g.i * 20 + s.n) * interval '3 seconds', 'YYYY-MM-DD"T"HH24:MI:SS".900Z"'),
       'cli', 'apply pump.json', '1.0.0.0', 'technik', s.host, 'ttyUSB' || (g.i % 8), '1.101/120521', 'current', 25,
       'PS' || (g.i % 100), '{"filter":"none"}', '{"filter":"polynomial"}', 'done'
FROM generate_series(1, 50000) g(i)
CROSS JOIN (SELECT id, host, row_number() OVER (ORDER BY id) AS n FROM bh35q.stations WHERE host LIKE 'bench-%') s;
INSERT INTO bh35q.writes SELECT station, local_id, 1, 'filter', 'none', 'polynomial', 'written', 'polynomial'
FROM bh35q.records WHERE host LIKE 'bench-%';
ALTER TABLE bh35q.records ENABLE TRIGGER USER;
ALTER TABLE bh35q.writes ENABLE TRIGGER USER;
ANALYZE;
)sql");
    if (!made)
        return {FailedRow(title, "the server's history could not be made", reference, "<= 1")};
    const std::string cli = CompanionPath("bh35q-cli");
    std::vector<double> list, floor;
    for (int i = 0; i < runs; ++i) {
        const auto a = timedRun({cli, "history", "--server", server.bench(), "--limit", "50"}, 50);
        const auto b = timedRun({cli, "--version"}, 1);
        if (!a || !b)
            return {FailedRow(title, "bh35q-cli did not end", reference, "<= 1")};
        list.push_back(a->toExit);
        floor.push_back(b->toExit);
    }
    const double ratio = Median(list) / 100.0;
    return {{title, Format("%.1f ms", Median(list)), reference, Format("%.3f", ratio), "<= 1",
             ratio <= 1 ? "yes" : "no"},
            {"10. bh35q-cli --version, whole process (information: the process alone)",
             Format("%.1f ms", Median(floor)), reference, Format("%.3f", Median(floor) / 100.0), "-", "-"}};
}

}  // namespace

std::vector<BenchRow> ServerFigure()
{
    const BenchServer server;
    if (!server.ok())
        return {FailedRow("10. the history server", "the bench's PostgreSQL did not start (apt-get install postgresql)",
                          "-", "-")};
    std::vector<BenchRow> rows = applyCost(server);
    for (auto* part : {&pushRate, &serverListing})
        for (BenchRow& r : part(server))
            rows.push_back(std::move(r));
    return rows;
}
