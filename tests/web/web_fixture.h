#pragma once
// A history server of the test's own (PostgreSQL with TLS, tests/support/pg_server.h) with
// the history made by `server init`, benches' records pushed from their own history files,
// a reader's login, and a browser of sorts that sends requests straight to the web view's
// handler, keeping its cookies as a browser does.
#include "core/history/history_push.h"
#include "core/web/server_reader.h"
#include "core/web/url.h"
#include "core/web/web_app.h"
#include "history/server_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

// The reader's login and password the tests sign in with.
inline const std::string ReaderLogin = "quality";
inline const std::string ReaderPassword = "reader pw ř";

// Stands in for the certificate's drawing (tests/web/test_certificate.cpp draws real ones).
class MarkedCertificates : public CertificateMaker {
public:
    std::optional<std::string> pdf(const HistoryRecord& record, int language) override
    {
        return "%PDF certificate of " + record.station + "/" + std::to_string(record.id) + " in " + std::to_string(language);
    }
};

// Requests as a browser sends them, with its cookies.
class TestBrowser {
public:
    TestBrowser(WebApp& app, std::string client = "192.0.2.10") : app_(app), client_(std::move(client)) {}

    WebClock::time_point now = WebClock::now();
    std::map<std::string, std::string> cookies;
    std::vector<std::pair<std::string, std::string>> extraHeaders;

    WebResponse get(const std::string& target) { return send("GET", target, ""); }
    WebResponse post(const std::string& target, const UrlFields& fields)
    {
        return send("POST", target, UrlQuery(fields), "application/x-www-form-urlencoded");
    }
    WebResponse send(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& type = "")
    {
        WebRequest r;
        r.method = method;
        r.target = target;
        r.body = body;
        r.client = client_;
        std::string cookie;
        for (const auto& [name, value] : cookies)
            cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
        if (!cookie.empty())
            r.headers.emplace_back("Cookie", cookie);
        if (!type.empty())
            r.headers.emplace_back("Content-Type", type);
        for (const auto& h : extraHeaders)
            r.headers.push_back(h);
        WebResponse response = app_.handle(r, now);
        for (const auto& [name, value] : response.headers) {
            if (name != "Set-Cookie")
                continue;
            const std::size_t eq = value.find('='), semicolon = value.find(';');
            const std::string cookieName = value.substr(0, eq), cookieValue = value.substr(eq + 1, semicolon - eq - 1);
            if (value.find("Max-Age=0") != std::string::npos)
                cookies.erase(cookieName);
            else
                cookies[cookieName] = cookieValue;
        }
        return response;
    }
    // The form's token on a page.
    static std::string csrf(const WebResponse& page)
    {
        std::smatch m;
        return std::regex_search(page.body, m, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\"")) ? m[1].str() : "";
    }
    // Signs in through the form; the response to the form's post.
    WebResponse signIn(const std::string& login = ReaderLogin, const std::string& password = ReaderPassword)
    {
        const WebResponse form = get("/signin");
        return post("/signin", {{"csrf", csrf(form)}, {"login", login}, {"password", password}});
    }
    // The whole body of a response, its stream read to the end.
    static std::string body(const WebResponse& r, bool* whole = nullptr)
    {
        std::string text = r.body, part;
        if (whole)
            *whole = true;
        if (r.stream)
            for (;;) {
                const WebResponse::Step step = r.stream(part);
                if (step == WebResponse::Step::Failed && whole)
                    *whole = false;
                if (step != WebResponse::Step::More)
                    break;
                text += part;
            }
        return text;
    }

private:
    WebApp& app_;
    std::string client_;
};

// The site: a database with the history, a bench's login for pushing, the reader's login.
class WebSite : public PgServerSuite<HistoryFolder> {
protected:
    static void SetUpTestSuite() { server() = new TestPgServer(true); }

    void SetUp() override
    {
        HistoryFolder::SetUp();
        BH35_NEED_PG_SERVER();
        ASSERT_TRUE(server()->started()) << "the test's PostgreSQL did not start";
        static int n = 0;
        ++n;
        db = TestPgServer::name("web" + std::to_string(n));
        bench = TestPgServer::name("webbench" + std::to_string(n));
        reader = TestPgServer::name(ReaderLogin + std::to_string(n));
        ASSERT_EQ(MakeHistorySite(*server(), db, bench), "");
        ASSERT_EQ(server()->login(reader, "x"), "");
        ASSERT_EQ(TestPgServer::sql(server()->admin("postgres"),
                                    "ALTER ROLE " + reader + " PASSWORD '" + ReaderPassword + "'"), "");
        ASSERT_EQ(grantReader(reader), "");
        // TLS checked against the test's own authority, for `localhost`.
        tls = "sslmode=verify-full&sslrootcert=" + server()->caFile().string();
        webAddress = "host=localhost port=" + std::to_string(server()->port()) + " dbname=" + db +
                     " sslrootcert=" + server()->caFile().string();
        source = std::make_unique<ServerReaderSource>(webAddress);
        app = std::make_unique<WebApp>(*source, certificates, WebAppOptions{true, "1.0.0.0", nullptr});
    }

    // What the site's administrator grants a reader: the database's reader role.
    std::string grantReader(const std::string& login)
    {
        return TestPgServer::sql(server()->admin(db), "GRANT " + ReaderRoleOf(db) + " TO " + login);
    }

    // A history file of a bench (a station of its own) in the test's folder.
    std::unique_ptr<HistoryStore> benchFile(const std::string& name)
    {
        auto opened = HistoryStore::open(folder / (name + ".sqlite"));
        EXPECT_FALSE(opened.error) << HistoryMessage(opened.error, name);
        return std::move(opened.store);
    }
    void push(HistoryStore& store)
    {
        auto c = HistoryServer::connect(server()->bench(bench, db, "localhost", tls));
        ASSERT_FALSE(c.error) << ServerMessage(c.error, "");
        PushCount count;
        const ServerError e = PushHistory(store, *c.server, count);
        ASSERT_FALSE(e) << ServerMessage(e, "");
    }
    std::string station(HistoryStore& store)
    {
        std::string id;
        EXPECT_FALSE(store.station(id));
        return id;
    }

    std::string db, bench, reader, tls, webAddress;
    MarkedCertificates certificates;
    std::unique_ptr<ServerReaderSource> source;
    std::unique_ptr<WebApp> app;
};
