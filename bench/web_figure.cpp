// Figure 11 (BENCH_FIGURES "w"): bh35q-web over HTTPS on 127.0.0.1, reading a million records
// from 20 stations, each chained, on a PostgreSQL of the bench's own with TLS
// (scripts/pg-test-server.sh --tls), filled set-based in SQL by the database's owner. A
// client signed in as a reader keeps its connection: the first page of the list, a filtered
// list, a record's page and its certificate (PDF), each the median of BENCH_WEB_RUNS against
// its budget; then 16 clients at once for BENCH_WEB_SECONDS, each signed in on its own,
// through list pages, filtered lists and records: their 95th percentile against 200 ms, the
// errors, and bh35q-web's peak resident memory (VmHWM) against 64 MiB. The style sheet, which
// reads no database, is the HTTP floor beside them (information).
#include "figures.h"

#include "bench_support.h"

#include "core/history/history_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr int Stations = 20;
constexpr int RecordsPerStation = 50000;
constexpr int Clients = 16;
// How long a client waits for one answer before it counts an error.
constexpr std::chrono::seconds AnswerLimit{10};

// The site: the database with its history and a reader, and bh35q-web serving it.
class WebSite {
public:
    WebSite()
    {
        folder_ = BenchTempPath("web");
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        if (run(script() + " start " + folder_ + "/server --tls >/dev/null") != 0) {
            why_ = "the bench's PostgreSQL did not start (apt-get install postgresql)";
            return;
        }
        std::ifstream(folder_ + "/server/port") >> port_;
        if (!psql("postgres", "CREATE DATABASE bh35q; CREATE ROLE quality LOGIN PASSWORD 'quality-pw'") ||
            run(CompanionPath("bh35q-cli") + " server init --server '" + admin() + "' >/dev/null") != 0 ||
            !psql("bh35q", std::string("GRANT bh35q") + ServerReaderRoleSuffix + " TO quality")) {
            why_ = "the history could not be made on the server";
            return;
        }
        std::fprintf(stderr, "  filling %d records from %d stations, chained...\n", Stations * RecordsPerStation,
                     Stations);
        if (!fill()) {
            why_ = "the server's history could not be filled";
            return;
        }
        const std::string certificate = folder_ + "/web.crt", key = folder_ + "/web.key";
        if (run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
                "subjectAltName=DNS:localhost -keyout " + key + " -out " + certificate + " 2>/dev/null") != 0) {
            why_ = "openssl made no certificate";
            return;
        }
        std::ofstream(folder_ + "/web.conf") << "database = host=localhost port=" << port_
                                             << " dbname=bh35q sslrootcert=" << folder_ << "/server/ca.crt\n"
                                             << "listen = 127.0.0.1:0\ncertificate = " << certificate
                                             << "\nkey = " << key << "\n";
        // Its log on our pipe: the first line names the port it serves on.
        web_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "exec '" + CompanionPath("bh35q-web") + "' --config '" + folder_ + "/web.conf' 2>&1"});
        // Qt may say something of its own first (XDG_RUNTIME_DIR not set, say).
        std::optional<std::string> line;
        for (int i = 0; i < 5 && (!line || line->find("serving https") == std::string::npos); ++i)
            line = web_->readLine(std::chrono::seconds(30));
        const std::size_t colon = line ? line->rfind(':') : std::string::npos;
        if (!line || line->find("serving https") == std::string::npos || colon == std::string::npos) {
            why_ = "bh35q-web did not start serving";
            return;
        }
        webPort_ = std::stoi(line->substr(colon + 1));
        why_.clear();
    }
    ~WebSite()
    {
        web_.reset();
        run(script() + " stop " + folder_ + "/server immediate >/dev/null 2>&1");
        std::filesystem::remove_all(folder_);
    }
    const std::string& why() const { return why_; }
    int webPort() const { return webPort_; }
    std::optional<double> peakKiB() const { return web_->statusKiB("VmHWM"); }

private:
    std::string admin() const
    {
        return "host=" + folder_ + "/server/run port=" + std::to_string(port_) + " user=admin dbname=bh35q passfile=" +
               adminPassFile();
    }
    bool psql(const std::string& db, const std::string& sql) const
    {
        const std::string file = folder_ + "/statement.sql";
        std::ofstream(file) << sql;
        return run("PGPASSFILE=" + adminPassFile() + " psql -q -v ON_ERROR_STOP=1 -h " + folder_ + "/server/run -p " +
                   std::to_string(port_) + " -U admin -d " + db + " -f " + file + " >/dev/null") == 0;
    }
    // The superuser's password, drawn by the script for this server.
    std::string adminPassFile() const { return folder_ + "/server/admin.pgpass"; }
    // The records, their writes and their chains, set by set as the owner with the guards off:
    // each station's chain built record by record with the hash the server computes itself.
    bool fill() const
    {
        return psql("bh35q", R"sql(
ALTER TABLE bh35q.records DISABLE TRIGGER USER;
ALTER TABLE bh35q.writes DISABLE TRIGGER USER;
INSERT INTO bh35q.stations (id, host, login)
SELECT ('00000000-0000-4000-8000-' || lpad(i::text, 12, '0'))::uuid, 'bench-' || i, 'bench'
FROM generate_series(1, )sql" + std::to_string(Stations) + R"sql() i;
INSERT INTO bh35q.records (station, local_id, started, ended, tool, command, version, operator, host, port,
                           firmware, channel2, temperature, tag, as_found, as_left, result, received)
SELECT s.id, g.i, to_char(t, 'YYYY-MM-DD"T"HH24:MI:SS".000Z"'), to_char(t, 'YYYY-MM-DD"T"HH24:MI:SS".900Z"'),
       'cli', 'apply pump.json', '1.0.0.0', 'technik', s.host, 'ttyUSB' || (g.i % 8), '1.101/120521', 'current', 25,
       'PS' || (g.i % 100), '{"AO_END":10000,"FILTER":"none"}', '{"AO_END":' || (g.i % 9000) || ',"FILTER":"polynomial"}',
       CASE WHEN g.i % 50 = 0 THEN 'failed' ELSE 'done' END, t + interval '5 seconds'
FROM generate_series(1, )sql" + std::to_string(RecordsPerStation) + R"sql() g(i)
CROSS JOIN (SELECT id, host, row_number() OVER (ORDER BY id) AS n FROM bh35q.stations) s
CROSS JOIN LATERAL (SELECT timestamptz '2026-01-01 00:00:00+00' + (g.i * 20 + s.n) * interval '3 seconds' AS t) x;
INSERT INTO bh35q.writes (station, local_id, seq, key, from_value, to_value, outcome, read_back)
SELECT station, local_id, 1, 'filter', 'none', 'polynomial', 'written', 'polynomial' FROM bh35q.records;
CREATE TEMPORARY TABLE chained AS
WITH RECURSIVE c AS (
    SELECT r.station, r.local_id, 1::bigint AS seq, NULL::text AS prev, bh35q.record_hash_at(r.station, r.local_id, 1, NULL) AS hash
    FROM bh35q.records r WHERE r.local_id = 1
    UNION ALL
    SELECT r.station, r.local_id, c.seq + 1, c.hash, bh35q.record_hash_at(r.station, r.local_id, c.seq + 1, c.hash)
    FROM c JOIN bh35q.records r ON r.station = c.station AND r.local_id = c.local_id + 1
)
SELECT * FROM c;
UPDATE bh35q.records r SET chain_seq = c.seq, chain_prev = c.prev, hash = c.hash
FROM chained c WHERE r.station = c.station AND r.local_id = c.local_id;
INSERT INTO bh35q.chain_heads (station, seq, hash, anchor)
SELECT DISTINCT ON (station) station, seq, hash, 1 FROM chained ORDER BY station, seq DESC
ON CONFLICT (station) DO UPDATE SET seq = EXCLUDED.seq, hash = EXCLUDED.hash, anchor = 1;
INSERT INTO bh35q.station_counts (station, records) SELECT station, count(*) FROM bh35q.records GROUP BY station
ON CONFLICT (station) DO UPDATE SET records = EXCLUDED.records;
ALTER TABLE bh35q.records ENABLE TRIGGER USER;
ALTER TABLE bh35q.writes ENABLE TRIGGER USER;
)sql") && run(CompanionPath("bh35q-cli") + " server init --server '" + admin() + "' >/dev/null") == 0 &&
               psql("bh35q", "VACUUM ANALYZE");
    }
    static std::string script() { return std::string(BH35Q_SOURCE_DIR) + "/scripts/pg-test-server.sh"; }
    static int run(const std::string& command) { return std::system(command.c_str()); }
    std::string folder_, why_ = "not made";
    int port_ = 0, webPort_ = 0;
    std::unique_ptr<ChildProcess> web_;
};

// A browser of sorts: one kept HTTPS connection, its cookies, signed in as the reader.
class Client {
public:
    explicit Client(int port) : tls_(ssl::context::tls_client), stream_(io_, tls_), port_(port)
    {
        tls_.set_verify_mode(ssl::verify_none);  // the bench's own certificate
    }
    // Signs in through the form; false when it did not.
    bool signIn()
    {
        const auto form = get("/signin");
        std::smatch m;
        if (!form || !std::regex_search(form->body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\"")))
            return false;
        const auto done = send(http::verb::post, "/signin", "csrf=" + m[1].str() + "&login=quality&password=quality-pw");
        return done && done->status == 303 && cookies_.find("bh35q_session=") != std::string::npos;
    }
    struct Answer {
        int status = 0;
        std::string body;
        double ms = 0;
    };
    std::optional<Answer> get(const std::string& target) { return send(http::verb::get, target, {}); }

private:
    std::optional<Answer> send(http::verb verb, const std::string& target, const std::string& form)
    {
        try {
            if (!connected_) {
                auto& tcpStream = beast::get_lowest_layer(stream_);
                tcpStream.expires_after(AnswerLimit);
                tcpStream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port_)));
                stream_.handshake(ssl::stream_base::client);
                connected_ = true;
            }
            http::request<http::string_body> request(verb, target, 11);
            request.set(http::field::host, "localhost");
            if (!cookies_.empty())
                request.set(http::field::cookie, cookies_);
            if (verb == http::verb::post) {
                request.set(http::field::content_type, "application/x-www-form-urlencoded");
                request.body() = form;
                request.prepare_payload();
            }
            const auto start = std::chrono::steady_clock::now();
            beast::get_lowest_layer(stream_).expires_after(AnswerLimit);
            http::write(stream_, request);
            http::response_parser<http::string_body> parser;
            parser.body_limit(64 << 20);
            http::read(stream_, buffer_, parser);
            Answer a;
            a.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const auto& response = parser.get();
            a.status = response.result_int();
            a.body = response.body();
            for (const auto& field : response)
                if (field.name() == http::field::set_cookie) {
                    const std::string value(field.value());
                    const std::string pair = value.substr(0, value.find(';'));
                    cookies_ += (cookies_.empty() ? "" : "; ") + pair;
                }
            if (!response.keep_alive())
                connected_ = false;
            return a;
        } catch (const std::exception&) {
            connected_ = false;
            return std::nullopt;
        }
    }

    net::io_context io_;
    ssl::context tls_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    int port_;
    bool connected_ = false;
    std::string cookies_;
};

std::string recordPath(std::mt19937& random)
{
    const int station = std::uniform_int_distribution<int>(1, Stations)(random);
    const int id = std::uniform_int_distribution<int>(1, RecordsPerStation)(random);
    char uuid[48];
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", station);
    return "/records/" + std::string(uuid) + "/" + std::to_string(id);
}

// One client's requests, in turn: the list, a filtered list, a record.
std::string mixed(int n, std::mt19937& random)
{
    switch (n % 3) {
    case 0: return "/records";
    case 1: return "/records?tag=PS" + std::to_string(std::uniform_int_distribution<int>(0, 99)(random));
    default: break;
    }
    return recordPath(random);
}

}  // namespace

std::vector<BenchRow> WebFigure()
{
    const std::string title = "11. bh35q-web";
    const WebSite site;
    if (!site.why().empty())
        return {FailedRow(title, site.why(), "-", "-")};
    Client client(site.webPort());
    if (!client.signIn())
        return {FailedRow(title, "the reader could not sign in", "-", "-")};
    const int runs = EnvInt("BENCH_WEB_RUNS", 31);
    std::mt19937 random(11);
    // The median of `runs` answers to the targets `next` gives, each one 200.
    const auto median = [&](const std::function<std::string()>& next) -> std::optional<double> {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const auto a = client.get(next());
            if (!a || a->status != 200)
                return std::nullopt;
            times.push_back(a->ms);
        }
        return Median(times);
    };
    std::vector<BenchRow> rows;
    const auto row = [&](const std::string& what, const std::function<std::string()>& next, double budget) {
        const std::string figure = "11. bh35q-web: " + what + ", HTTPS on 127.0.0.1, 1,000,000 records, median of " +
                                   std::to_string(runs);
        const std::string reference = Format("%.0f ms (budget)", budget);
        const std::optional<double> ms = median(next);
        if (!ms)
            return rows.push_back(FailedRow(figure, "an answer was not 200", reference, "<= 1"));
        std::fprintf(stderr, "  %s: %.1f ms\n", what.c_str(), *ms);
        rows.push_back({figure, Format("%.1f ms", *ms), reference, Format("%.3f", *ms / budget), "<= 1",
                        *ms <= budget ? "yes" : "no"});
    };
    row("the style sheet (information: no database)", [] { return std::string("/style.css"); }, 50);
    rows.back().target = rows.back().met = "-";
    row("the list's first page", [] { return std::string("/records"); }, 50);
    row("a list filtered by tag and result", [&] {
        return "/records?tag=PS" + std::to_string(std::uniform_int_distribution<int>(0, 99)(random)) + "&result=done";
    }, 80);
    row("a list filtered by a text", [&] {
        return "/records?text=ps" + std::to_string(std::uniform_int_distribution<int>(10, 99)(random));
    }, 80);
    row("a record's page", [&] { return recordPath(random); }, 30);
    row("a record's certificate (PDF)", [&] { return recordPath(random) + "/certificate.pdf"; }, 300);

    // 16 clients at once, each signed in on its own.
    const int seconds = EnvInt("BENCH_WEB_SECONDS", 20);
    std::vector<std::vector<double>> times(Clients);
    std::atomic<int> errors{0}, requests{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c)
        threads.emplace_back([&, c] {
            Client mine(site.webPort());
            if (!mine.signIn()) {
                ++errors;
                return;
            }
            std::mt19937 own(std::uint32_t(100 + c));
            for (int n = c; std::chrono::steady_clock::now() < end; ++n) {
                const auto a = mine.get(mixed(n, own));
                ++requests;
                if (!a || a->status != 200)
                    ++errors;
                else
                    times[std::size_t(c)].push_back(a->ms);
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<double> all;
    for (const auto& t : times)
        all.insert(all.end(), t.begin(), t.end());
    const double p95 = Percentile(all, 0.95);
    std::fprintf(stderr, "  %d clients for %d s: %d requests, %d errors, median %.1f ms, 95th percentile %.1f ms\n",
                 Clients, seconds, requests.load(), errors.load(), Median(all), p95);
    const std::string load = "11. bh35q-web: " + std::to_string(Clients) + " clients at once for " +
                             std::to_string(seconds) + " s (list, filtered list, record in turn), 95th percentile";
    rows.push_back({load, Format("%.1f ms", p95), "200 ms (budget)", Format("%.3f", p95 / 200), "<= 1",
                    p95 <= 200 && errors == 0 && !all.empty() ? "yes" : "no"});
    rows.push_back({"11. bh35q-web: the same, requests answered and errors", Format("%.0f answered", all.size()),
                    "0 errors", std::to_string(errors.load()) + " errors", "0 errors", errors == 0 ? "yes" : "no"});
    const std::optional<double> peak = site.peakKiB();
    const std::string memory = "11. bh35q-web: peak resident memory (VmHWM) after all of the above";
    if (!peak)
        rows.push_back(FailedRow(memory, "no /proc status", "64 MiB (budget)", "<= 1"));
    else
        rows.push_back({memory, Format("%.1f MiB", *peak / 1024), "64 MiB (budget)",
                        Format("%.3f", *peak / 1024 / 64), "<= 1", *peak / 1024 <= 64 ? "yes" : "no"});
    return rows;
}
