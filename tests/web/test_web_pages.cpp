// The web view's pages against a real history server: signing in with the server's own
// logins, the forms' tokens, the limit on failures, the headers of every response, the list
// a page at a time by key with its filters and counts, a record, a tag, the export, signing
// out, a session's expiry and a lost connection, both languages, and bad requests.
#include "web_fixture.h"

#include "core/files/csv_table.h"
#include "core/history/history_csv.h"
#include "core/web/web_pages.h"

#include <algorithm>
#include <set>

namespace {

using Writes = std::vector<std::pair<const char*, std::int32_t>>;  // key, value written

// A record of a visit in `store` (begun at `started`, or now when empty): the factory state
// found, each write confirmed, the files applied, closed with `result` (left open for Open).
std::int64_t Record(HistoryStore& store, const std::string& started, const HistoryContext& context,
                    const Writes& writes, HistoryResult result = HistoryResult::Done,
                    const std::vector<HistoryFile>& files = {})
{
    std::int64_t id = 0;
    EXPECT_FALSE(store.begin(context, FactoryState(), id, started));
    TDeviceConfig left;
    for (const auto& [key, value] : writes) {
        const TParam* p = ParamForKey(key);
        HistoryWrite w;
        w.param = p;
        w.from = left.*p->field;
        w.to = value;
        w.readBack = value;
        EXPECT_FALSE(store.append(id, w));
        left.*p->field = value;
    }
    for (const HistoryFile& f : files) {
        EXPECT_FALSE(store.addFile(id, f));
    }
    if (result != HistoryResult::Open) {
        EXPECT_FALSE(store.close(id, AllSettings(left), result, result == HistoryResult::Done ? "" : "a fault"));
    }
    return id;
}

HistoryContext Context(const std::string& host, const std::string& tag, const std::string& port = "ttyUSB0")
{
    HistoryContext c = SomeContext(port, tag);
    c.host = host;
    return c;
}

// The records' links on a list page, in order.
std::vector<std::string> RecordLinks(const std::string& page)
{
    std::vector<std::string> links;
    const std::regex link("<tr><td><a href=\"(/records/[0-9a-f-]{36}/[0-9]+)\">");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
        links.push_back((*it)[1].str());
    return links;
}

std::string NextLink(const std::string& page)
{
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("<a rel=\"next\" href=\"([^\"]+)\">")))
        return "";
    std::string href = m[1].str();
    for (std::size_t at; (at = href.find("&amp;")) != std::string::npos;)
        href.replace(at, 5, "&");
    return href;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WebPages : public WebSite {};

TEST_F(WebPages, SignInKeepsTheReadersOwnConnectionWithCookiesThatStayOnThisSite)
{
    TestBrowser b(*app);
    WebResponse r = b.get("/records/aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa/7");
    EXPECT_EQ(r.status, 303);
    EXPECT_TRUE(r.header("Location").starts_with("/signin?next=%2Frecords%2Faaaaaaaa-")) << r.header("Location");

    const WebResponse form = b.get("/signin");
    EXPECT_EQ(form.status, 200);
    const std::string formCookie = form.header("Set-Cookie");
    EXPECT_TRUE(formCookie.starts_with("bh35q_form=")) << formCookie;
    for (const char* flag : {"; Path=/", "; Secure", "; HttpOnly", "; SameSite=Strict"})
        EXPECT_TRUE(Contains(formCookie, flag)) << flag;

    r = b.post("/signin", {{"csrf", TestBrowser::csrf(form)}, {"login", reader}, {"password", ReaderPassword},
                           {"next", "/records?tag=x"}});
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(r.header("Location"), "/records?tag=x");
    std::string session;
    for (const auto& [name, value] : r.headers)
        if (name == "Set-Cookie" && value.starts_with("bh35q_session="))
            session = value;
    EXPECT_TRUE(std::regex_match(session, std::regex("bh35q_session=[0-9a-f]{64}; Path=/; Secure; HttpOnly; SameSite=Strict")))
        << session;
    // The reader reads as themselves: the server sees their login, read-only, from bh35q-web.
    EXPECT_EQ(server()->value(db, "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + reader +
                                      "' AND application_name = 'bh35q-web'"),
              "1");
    r = b.get("/records");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Contains(r.body, reader));
    // Signed in, the sign-in page goes on to the list; the form's cookie is gone.
    EXPECT_EQ(b.get("/signin").status, 303);
    EXPECT_FALSE(b.cookies.count("bh35q_form"));
}

TEST_F(WebPages, AWrongPasswordIsRefusedAndFailuresAreLimited)
{
    TestBrowser b(*app, "192.0.2.20");
    for (int i = 0; i < SignInFailuresAllowed; ++i) {
        const WebResponse r = b.signIn(reader, "wrong");
        EXPECT_EQ(r.status, 401);
        EXPECT_TRUE(Contains(r.body, "The user name or password is wrong."));
        EXPECT_FALSE(Contains(r.body, "wrong\"")) << "the password is never shown again";
    }
    // The sixth within the minute: refused before the server is asked, even with the password.
    WebResponse r = b.signIn(reader, ReaderPassword);
    EXPECT_EQ(r.status, 429);
    EXPECT_TRUE(Contains(r.body, "Too many failed attempts"));
    // From another address, the login is spent too; another login from there is not.
    TestBrowser other(*app, "192.0.2.21");
    EXPECT_EQ(other.signIn(reader, ReaderPassword).status, 429);
    EXPECT_EQ(other.signIn(bench, "wrong").status, 401);
    // A minute later the reader is let in.
    b.now += SignInWindow;
    EXPECT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    // A login with no right to read the history: signed in by the server, refused here.
    TestBrowser station(*app, "192.0.2.22");
    r = station.signIn(bench, "pw-" + bench);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_TRUE(Contains(r.body, "may not read the history"));
    // No password at all is never tried (libpq would look for one elsewhere).
    EXPECT_EQ(TestBrowser(*app, "192.0.2.23").signIn(reader, "").status, 401);
}

TEST_F(WebPages, FormsThatChangeStateNeedTheirToken)
{
    TestBrowser b(*app);
    b.get("/signin");
    // Sign-in without the form's token, or with another's.
    EXPECT_EQ(b.post("/signin", {{"login", reader}, {"password", ReaderPassword}}).status, 403);
    EXPECT_EQ(b.post("/signin", {{"csrf", std::string(64, 'a')}, {"login", reader}, {"password", ReaderPassword}}).status,
              403);
    TestBrowser noCookie(*app);
    const std::string token = TestBrowser::csrf(noCookie.get("/signin"));
    noCookie.cookies.clear();
    EXPECT_EQ(noCookie.post("/signin", {{"csrf", token}, {"login", reader}, {"password", ReaderPassword}}).status, 403);

    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const std::string sessionToken = TestBrowser::csrf(b.get("/records"));
    ASSERT_FALSE(sessionToken.empty());
    // Sign-out and the language without the session's token: nothing changes.
    EXPECT_EQ(b.post("/signout", {{"csrf", std::string(64, '0')}}).status, 403);
    EXPECT_EQ(b.post("/language", {{"csrf", std::string(64, '0')}, {"lang", "cs"}}).status, 403);
    EXPECT_FALSE(b.cookies.count("bh35q_lang"));
    EXPECT_EQ(b.get("/records").status, 200);
    // A form sent as anything but a form is not read.
    EXPECT_EQ(b.send("POST", "/signout", "csrf=" + sessionToken, "text/plain").status, 400);
    EXPECT_EQ(b.get("/records").status, 200);
}

TEST_F(WebPages, EveryResponseCarriesTheSecurityHeaders)
{
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const struct {
        const char* method;
        const char* target;
        int status;
    } requests[] = {
        {"GET", "/signin", 303},   {"GET", "/records", 200},        {"GET", "/style.css", 200},
        {"GET", "/nothing", 404},  {"GET", "/records?tag=%zz", 400}, {"PUT", "/records", 405},
        {"POST", "/records", 405}, {"GET", "/", 303},               {"HEAD", "/records", 200},
    };
    for (const auto& q : requests) {
        const WebResponse r = b.send(q.method, q.target, "");
        EXPECT_EQ(r.status, q.status) << q.method << " " << q.target;
        EXPECT_EQ(r.header("Content-Security-Policy"), "default-src 'none'; style-src 'self'; img-src 'self'; "
                                                       "form-action 'self'; frame-ancestors 'none'")
            << q.target;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << q.target;
        EXPECT_EQ(r.header("Referrer-Policy"), "same-origin") << q.target;
        EXPECT_EQ(r.header("Strict-Transport-Security"), "max-age=31536000") << q.target;
        const std::string cache = r.header("Cache-Control");
        EXPECT_EQ(cache, std::string(q.target) == "/style.css" ? "max-age=3600" : "no-store") << q.target;
    }
    // Served as plain HTTP (behind a proxy), no HSTS: that is the proxy's to send.
    WebApp plain(*source, certificates, WebAppOptions{false, "1.0.0.0", nullptr});
    EXPECT_EQ(TestBrowser(plain).get("/signin").header("Strict-Transport-Security"), "");
}

TEST_F(WebPages, TheListGoesNewestReceivedFirstAPageAtATimeByKey)
{
    // Two benches: bench-A's 70 records pushed first, then bench-B's 50.
    auto a = benchFile("a"), b2 = benchFile("b");
    for (int i = 0; i < 70; ++i)
        Record(*a, "", Context("bench-A", "A-" + std::to_string(i % 7)), {{"ao.end", 5000 + i}});
    for (int i = 0; i < 50; ++i)
        Record(*b2, "", Context("bench-B", "B-" + std::to_string(i % 5), "ttyUSB1"), {{"filter", ftPolynomial}});
    push(*a);
    push(*b2);

    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    std::vector<std::string> seen;
    std::string target = "/records";
    std::vector<std::string> counts;
    for (int page = 0; !target.empty() && page < 5; ++page) {
        const WebResponse r = b.get(target);
        ASSERT_EQ(r.status, 200) << target;
        const std::vector<std::string> links = RecordLinks(r.body);
        seen.insert(seen.end(), links.begin(), links.end());
        std::smatch m;
        if (std::regex_search(r.body, m, std::regex("<p class=\"count\">([^<]+)</p>")))
            counts.push_back(m[1].str());
        target = NextLink(r.body);
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"1–50 of 120", "51–100 of 120", "101–120 of 120"}));
    ASSERT_EQ(seen.size(), 120u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 120u);  // each once
    // bench-B's were received last: they come first, its newest first.
    const std::string stationB = station(*b2), stationA = station(*a);
    EXPECT_EQ(seen.front(), "/records/" + stationB + "/50");
    EXPECT_EQ(seen[49], "/records/" + stationB + "/1");
    EXPECT_EQ(seen[50], "/records/" + stationA + "/70");
    EXPECT_EQ(seen.back(), "/records/" + stationA + "/1");

    // Records received while paging do not shift the pages after the key.
    const std::string second = NextLink(b.get("/records").body);
    for (int i = 0; i < 3; ++i)
        Record(*a, "", Context("bench-A", "A-new"), {{"ao.end", 1}});
    push(*a);
    const std::vector<std::string> later = RecordLinks(b.get(second).body);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), seen[50]);
}

TEST_F(WebPages, FiltersNarrowTheListAndTheCountsSaySo)
{
    auto a = benchFile("a"), b2 = benchFile("b");
    Record(*a, "2026-03-01T08:00:00.000Z", Context("bench-A", "Čerpadlo ŽĎÁR 3"), {{"ao.end", 8000}});
    Record(*a, "2026-03-02T08:00:00.000Z", Context("bench-A", "PS4-FT101", "ttyUSB3"), {{"filter", ftPolynomial}},
                HistoryResult::Failed);
    Record(*a, "2026-03-03T08:00:00.000Z", Context("bench-A", "PS4-FT101"), {{"ai1.range", sr0_20mA}},
                HistoryResult::Open);
    Record(*b2, "2026-03-03T09:00:00.000Z", Context("bench-B", "PS4-FT101"), {{"operation", opSub}});
    Record(*b2, "2026-03-05T09:00:00.000Z", Context("bench-B", "other"), {{"operation", opSub}},
                HistoryResult::ReadBackDiffers);
    push(*a);
    push(*b2);
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const struct {
        std::string query;
        const char* count;
    } cases[] = {
        {"", "1–5 of 5"},
        {"text=%C5%BE%C4%8F%C3%A1r", "1–1 of 1"},  // "žďár" finds "ŽĎÁR", as the History dialog's filter
        {"tag=PS4-FT101", "1–3 of 3"},
        {"tag=PS4", "No records."},  // a tag is exact
        {"port=ttyUSB3", "1–1 of 1"},
        {"station=BENCH-b", "1–2 of 2"},  // a host in any case
        {"station=" + station(*b2), "1–2 of 2"},
        {"result=failed", "1–1 of 1"},
        {"result=open", "1–1 of 1"},
        {"result=read-back-differs", "1–1 of 1"},
        {"result=not-done", "1–3 of 3"},
        {"result=done", "1–2 of 2"},
        {"from=2026-03-02&to=2026-03-03", "1–3 of 3"},
        {"from=2026-03-04", "1–1 of 1"},
        {"to=2026-03-01", "1–1 of 1"},
        {"tag=PS4-FT101&station=bench-a&result=not-done", "1–2 of 2"},
    };
    for (const auto& c : cases) {
        const WebResponse r = b.get("/records?" + c.query);
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_TRUE(Contains(r.body, std::string("<p class=\"count\">") + c.count + "</p>")) << c.query << "\n"
                                                                                           << r.body;
    }
    // The filter stays in the form, the export's link and the page's own links.
    const WebResponse r = b.get("/records?tag=PS4-FT101&result=not-done");
    EXPECT_TRUE(Contains(r.body, "name=\"tag\" value=\"PS4-FT101\""));
    EXPECT_TRUE(Contains(r.body, "<option value=\"not-done\" selected>"));
    EXPECT_TRUE(Contains(r.body, "href=\"/records.csv?tag=PS4-FT101&amp;result=not-done\""));
}

// One filter for both readers of the server: a text finds the same records in the web view's
// list as in bh35q-cli's listing, by a record's own texts, a file applied after its first, a
// setting's key written, in any case; LIKE's own characters are themselves.
TEST_F(WebPages, ATextFindsTheSameRecordsAsTheCommandLinesListing)
{
    auto a = benchFile("a"), b2 = benchFile("b");
    const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Record(*a, "", Context("bench-A", "Čerpadlo ŽĎÁR 3"), {{"ao.end", 8000}});
    Record(*a, "", Context("bench-A", "PS4-FT101", "ttyUSB3"), {{"filter", ftPolynomial}}, HistoryResult::Failed,
           {{"Ventil-7.json", sha}});
    Record(*b2, "", Context("bench-B", "PS4-FT101"), {{"operation", opSub}}, HistoryResult::Open,
           {{"VENTIL-8.json", sha}});
    Record(*b2, "", Context("bench-B", "other"), {{"ai1.end", 9000}});
    push(*a);
    push(*b2);
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    auto cli = HistoryServer::connect(server()->bench(bench, db, "localhost", tls));
    ASSERT_FALSE(cli.error) << ServerMessage(cli.error, "");
    const struct {
        const char* text;
        std::int64_t found;
    } cases[] = {{"žďár", 1}, {"ft101", 2}, {"ventil", 2}, {"ventil-8", 1}, {"AI1.END", 1}, {".end", 2},
                 {"BENCH-b", 2}, {"4_ft", 0}, {"4%f", 0}};
    for (const auto& c : cases) {
        std::vector<HistoryRecord> records;
        std::int64_t matching = -1;
        ASSERT_FALSE(cli.server->list(Filter([&](HistoryFilter& f) { f.text = c.text; }), {}, records, &matching));
        EXPECT_EQ(matching, c.found) << c.text;
        // The listing's records by the server's own ids, the web view's by their ids in their files.
        std::vector<std::string> listed;
        for (const HistoryRecord& r : records)
            listed.push_back("/records/" + r.station + "/" +
                             server()->value(db, "SELECT local_id FROM bh35q.records WHERE id = " + std::to_string(r.id)));
        const WebResponse r = b.get("/records?" + UrlQuery({{"text", c.text}}));
        ASSERT_EQ(r.status, 200) << c.text;
        EXPECT_EQ(RecordLinks(r.body), listed) << c.text;
    }
}

TEST_F(WebPages, ARecordShowsBothStatesItsWritesFilesAndTimes)
{
    auto a = benchFile("a");
    HistoryContext c = Context("bench-A", "<script>alert(1)</script>");
    c.operatorName = "Jana Nováková";
    const std::int64_t id = Record(*a, "2026-03-01T08:00:00.000Z", c,
                                        {{"ai1.range", sr4_20mA}, {"operation", opSub}, {"ao.end", -1234}},
                                        HistoryResult::Done,
                                        {{"pump\"4\".json", "6f1c2a9e0d3b4c8e9a571b2c3d4e5f606f1c2a9e0d3b4c8e9a571b2c3d4e5f60"}});
    push(*a);
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const std::string path = "/records/" + station(*a) + "/" + std::to_string(id);
    const WebResponse r = b.get(path);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string& page = r.body;
    // The tag as text: never markup.
    EXPECT_FALSE(Contains(page, "<script>"));
    EXPECT_TRUE(Contains(page, "&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_TRUE(Contains(page, "href=\"/tags/%3Cscript%3Ealert%281%29%3C%2Fscript%3E\""));
    for (const char* part : {"Record no. 1 – bench-A", "Jana Nováková", "cli apply", "2026-03-01 08:00:00 UTC",
                             "Received by the server", "<td>pump&quot;4&quot;.json</td>",
                             "6f1c2a9e0d3b4c8e9a571b2c3d4e5f606f1c2a9e0d3b4c8e9a571b2c3d4e5f60",
                             "/certificate.pdf"})
        EXPECT_TRUE(Contains(page, part)) << part;
    // Side by side, the three changed settings marked.
    EXPECT_TRUE(Contains(page, "<tr class=\"changed\"><th scope=\"row\">Channel 1</th><td>0 - 20 mA DC</td>"
                               "<td>4 - 20 mA DC</td><td><span class=\"mark\">changed</span></td></tr>"))
        << page;
    EXPECT_TRUE(Contains(page, "<tr><th scope=\"row\">Channel 2</th><td>0 - 20 mA DC</td><td>0 - 20 mA DC</td><td></td></tr>"));
    std::size_t marks = 0;
    for (std::size_t at = 0; (at = page.find("class=\"changed\"", at)) != std::string::npos; ++at)
        ++marks;
    EXPECT_EQ(marks, 3u);
    // Each write with its outcome and what was read back.
    EXPECT_TRUE(Contains(page, "<tr><td>3</td><th scope=\"row\">Output – End</th><td>0</td><td>-1234</td>"
                               "<td>written</td><td>-1234</td></tr>"))
        << page;

    // Its certificate, in the language asked for.
    const WebResponse pdf = b.get(path + "/certificate.pdf");
    EXPECT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf.body, "%PDF certificate of " + station(*a) + "/1 in 1");
    // Another station's number, or a number not there.
    EXPECT_EQ(b.get("/records/" + station(*a) + "/99").status, 404);
    EXPECT_EQ(b.get("/records/00000000-0000-4000-8000-000000000000/1").status, 404);
}

TEST_F(WebPages, TheChainStateIsTheServersOwnFinding)
{
    auto a = benchFile("a");
    for (int i = 0; i < 3; ++i)
        Record(*a, "", Context("bench-A", "PS4"), {{"ao.end", 100 + i}});
    Record(*a, "", Context("bench-A", "PS4"), {{"ao.end", 1}}, HistoryResult::Open);
    push(*a);
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const std::string path = "/records/" + station(*a) + "/";
    const auto chainOf = [&](int id) {
        const std::string page = b.get(path + std::to_string(id)).body;
        std::smatch m;
        return std::regex_search(page, m, std::regex("<span class=\"chain [a-z]+\">([^<]*)</span>")) ? m[1].str() : page;
    };
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(chainOf(id), "verified") << id;
    EXPECT_EQ(chainOf(4), "the record is not chained");  // open: no place in the chain yet
    const std::string hash2 = server()->value(db, "SELECT hash FROM bh35q.records WHERE local_id = 2");
    EXPECT_TRUE(Contains(b.get(path + "2").body, "<code>" + hash2 + "</code>"));

    // The owner alters a record behind the guards' back: its content no longer gives its hash.
    const auto altered = [&](const std::string& change) {
        std::string off, on;
        for (const char* table : {"records", "writes", "files"}) {
            off += std::string("ALTER TABLE bh35q.") + table + " DISABLE TRIGGER USER; ";
            on += std::string("; ALTER TABLE bh35q.") + table + " ENABLE TRIGGER USER";
        }
        return TestPgServer::sql(server()->admin(db), off + change + on);
    };
    ASSERT_EQ(altered("UPDATE bh35q.records SET tag = 'PS5' WHERE local_id = 2"), "");
    EXPECT_EQ(chainOf(2), "broken: its content on the server does not give its hash");
    EXPECT_EQ(chainOf(1), "verified");
    EXPECT_EQ(chainOf(3), "verified");  // it links to the hash record 2 was closed with
    // Its hash made to fit: the record after it no longer follows it.
    ASSERT_EQ(altered("UPDATE bh35q.records SET hash = repeat('0', 64) WHERE local_id = 2"), "");
    EXPECT_EQ(chainOf(3), "broken: it does not follow record 2 of the chain, before it");
    EXPECT_TRUE(Contains(chainOf(2), "record 3 of the chain, after it, does not follow it"));
    // Gone: the records beside it say so.
    ASSERT_EQ(altered("DELETE FROM bh35q.writes WHERE local_id = 2; DELETE FROM bh35q.records WHERE local_id = 2"), "");
    EXPECT_EQ(chainOf(1), "broken: record 2 of the chain, after it, is missing on the server");
    EXPECT_EQ(chainOf(3), "broken: record 2 of the chain, before it, is missing on the server");
    b.extraHeaders = {{"Accept-Language", "cs"}};
    b.cookies.erase("bh35q_lang");
    EXPECT_EQ(chainOf(3), "porušen: záznam 2 řetězce před ním na serveru chybí");
}

TEST_F(WebPages, ATagsPageShowsEveryVisitOldestFirstWithWhatChanged)
{
    auto a = benchFile("a"), b2 = benchFile("b");
    Record(*a, "2026-01-10T08:00:00.000Z", Context("bench-A", "PS4 FT/101"), {{"ao.end", 8000}});
    Record(*b2, "2026-02-10T08:00:00.000Z", Context("bench-B", "PS4 FT/101"), {{"filter", ftPolynomial}});
    Record(*a, "2026-03-10T08:00:00.000Z", Context("bench-A", "PS4 FT/101"), {});
    Record(*a, "2026-03-11T08:00:00.000Z", Context("bench-A", "other"), {{"ao.end", 1}});
    push(*a);
    push(*b2);
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const WebResponse r = b.get("/tags/PS4%20FT%2F101");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string& page = r.body;
    EXPECT_TRUE(Contains(page, "<h1>Tag PS4 FT/101</h1>"));
    const std::size_t first = page.find("2026-01-10"), second = page.find("2026-02-10"), third = page.find("2026-03-10");
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_FALSE(Contains(page, "2026-03-11"));
    EXPECT_TRUE(Contains(page, "<li>Output – End: 0 → 8000</li>"));
    EXPECT_TRUE(Contains(page, "<li>Filter type: Without filter ( Output response cca. 180ms ) → Polynomial filter "
                               "( Output response cca. 400ms )</li>"));
    EXPECT_TRUE(Contains(page, "no changes"));
    EXPECT_TRUE(Contains(b.get("/tags/nothing").body, "No records."));
}

TEST_F(WebPages, TheExportIsTheFilteredListAsTheToolsCsv)
{
    auto a = benchFile("a"), b2 = benchFile("b");
    for (int i = 0; i < 1200; ++i)
        Record(*a, "", Context("bench-A", i % 2 ? "=HYPERLINK(\"x\")" : "PS4"), {{"ao.end", i}});
    Record(*b2, "", Context("bench-B", "PS4"), {{"ao.end", 1}});
    push(*a);
    push(*b2);
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const WebResponse r = b.get("/records.csv?station=bench-a");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_TRUE(Contains(r.header("Content-Disposition"), "attachment"));
    ASSERT_TRUE(r.stream);  // more than a batch: sent as it is read
    bool whole = false;
    const std::string csv = TestBrowser::body(r, &whole);
    EXPECT_TRUE(whole);
    ASSERT_TRUE(csv.starts_with(std::string(CsvByteOrderMark) + "id,started,ended"));
    std::vector<std::string> lines;
    for (std::size_t at = 3, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(csv.substr(at, end - at));
    EXPECT_EQ(lines.front(), std::string(HistoryCsvHeader).substr(0, std::string(HistoryCsvHeader).size() - 2) + ",station");
    EXPECT_EQ(lines.size(), 1201u);
    // Newest received first; a field a spreadsheet would run is written as text.
    EXPECT_TRUE(lines[1].starts_with("1200,")) << lines[1];
    EXPECT_TRUE(Contains(lines[1], ",\"'=HYPERLINK(\"\"x\"\")\",")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("," + station(*a))) << lines[1];
    // While the export is sent, the session's connection is its own: the export ends first.
    EXPECT_EQ(b.get("/records").status, 200);
}

TEST_F(WebPages, SigningOutEndsTheSessionAndClosesItsConnection)
{
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const WebResponse list = b.get("/records");
    const std::string cookie = b.cookies["bh35q_session"];
    const WebResponse out = b.post("/signout", {{"csrf", TestBrowser::csrf(list)}});
    EXPECT_EQ(out.status, 303);
    EXPECT_EQ(out.header("Location"), "/signin?out=1");
    EXPECT_TRUE(Contains(out.header("Set-Cookie"), "bh35q_session=; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=0"));
    EXPECT_EQ(server()->value(db, "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + reader + "'"), "0");
    EXPECT_TRUE(Contains(b.get("/signin?out=1").body, "You have signed out."));
    // The old cookie again ("back" in the browser): no data, only the way to sign in.
    b.cookies["bh35q_session"] = cookie;
    const WebResponse again = b.get("/records");
    EXPECT_EQ(again.status, 303);
    EXPECT_TRUE(again.header("Location").starts_with("/signin"));
}

TEST_F(WebPages, ASessionEndsAfterItsIdleAndLifeLimits)
{
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    b.now += SessionIdleLimit - std::chrono::seconds(1);
    EXPECT_EQ(b.get("/records").status, 200);
    b.now += SessionIdleLimit;
    const WebResponse r = b.get("/records");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/signin?next=%2Frecords&expired=1");
    EXPECT_TRUE(Contains(b.get(r.header("Location")).body, "The session has expired."));
    EXPECT_EQ(server()->value(db, "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + reader + "'"), "0");
}

TEST_F(WebPages, AConnectionLostOnTheServerEndsTheSession)
{
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    ASSERT_EQ(server()->value(db, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '" +
                                      reader + "'"),
              "1");
    WebResponse r = b.get("/records");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/signin?lost=1");
    EXPECT_TRUE(Contains(b.get("/signin?lost=1").body, "The connection to the database was lost."));
    EXPECT_EQ(b.get("/records").status, 303);
}

TEST_F(WebPages, PagesAreInCzechOrEnglishAsAskedAndAsChosen)
{
    auto a = benchFile("a");
    Record(*a, "", Context("bench-A", "PS4"), {{"operation", opSub}});
    push(*a);
    TestBrowser b(*app);
    b.extraHeaders = {{"Accept-Language", "cs-CZ,cs;q=0.9,en;q=0.5"}};
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    WebResponse r = b.get("/records");
    EXPECT_TRUE(Contains(r.body, "<html lang=\"cs\">"));
    EXPECT_TRUE(Contains(r.body, "1–1 z 1"));
    EXPECT_TRUE(Contains(r.body, "Operace: Součet → Rozdíl"));
    r = b.post("/language", {{"csrf", TestBrowser::csrf(r)}, {"lang", "en"}, {"back", "/records?tag=PS4"}});
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/records?tag=PS4");
    EXPECT_TRUE(Contains(r.header("Set-Cookie"), "bh35q_lang=en; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age="));
    r = b.get("/records");
    EXPECT_TRUE(Contains(r.body, "<html lang=\"en\">"));
    EXPECT_TRUE(Contains(r.body, "Operation: Add → Subtract"));
    // The way back is this site's only.
    for (const char* away : {"https://elsewhere.example/", "//elsewhere.example/", "/\\elsewhere", "records"}) {
        r = b.post("/language", {{"csrf", TestBrowser::csrf(b.get("/records"))}, {"lang", "cs"}, {"back", away}});
        EXPECT_EQ(r.header("Location"), "/records") << away;
    }
    // Before signing in, the form's own token works the switch.
    TestBrowser anonymous(*app);
    const WebResponse form = anonymous.get("/signin");
    r = anonymous.post("/language", {{"csrf", TestBrowser::csrf(form)}, {"lang", "cs"}, {"back", "/signin"}});
    EXPECT_EQ(r.status, 303);
    EXPECT_TRUE(Contains(anonymous.get("/signin").body, "Přihlášení"));
}

TEST_F(WebPages, BadRequestsAreAnsweredAndNothingElseHappens)
{
    TestBrowser b(*app);
    ASSERT_EQ(b.signIn(reader, ReaderPassword).status, 303);
    const std::string uuid = "00000000-0000-4000-8000-000000000001";
    const struct {
        std::string method, target;
        int status;
    } cases[] = {
        {"GET", "/records?from=2026-13-01", 400},
        {"GET", "/records?from=2026-02-30", 400},
        {"GET", "/records?to=yesterday", 400},
        {"GET", "/records?result=everything", 400},
        {"GET", "/records?after=nonsense&n=51", 400},
        {"GET", "/records?after=2026-03-01T08:00:00.000000Z~12", 400},  // without its number
        {"GET", "/records?after=2026-03-01T08:00:00.000000Z~12&n=0", 400},
        {"GET", "/records?after=2026-03-01T08:00:00.000000Z~x&n=51", 400},
        {"GET", "/records?tag=" + std::string(FilterFieldLimit + 1, 'x'), 400},
        {"GET", "/records?text=%ff", 400},
        {"GET", "/records/" + uuid + "/abc", 404},
        {"GET", "/records/" + uuid + "/-1", 404},
        {"GET", "/records/" + uuid + "/1/other", 404},
        {"GET", "/records/NOT-A-UUID/1", 404},
        {"GET", "/records/" + uuid + "/99999999999999999999", 404},
        {"GET", "/%zz", 400},
        {"GET", "relative", 400},
        {"GET", "/tags/", 404},
        {"DELETE", "/records", 405},
        {"POST", "/signin", 400},  // not a form
        {"GET", "/signout", 405},
    };
    for (const auto& c : cases) {
        const WebResponse r = b.send(c.method, c.target, "");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << c.target;
    }
    EXPECT_EQ(b.get("/records").status, 200);  // still signed in
}

}  // namespace
