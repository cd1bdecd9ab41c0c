#pragma once
// The web view's request handler: a request in, a response out, with no network in
// between. What it reads comes through HistoryReaderSource and what it prints through
// CertificateMaker; the time is given. So every page, cookie, token and limit can be tried
// (and fuzzed) without a socket; the HTTP server (src/web/) only carries requests to it.
//
// Pages: /signin, /signout and /language (forms that change state, each with a token tied
// to the session, or to a cookie of its own before signing in), /records (the list, newest
// received first, 50 a page by key, with filters in the query), /records/STATION/ID (one
// record), /records/STATION/ID/certificate.pdf, /tags/TAG (a tag over time), /records.csv
// (the filtered list), /style.css. Every value from the database is escaped (html.h).

#include "core/web/history_reader.h"
#include "core/web/web_sessions.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct WebRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent; compared in any case
    std::string body;
    std::string client;  // the client's address, for the limit on signing in
    // The first header of this name (in any case); empty when there is none.
    std::string header(std::string_view name) const;
};

struct WebResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body made as it is sent (an export): each call sets the next part. Called only
    // after the headers went out; dropped (and what it holds let go) with the response.
    enum class Step { More, End, Failed };  // Failed: the body ends short, the connection is closed
    std::function<Step(std::string& part)> stream;
    std::string header(std::string_view name) const;
};

// The certificate of a record: the one-page report as a PDF. None when it cannot be made.
class CertificateMaker {
public:
    virtual ~CertificateMaker() = default;
    virtual std::optional<std::string> pdf(const HistoryRecord& record, int language) = 0;
};

// Records a list page shows.
inline constexpr int RecordsPerPage = 50;
// A tag's page shows its newest visits up to this many.
inline constexpr int TagVisitsShown = 500;
// The longest text a filter's field takes.
inline constexpr std::size_t FilterFieldLimit = 200;

struct WebAppOptions {
    bool https = false;   // served over HTTPS by this program: HSTS is sent
    std::string version;  // of the program, for the certificate's creator
    // A line for the administrator's log: who signed in or out from where, and why a sign-in
    // failed when it is not the person's fault. Never a password.
    std::function<void(const std::string& line)> log;
};

class WebApp {
public:
    WebApp(HistoryReaderSource& source, CertificateMaker& certificates, WebAppOptions options);
    // Safe to call from several threads at once.
    WebResponse handle(const WebRequest& request, WebClock::time_point now);
    // The answer to a request the HTTP server refuses before it is whole (too large, not
    // HTTP, too slow): a short page in both languages with the headers of every response.
    WebResponse refusal(int status) const;
    // Ends the sessions that have expired, closing their connections.
    void sweep(WebClock::time_point now);
    std::size_t sessions() const { return sessions_.count(); }

private:
    struct Context;
    WebResponse route(Context& c);
    WebResponse signInPage(Context& c);
    WebResponse signIn(Context& c);
    WebResponse signOut(Context& c);
    WebResponse language(Context& c);
    WebResponse records(Context& c);
    WebResponse recordPage(Context& c, const std::string& station, std::int64_t localId, bool certificate);
    WebResponse tagPage(Context& c, const std::string& tag);
    WebResponse exportCsv(Context& c);
    WebResponse signInForm(Context& c, int status, const std::string& message, const std::string& login);
    WebResponse errorPage(Context& c, int status, const std::string& message);
    WebResponse readFault(Context& c, const ServerError& error);
    WebResponse redirect(Context& c, const std::string& location);
    void finish(WebResponse& response) const;

    HistoryReaderSource& source_;
    CertificateMaker& certificates_;
    WebAppOptions options_;
    WebSessions sessions_;
    SignInLimiter limiter_;
};
