/*
 * Turns one web request into one response for signing in, browsing, printing and exporting the
 * record history. WebApp::handle builds a Context from cookies, language, target and session,
 * route picks a page method by path segments, and finish adds the common headers. Page methods
 * share that Context: they may replace its session or queue cookies, which handle copies into the
 * response after they return. Reads go through the session's own database reader under its busy
 * lock, and failed reads go to readFault. An export is the exception in timing, since its body is
 * made by a callback that runs after handle has returned.
 */
#include "core/web/web_app.h"

#include "core/files/csv_table.h"
#include "core/history/history_csv.h"
#include "core/web/url.h"
#include "core/web/web_pages.h"
#include "core/web/web_words.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

using namespace WebWords;

// Language 0 is Czech and 1 is English, as the two paragraphs in refusal show.
std::string w(const Words& words, int language) { return words.in(language); }

constexpr const char* SessionCookie = "bh35q_session";
constexpr const char* FormCookie = "bh35q_form";
constexpr const char* LanguageCookie = "bh35q_lang";
// How long the language chosen is kept.
constexpr int LanguageCookieSeconds = 365 * 24 * 3600;
// The longest `next` or `back` a form may carry.
constexpr std::size_t ReturnPathLimit = 2000;

// Compares ASCII names without regard to case, for header names and for the media type in formOf.
bool sameName(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, because std::equal reads as many characters of b as a has.
    // The casts are needed because tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The shape a session id or form token must have: 64 lowercase hex digits. A missing cookie reads
// as an empty string and so fails here.
bool isToken(std::string_view text)
{
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Splits a Cookie header into names and values. For "a=1; b=2" the first turn takes "a=1" and
// leaves " b=2", whose leading space is then trimmed before the name is read.
std::map<std::string, std::string> cookiesOf(const std::string& header)
{
    std::map<std::string, std::string> cookies;
    std::string_view rest = header;
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        // When no semicolon is left, npos makes substr take the whole rest, and the next line
        // empties rest so that the loop ends.
        std::string_view item = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        // Splitting at the first "=" keeps later ones in the value: "k=a=b" gives "a=b". An item
        // without "=" is skipped.
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            continue;
        cookies.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));  // the first wins
    }
    return cookies;
}

// A path of this site to go back to after a form: "/records?tag=x". Anything else (another
// site's address, "//host", a scheme) is not taken.
std::string returnPath(const std::string& path, const std::string& otherwise)
{
    // The result goes into a Location header, so it must start with exactly one slash. Browsers
    // read both "//host" and "/\host" as the address of another site.
    if (path.empty() || path.size() > ReturnPathLimit || path[0] != '/' || path.starts_with("//") ||
        path.starts_with("/\\"))
        return otherwise;
    // Control characters include CR and LF, which would end the Location header early and start
    // another one.
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
            return otherwise;
    return path;
}

// Accepts a real calendar day written as YYYY-MM-DD, from year 0001 on.
bool isDate(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // The digits are checked before std::stoi runs below, so it cannot throw on these short
    // pieces.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    // February is given 29 days here; the leap year test below then refuses the 29th in other
    // years. So 2000-02-29 passes, since 2000 divides by 400, while 2100-02-29 does not.
    static const int Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > Days[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

// Digits only, at most 18 of them (an int64 with room to spare).
std::optional<std::int64_t> count(const std::string& text)
{
    // Eighteen nines are below the int64 maximum of about 9.22e18, so std::stoll cannot overflow.
    // Signs and spaces are refused too, so a result is never negative.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(text);
}

// "2026-12-17T08:31:02.123456Z~4711": a list's key, as its "next" link carries it.
std::optional<ListKey> listKey(const std::string& text)
{
    // In the example above the tilde stands at index 27. The bound of 40 keeps the time part short
    // whatever the client sends.
    const std::size_t tilde = text.find('~');
    if (tilde == std::string::npos || tilde == 0 || tilde > 40)
        return std::nullopt;
    const std::string received = text.substr(0, tilde);
    // The size test must come before received[10] and the range from index 11. Twenty characters
    // is the shortest form, a time without fractions: "2026-12-17T08:31:02Z".
    if (!isDate(received.substr(0, 10)) || received.size() < 20 || received[10] != 'T' || received.back() != 'Z' ||
        !std::all_of(received.begin() + 11, received.end() - 1, [](char c) { return (c >= '0' && c <= '9') || c == ':' || c == '.'; }))
        return std::nullopt;
    const auto id = count(text.substr(tilde + 1));
    if (!id)
        return std::nullopt;
    return ListKey{received, *id};
}

// Without maxAge the browser keeps the cookie only for its own session; 0 makes it delete the
// cookie at once. Name and value are not escaped, so callers must pass text without semicolons or
// control characters.
std::string cookie(const std::string& name, const std::string& value, std::optional<int> maxAge)
{
    // Secure always: served over HTTPS by this program, or on the loopback behind a proxy
    // that serves HTTPS (a browser keeps a secure cookie of http://127.0.0.1 too).
    return name + "=" + value + "; Path=/; Secure; HttpOnly; SameSite=Strict" +
           (maxAge ? "; Max-Age=" + std::to_string(*maxAge) : "");
}

WebResponse html(int status, const Html& document)
{
    WebResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.body = document.str();
    return r;
}

}  // namespace

std::string WebRequest::header(std::string_view name) const
{
    for (const auto& [n, v] : headers)
        if (sameName(n, name))
            return v;
    return {};
}

// Used by finish to see whether a page has already set its own Cache-Control.
std::string WebResponse::header(std::string_view name) const
{
    for (const auto& [n, v] : headers)
        if (sameName(n, name))
            return v;
    return {};
}

// What one request carries from handle through route to the page methods. It lives on handle's
// stack and refers to the request, so nothing that outlasts the call, such as an export's stream,
// may keep a reference to it. The order of the fields matters, because handle fills them by
// position.
struct WebApp::Context {
    const WebRequest& request;
    WebClock::time_point now;
    UrlTarget target;
    UrlFields query;
    int language = 1;
    std::map<std::string, std::string> cookies;
    // Empty when nobody is signed in. Holding it shared keeps the session object alive for this
    // request even if it is ended in the meantime.
    std::shared_ptr<WebSession> session;
    bool expired = false;  // the request named a session that has expired
    // Whole Set-Cookie values, added to the response by handle once the page is built.
    std::vector<std::string> setCookies;

    // The token of the forms before signing in: the form cookie's, or a new one with its cookie.
    std::string formToken()
    {
        // This is a reference into the map, so a new token is stored for later calls in the same
        // request. signInForm asks twice, through frame and directly, and both forms on the page
        // must match the single cookie sent.
        std::string& token = cookies[FormCookie];
        if (!isToken(token)) {
            token = RandomToken();
            setCookies.push_back(cookie(FormCookie, token, std::nullopt));
        }
        return token;
    }
    // Gathers what the frame around a page needs. When nobody is signed in this may queue a form
    // cookie, so it has to run before handle copies setCookies.
    PageFrame frame(const std::string& title)
    {
        PageFrame f;
        f.language = language;
        f.title = title;
        // The token put in the page must be the one the form's handler compares with: the
        // session's own when signed in, the form cookie's otherwise. signOut and language choose
        // by the same rule.
        if (session) {
            f.login = session->login;
            f.csrf = session->csrf;
        } else {
            f.csrf = formToken();
        }
        f.here = request.target;
        return f;
    }
};

// The source and the certificate maker are kept by reference and must outlive this object.
WebApp::WebApp(HistoryReaderSource& source, CertificateMaker& certificates, WebAppOptions options)
    : source_(source), certificates_(certificates), options_(std::move(options))
{
}

void WebApp::sweep(WebClock::time_point now) { sessions_.sweep(now); }

// Prepares the Context, routes the request and completes the response. Routing and page building
// run inside the try block, so an exception there becomes a plain 500 page that does not depend on
// the session or the page frame.
WebResponse WebApp::handle(const WebRequest& request, WebClock::time_point now)
{
    Context c{request, now, {}, {}, 1, {}, nullptr, false, {}};
    c.cookies = cookiesOf(request.header("Cookie"));
    // A negative result means the cookie is absent or names no known language; the browser's
    // Accept-Language then decides.
    const int chosen = LanguageOfCode(c.cookies[LanguageCookie]);
    c.language = chosen >= 0 ? chosen : LanguageOfAcceptLanguage(request.header("Accept-Language"));
    WebResponse response;
    try {
        auto target = ParseTarget(request.target);
        // The query is decoded once here, so page methods read only well-formed fields. If either
        // step fails the answer is 400 and the session is not looked up.
        auto query = target ? ParseUrlFields(target->query) : std::nullopt;
        if (!target || !query) {
            response = errorPage(c, 400, w(BadRequest, c.language));
        } else {
            c.target = std::move(*target);
            c.query = std::move(*query);
            // Only text of the right shape reaches the session store. find also sets c.expired,
            // which later lets the sign-in page say why the person must sign in again.
            if (const std::string& id = c.cookies[SessionCookie]; isToken(id))
                c.session = sessions_.find(id, now, &c.expired);
            response = route(c);
        }
    } catch (const std::exception&) {
        // Whatever went wrong is this request's alone: an answer, never a crash.
        response = html(500, Fill("<!DOCTYPE html>\n<html lang=\"{}\"><meta charset=\"utf-8\"><title>{}</title><p>{}</p>\n",
                                  LanguageCode(c.language), w(AppTitle, c.language), w(InternalError, c.language)));
    }
    // Done after the try block, so cookies queued before an exception still go out with the 500
    // page.
    for (const std::string& set : c.setCookies)
        response.headers.emplace_back("Set-Cookie", set);
    finish(response);
    return response;
}

// There is no parsed request here, so the language is unknown and both texts are sent. Statuses
// 413 and 431 say the request was too large; others get the general text.
WebResponse WebApp::refusal(int status) const
{
    const Words& words = status == 413 || status == 431 ? RequestTooLarge : BadRequest;
    WebResponse r = html(status, Fill("<!DOCTYPE html>\n<html><meta charset=\"utf-8\"><title>{}</title>"
                                      "<p lang=\"cs\">{}</p><p lang=\"en\">{}</p>\n",
                                      w(AppTitle, 1), w(words, 0), w(words, 1)));
    finish(r);
    return r;
}

void WebApp::finish(WebResponse& r) const
{
    // With default-src 'none' the browser runs no scripts and applies no inline styles. Pages must
    // take their style from /style.css and post their forms to this site.
    r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'self'; img-src 'self'; "
                                                      "form-action 'self'; frame-ancestors 'none'");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "same-origin");
    if (options_.https)
        r.headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    // A page that chose its own caching keeps it, as /style.css does with one hour. Others get
    // no-store, so record data does not stay in a browser's or proxy's cache.
    if (r.header("Cache-Control").empty())
        r.headers.emplace_back("Cache-Control", "no-store");
}

// Chooses the page by the number and text of the decoded segments. The method is checked inside
// each matched path, so a wrong method on a known path gives 405 with an Allow header and an
// unknown path gives 404.
WebResponse WebApp::route(Context& c)
{
    const std::string& method = c.request.method;
    const bool get = method == "GET" || method == "HEAD", post = method == "POST";
    const std::vector<std::string>& s = c.target.segments;
    // The page is passed as a callable so that it runs only when the method is allowed; a refused
    // request changes nothing.
    const auto only = [&](bool allowed, const char* allow, auto page) {
        if (!allowed) {
            WebResponse r = errorPage(c, 405, w(MethodNotAllowed, c.language));
            r.headers.emplace_back("Allow", allow);
            return r;
        }
        return page();
    };
    // Pages of the history: signed in first.
    const auto reading = [&](auto page) {
        // The method is checked before the session, so a POST to /records gives 405 even when
        // signed out. Page methods called through this wrapper may rely on c.session being set.
        if (!get) {
            WebResponse r = errorPage(c, 405, w(MethodNotAllowed, c.language));
            r.headers.emplace_back("Allow", "GET, HEAD");
            return r;
        }
        // The target is percent-encoded into next, so /records?tag=x becomes
        // next=%2Frecords%3Ftag%3Dx and its own query stays in one field. UrlQuery leaves out
        // empty values, so expired appears only when it is 1.
        if (!c.session)
            return redirect(c, "/signin?" + UrlQuery({{"next", c.request.target}, {"expired", c.expired ? "1" : ""}}));
        return page();
    };

    if (s.empty())
        return only(get, "GET, HEAD", [&] { return redirect(c, c.session ? "/records" : "/signin"); });
    if (s.size() == 1 && s[0] == "style.css")
        return only(get, "GET, HEAD", [&] {
            WebResponse r;
            r.headers.emplace_back("Content-Type", "text/css; charset=utf-8");
            r.headers.emplace_back("Cache-Control", "max-age=3600");
            r.body = WebStyleSheet;
            return r;
        });
    if (s.size() == 1 && s[0] == "signin")
        return only(get || post, "GET, HEAD, POST", [&] { return post ? signIn(c) : signInPage(c); });
    if (s.size() == 1 && s[0] == "signout")
        return only(post, "POST", [&] { return signOut(c); });
    if (s.size() == 1 && s[0] == "language")
        return only(post, "POST", [&] { return language(c); });
    if (s.size() == 1 && s[0] == "records")
        return reading([&] { return records(c); });
    if (s.size() == 1 && s[0] == "records.csv")
        return reading([&] { return exportCsv(c); });
    // Three segments are the record's page and four, ending in certificate.pdf, its PDF. A
    // malformed station or number is answered with 404 before the session check, so the reader
    // gets only well-formed ones.
    if ((s.size() == 3 || (s.size() == 4 && s[3] == "certificate.pdf")) && s[0] == "records") {
        const auto id = count(s[2]);
        if (!IsStationId(s[1]) || !id)
            return errorPage(c, 404, w(NoSuchRecord, c.language));
        return reading([&] { return recordPage(c, s[1], *id, s.size() == 4); });
    }
    // The segment is already decoded, so a tag containing a slash arrives whole when sent with
    // %2F. Its length has the same limit as the tag field of the list's filter.
    if (s.size() == 2 && s[0] == "tags" && !s[1].empty() && s[1].size() <= FilterFieldLimit)
        return reading([&] { return tagPage(c, s[1]); });
    return errorPage(c, 404, w(NotFound, c.language));
}

// Status 303 makes the browser fetch the new location with GET, so reloading after a form does not
// send the form again.
WebResponse WebApp::redirect(Context&, const std::string& location)
{
    WebResponse r;
    r.status = 303;
    r.headers.emplace_back("Location", location);
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.body = Fill("<!DOCTYPE html>\n<a href=\"{}\">{}</a>\n", location, location).str();
    return r;
}

WebResponse WebApp::errorPage(Context& c, int status, const std::string& message)
{
    return html(status, PageDocument(c.frame(message), MessageMain(message)));
}

// Shows the sign-in form, first or again after a failure. The return path is read from c.query,
// which signIn overwrites with the posted one, so both cases work alike; an unacceptable path
// becomes empty.
WebResponse WebApp::signInForm(Context& c, int status, const std::string& message, const std::string& login)
{
    const std::string next = returnPath(FieldValue(c.query, "next"), "");
    PageFrame frame = c.frame(w(SignIn, c.language));
    return html(status, PageDocument(frame, SignInMain(c.language, message, login, c.formToken(), next)));
}

WebResponse WebApp::signInPage(Context& c)
{
    // Someone already signed in goes straight on, to next or to the list.
    if (c.session)
        return redirect(c, returnPath(FieldValue(c.query, "next"), "/records"));
    std::string message;
    // The flags come from redirects made elsewhere: expired from route, lost from readFault and
    // out from signOut. The first that applies gives the message.
    if (c.expired || FieldValue(c.query, "expired") == "1")
        message = w(Expired, c.language);
    else if (FieldValue(c.query, "lost") == "1")
        message = w(ConnectionLost, c.language);
    else if (FieldValue(c.query, "out") == "1")
        message = w(SignedOut, c.language);
    return signInForm(c, 200, message, "");
}

namespace {
// The fields of a form sent as application/x-www-form-urlencoded; none for anything else.
std::optional<UrlFields> formOf(const WebRequest& request)
{
    const std::string type = request.header("Content-Type");
    // Parameters after the semicolon are cut off, so "application/x-www-form-urlencoded;
    // charset=UTF-8" is accepted. The view points into type, which must stay a named variable.
    const std::string_view kind = std::string_view(type).substr(0, type.find(';'));
    if (!sameName(kind, "application/x-www-form-urlencoded"))
        return std::nullopt;
    return ParseUrlFields(request.body);
}
}  // namespace

// The order matters: the form's token and the attempt limit are checked before the database is
// asked, so a refused attempt opens no connection. Each failure shows the form again with the
// login filled in, but not the password.
WebResponse WebApp::signIn(Context& c)
{
    const auto form = formOf(c.request);
    if (!form)
        return errorPage(c, 400, w(BadRequest, c.language));
    const std::string login = FieldValue(*form, "login");
    const std::string next = returnPath(FieldValue(*form, "next"), "/records");
    c.query = {{"next", next}};  // the form shown again keeps it
    if (!SameToken(FieldValue(*form, "csrf"), c.cookies[FormCookie])) {
        // With the cookie gone from the map, formToken makes a new token and queues its cookie, so
        // the next try can succeed.
        c.cookies.erase(FormCookie);  // a new token for the form shown again
        return signInForm(c, 403, w(FormExpired, c.language), login);
    }
    const std::string& address = c.request.client;
    if (!limiter_.allowed(address, login, c.now))
        return signInForm(c, 429, w(TooManyAttempts, c.language), login);
    std::unique_ptr<HistoryReader> reader;
    // The database itself checks the login and password. On success reader holds the open
    // connection, which the session takes over below.
    const SignInError e = source_.connect(login, FieldValue(*form, "password"), reader);
    const auto note = [&](const std::string& what) {
        if (options_.log)
            options_.log("sign-in of " + login + " from " + address + ": " + what);
    };
    // Only a wrong login and a missing reader role count against the limit. When the server is
    // away or fails, the attempt is not held against the person.
    switch (e.kind) {
    case SignInFault::None: break;
    case SignInFault::WrongLogin:
        limiter_.failed(address, login, c.now);
        note("wrong login or password");
        return signInForm(c, 401, w(WrongPassword, c.language), login);
    case SignInFault::NotAReader:
        limiter_.failed(address, login, c.now);
        note("not granted the reader role");
        return signInForm(c, 403, w(NotAReader, c.language), login);
    case SignInFault::Unreachable:
        note(e.detail);
        return signInForm(c, 503, w(DatabaseAway, c.language), login);
    case SignInFault::Failed:
        note(e.detail);
        return signInForm(c, 503, WordsIn(ServerFailed, c.language, {e.detail}), login);
    }
    note("signed in");
    // A new session and id: whatever id the browser had is not taken over.
    if (c.session)
        sessions_.end(c.session->id);
    // The session now owns the reader, so the connection lasts no longer than the session object.
    c.session = sessions_.start(login, std::move(reader), c.now);
    c.setCookies.push_back(cookie(SessionCookie, c.session->id, std::nullopt));
    // Forms now carry the session's token, so the cookie from before signing in is deleted.
    c.setCookies.push_back(cookie(FormCookie, "", 0));
    return redirect(c, next);
}

WebResponse WebApp::signOut(Context& c)
{
    const auto form = formOf(c.request);
    if (!form)
        return errorPage(c, 400, w(BadRequest, c.language));
    // There is nothing to end, for example after a second click or an expired session, so this is
    // not treated as an error.
    if (!c.session)
        return redirect(c, "/signin");
    if (!SameToken(FieldValue(*form, "csrf"), c.session->csrf))
        return errorPage(c, 403, w(FormExpired, c.language));
    if (options_.log)
        options_.log("sign-out of " + c.session->login + " from " + c.request.client);
    // The id is needed to end the session, so the pointer is let go only afterwards. The cookie is
    // then deleted in the browser as well.
    sessions_.end(c.session->id);
    c.session.reset();
    c.setCookies.push_back(cookie(SessionCookie, "", 0));
    return redirect(c, "/signin?out=1");
}

// Works signed in or not, and keeps the choice only in a cookie, which the redirected request then
// reads.
WebResponse WebApp::language(Context& c)
{
    const auto form = formOf(c.request);
    if (!form)
        return errorPage(c, 400, w(BadRequest, c.language));
    const std::string& expected = c.session ? c.session->csrf : c.cookies[FormCookie];
    if (!SameToken(FieldValue(*form, "csrf"), expected))
        return errorPage(c, 403, w(FormExpired, c.language));
    const int chosen = LanguageOfCode(FieldValue(*form, "lang"));
    if (chosen < 0)
        return errorPage(c, 400, w(BadRequest, c.language));
    c.language = chosen;
    c.setCookies.push_back(cookie(LanguageCookie, LanguageCode(chosen), LanguageCookieSeconds));
    return redirect(c, returnPath(FieldValue(*form, "back"), "/records"));
}

// Turns a failed read into an answer. A lost connection is tested before the kind of error,
// because it ends the session whatever the error was.
WebResponse WebApp::readFault(Context& c, const ServerError& e)
{
    if (c.session && c.session->reader->lost()) {
        // Nothing more can be read for this session: no password is kept to connect again.
        sessions_.end(c.session->id);
        c.session.reset();
        c.setCookies.push_back(cookie(SessionCookie, "", 0));
        return redirect(c, "/signin?lost=1");
    }
    switch (e.kind) {
    case ServerFault::NoRecord: return errorPage(c, 404, w(NoSuchRecord, c.language));
    case ServerFault::Refused: return errorPage(c, 403, WordsIn(ServerRefused, c.language, {e.detail}));
    case ServerFault::Unreachable:
    case ServerFault::TimedOut: return errorPage(c, 503, w(DatabaseAway, c.language));
    default: break;
    }
    return errorPage(c, 500, WordsIn(ServerFailed, c.language, {e.detail}));
}

namespace {
// The filter of a list from its query; none when a field does not hold what it takes.
std::optional<RecordFilter> filterOf(const UrlFields& query, bool& badDate)
{
    // Copies the known fields from the query; other names are ignored and a missing field stays
    // empty, which passes the checks below.
    RecordFilter f;
    // The two arrays are matched by index, so a new field must be added at the same place in both.
    std::string* fields[] = {&f.text, &f.tag, &f.port, &f.station, &f.result, &f.from, &f.to};
    const char* names[] = {"text", "tag", "port", "station", "result", "from", "to"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        *fields[i] = FieldValue(query, names[i]);
        if (fields[i]->size() > FilterFieldLimit)
            return std::nullopt;
    }
    // The empty text is listed so that a query without a result is accepted.
    static const char* const Results[] = {"", "done", "failed", "read-back-differs", "open", "not-done"};
    if (std::find(std::begin(Results), std::end(Results), f.result) == std::end(Results))
        return std::nullopt;
    for (const std::string* date : {&f.from, &f.to})
        if (!date->empty() && !isDate(*date)) {
            // Lets the caller show the message about dates instead of the general one; both are
            // sent with status 400.
            badDate = true;
            return std::nullopt;
        }
    return f;
}
}  // namespace

WebResponse WebApp::records(Context& c)
{
    bool badDate = false;
    const auto filter = filterOf(c.query, badDate);
    if (!filter)
        return errorPage(c, 400, w(badDate ? BadDate : BadRequest, c.language));
    std::optional<ListKey> after;
    std::int64_t first = 1;
    // The list continues after a key instead of skipping rows by offset. The n beside it is only
    // the number of the page's first row and does not affect what is read; without a key it is
    // ignored and counting starts at 1.
    if (const std::string key = FieldValue(c.query, "after"); !key.empty()) {
        after = listKey(key);
        const auto n = count(FieldValue(c.query, "n"));
        if (!after || !n || *n < 1)
            return errorPage(c, 400, w(BadRequest, c.language));
        first = *n;
    }
    // A session has one connection, so its requests take turns on it. One that waits longer than
    // SessionBusyLimit, for example behind a running export, gets 503 instead of holding its
    // thread.
    std::unique_lock lock(c.session->busy, std::defer_lock);
    if (!lock.try_lock_for(SessionBusyLimit))
        return errorPage(c, 503, w(Busy, c.language));
    RecordList list;
    if (ServerError e = c.session->reader->list(*filter, after, RecordsPerPage, list))
        return readFault(c, e);
    return html(200, PageDocument(c.frame(w(Records, c.language)),
                                  RecordsMain(c.language, *filter, list, first, FilterQuery(*filter))));
}

// Serves both the record's page and its PDF from the same read, so the two take the same path
// through errors and locking.
WebResponse WebApp::recordPage(Context& c, const std::string& station, std::int64_t localId, bool certificate)
{
    std::unique_lock lock(c.session->busy, std::defer_lock);
    if (!lock.try_lock_for(SessionBusyLimit))
        return errorPage(c, 503, w(Busy, c.language));
    RecordDetail detail;
    if (ServerError e = c.session->reader->record(station, localId, detail))
        return readFault(c, e);
    // Everything needed is now in detail, so the connection is freed before the PDF or page is
    // made and other requests of this session need not wait for that.
    lock.unlock();
    const HistoryRecord& r = detail.listed.record;
    if (certificate) {
        std::optional<std::string> pdf = certificates_.pdf(r, c.language);
        if (!pdf)
            return errorPage(c, 500, w(CertificateFailed, c.language));
        WebResponse response;
        response.headers.emplace_back("Content-Type", "application/pdf");
        // The name is built from the first 8 characters of the station and the record's number, so
        // equal numbers from different stations usually get different names.
        response.headers.emplace_back("Content-Disposition", "attachment; filename=\"RD14-record-" +
                                                                 r.station.substr(0, 8) + "-" + std::to_string(r.id) +
                                                                 ".pdf\"");
        response.body = std::move(*pdf);
        return response;
    }
    return html(200, PageDocument(c.frame(WordsIn(RecordTitle, c.language, {std::to_string(r.id), r.context.host})),
                                  RecordMain(c.language, detail)));
}

// Reads at most TagVisitsShown visits and passes the separate matching count on to the page along
// with them.
WebResponse WebApp::tagPage(Context& c, const std::string& tag)
{
    std::unique_lock lock(c.session->busy, std::defer_lock);
    if (!lock.try_lock_for(SessionBusyLimit))
        return errorPage(c, 503, w(Busy, c.language));
    std::vector<ReaderRecord> records;
    std::int64_t matching = 0;
    if (ServerError e = c.session->reader->tagHistory(tag, TagVisitsShown, records, matching))
        return readFault(c, e);
    return html(200, PageDocument(c.frame(WordsIn(TagTitle, c.language, {tag})),
                                  TagMain(c.language, tag, records, matching)));
}

// Opens a cursor over the filtered records and returns a response whose body is made batch by
// batch, so the whole list is never held in memory here. Errors up to the opening of the cursor
// still get a normal error page; later ones can only cut the body short.
WebResponse WebApp::exportCsv(Context& c)
{
    bool badDate = false;
    const auto filter = filterOf(c.query, badDate);
    if (!filter)
        return errorPage(c, 400, w(badDate ? BadDate : BadRequest, c.language));
    // The session's connection is the export's until its last row is sent.
    struct Export {
        // Members are destroyed in reverse order: the cursor goes first, then the lock, then the
        // session that owns the mutex. Keep this order, since it also applies when a download is
        // dropped halfway.
        std::shared_ptr<WebSession> session;
        std::unique_lock<std::timed_mutex> lock;
        std::unique_ptr<RecordCursor> cursor;
        bool headerSent = false;
    };
    // std::function needs a callable that can be copied, while the lock and the cursor can only be
    // moved, so they are shared through a pointer.
    auto state = std::make_shared<Export>();
    state->session = c.session;
    state->lock = std::unique_lock(c.session->busy, std::defer_lock);
    if (!state->lock.try_lock_for(SessionBusyLimit))
        return errorPage(c, 503, w(Busy, c.language));
    if (ServerError e = c.session->reader->exportRecords(*filter, state->cursor))
        return readFault(c, e);
    WebResponse r;
    r.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"bh35q-records.csv\"");
    r.stream = [state](std::string& part) {
        part.clear();
        // The first call sends only the byte order mark and the column names, so an empty result
        // still gives a CSV file with a header.
        if (!state->headerSent) {
            CsvRow header = HistoryCsvHeaderRow();
            header.push_back("station");
            part = std::string(CsvByteOrderMark) + CsvLine(header);
            state->headerSent = true;
            return WebResponse::Step::More;
        }
        std::vector<ReaderRecord> batch;
        // After the end the cursor is null, so a further call gets no error and an empty batch and
        // answers End again.
        const ServerError e = state->cursor ? state->cursor->next(batch) : ServerError{};
        if (e || batch.empty()) {
            // Done with the connection: the session reads again at once.
            state->cursor.reset();
            // Unlocking a lock that is not owned throws, so a repeated call must skip it.
            if (state->lock.owns_lock())
                state->lock.unlock();
            return e ? WebResponse::Step::Failed : WebResponse::Step::End;
        }
        for (const ReaderRecord& listed : batch) {
            CsvRow row = HistoryCsvRow(listed.record);
            // The station goes last, matching the column added to the header row above.
            row.push_back(listed.record.station);
            part += CsvLine(row);
        }
        return WebResponse::Step::More;
    };
    return r;
}
