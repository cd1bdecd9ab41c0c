// The web view's parts that need no server: HTML escaping and its templates, the target's
// and the form's decoding, the configuration file, the language asked for, the sessions'
// limits in time and the limit on signing in.
#include "core/web/html.h"
#include "core/web/url.h"
#include "core/web/web_config.h"
#include "core/web/web_sessions.h"
#include "core/web/web_words.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Calls the web view's parsing, escaping and session code directly and compares the results with
// literal values. Text functions are fed good and malformed input side by side, so a refusal is
// pinned as firmly as a result. Sessions and the sign-in limiter take the time as an argument, so
// hours of use are played through without waiting. Fake readers raise a flag when destroyed, which
// is how the tests see that ending a session also lets go of its connection.
TEST(Html, EscapesEveryCharacterThatEndsTextOrAnAttribute)
{
    // The ampersands that escaping itself writes must not be escaped again: "<" becomes "&lt;",
    // not "&amp;lt;", while the lone "&" of the input becomes "&amp;".
    EXPECT_EQ(HtmlEscape("<script>alert('x')</script> & \"q\""),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
    // Letters beyond ASCII and the dash pass through byte for byte; only the markup characters
    // change.
    EXPECT_EQ(HtmlEscape("Kanál 1 – Počátek"), "Kanál 1 – Počátek");
    EXPECT_EQ(Html::Text("a<b").str(), "a&lt;b");
}

TEST(Html, TemplatesEscapeValuesAndKeepMarkupMadeTheSameWay)
{
    // The result is Html, not a string, and that type is what lets it go into the next template
    // unescaped.
    const Html inner = Fill("<b>{}</b>", "<i>");
    EXPECT_EQ(inner.str(), "<b>&lt;i&gt;</b>");
    // A value: escaped; Html: as it is; a number: its digits; "{{" a brace.
    EXPECT_EQ(Fill("<p title=\"{}\">{} {} {{}</p>", std::string("\"><script>"), inner, 42).str(),
              "<p title=\"&quot;&gt;&lt;script&gt;\"><b>&lt;i&gt;</b> 42 {}</p>");
    EXPECT_EQ(Fill("<hr>").str(), "<hr>");
    // Fill("<p>{}</p>") without a value, or with two, does not compile: the template's places
    // are counted when it is made.
}

TEST(Url, DecodesWhatIsWellFormedAndRefusesTheRest)
{
    // An empty optional means refused, which differs from the empty string that empty input
    // decodes to. The flag says whether "+" stands for a space: "a+b" gives "a b" with it and
    // stays "a+b" without.
    const struct {
        const char* text;
        bool plus;
        std::optional<std::string> decoded;
    } cases[] = {
        {"a%20b", false, "a b"},
        {"a+b", true, "a b"},
        {"a+b", false, "a+b"},
        {"%C5%99", false, "ř"},
        {"%3Cscript%3E", false, "<script>"},
        {"%", false, std::nullopt},
        {"%4", false, std::nullopt},
        {"%zz", false, std::nullopt},
        {"%00", false, std::nullopt},      // NUL
        {"%C5", false, std::nullopt},      // half a letter
        {"%C0%AF", false, std::nullopt},   // an overlong "/"
        {"%ED%A0%80", false, std::nullopt},  // a surrogate
        {"", false, ""},
    };
    // The text is printed on failure, since the loop's line alone would not tell which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(PercentDecode(c.text, c.plus), c.decoded) << c.text;
}

TEST(Url, SplitsTargetsAndFields)
{
    // The query is kept encoded by ParseTarget and decoded by ParseUrlFields: in "PS3+FT%2F101"
    // the plus becomes a space and %2F a slash, giving "PS3 FT/101".
    const auto t = ParseTarget("/records/abc/12?tag=PS3+FT%2F101&x=%C5%99");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->segments, (std::vector<std::string>{"records", "abc", "12"}));
    const auto fields = ParseUrlFields(t->query);
    ASSERT_TRUE(fields);
    EXPECT_EQ(FieldValue(*fields, "tag"), "PS3 FT/101");
    EXPECT_EQ(FieldValue(*fields, "x"), "ř");
    // A missing field reads as the empty string, so a caller cannot tell it from a field sent
    // empty.
    EXPECT_EQ(FieldValue(*fields, "missing"), "");
    // The path is split at its slashes before the segments are decoded. Decoding first would turn
    // the one tag "A/B" into two segments.
    EXPECT_EQ(ParseTarget("/tags/A%2FB")->segments, (std::vector<std::string>{"tags", "A/B"}));
    EXPECT_EQ(ParseTarget("/")->segments, std::vector<std::string>{});
    // A slash at the end adds no empty segment, so both spellings reach the same page.
    EXPECT_EQ(ParseTarget("/records/")->segments, std::vector<std::string>{"records"});
    // Refused are an empty target, one without a leading slash, a full URL, a broken escape and
    // the dot segments.
    for (const char* bad : {"", "records", "http://x/records", "/records/%zz", "/a/../b", "/./a"})
        EXPECT_FALSE(ParseTarget(bad)) << bad;
    EXPECT_FALSE(ParseUrlFields("a=%"));
    // A space is written as %20 and not as a plus, so it decodes the same with either setting of
    // the plus flag. "ř" is encoded by its two UTF-8 bytes, C5 and 99.
    EXPECT_EQ(PercentEncode("PS3 FT/101 ř&="), "PS3%20FT%2F101%20%C5%99%26%3D");
    // A field with an empty value is left out altogether: "port" does not appear in the query.
    EXPECT_EQ(UrlQuery({{"tag", "a b"}, {"port", ""}, {"result", "done"}}), "tag=a%20b&result=done");
}

TEST(WebConfigFile, ReadsKeysAndNamesTheLineOfAFault)
{
    WebConfig c;
    // The returned error tests false when the text was read. A line is split at its first "=", so
    // the database's value keeps its own equals signs; comments, blank lines, a CRLF ending and
    // missing spaces around "=" are accepted too.
    ASSERT_FALSE(ParseWebConfig("# the site's server\n\ndatabase = host=db dbname=bh35q sslmode=verify-full\n"
                                "listen = [::]:9443\r\ncertificate = /etc/bh35q/web.crt\nkey=/etc/bh35q/web.key\n",
                                c));
    EXPECT_EQ(c.database, "host=db dbname=bh35q sslmode=verify-full");
    // The brackets only separate an IPv6 address from its port and are not part of the host.
    EXPECT_EQ(c.listenHost, "::");
    EXPECT_EQ(c.listenPort, 9443);
    EXPECT_TRUE(c.tls());

    WebConfig plain;
    ASSERT_FALSE(ParseWebConfig("database = postgresql://db/bh35q\n", plain));
    EXPECT_EQ(plain.listenHost, "127.0.0.1");
    EXPECT_EQ(plain.listenPort, WebPlainPort);
    WebConfig any;
    ASSERT_FALSE(ParseWebConfig("database = dbname=x\nlisten = 127.0.0.1:0\n", any));
    EXPECT_EQ(any.listenPort, 0);  // the system's choice
    // With a certificate and key but no listen line, the defaults change from loopback and the
    // plain port to every IPv4 address and the HTTPS port.
    WebConfig https;
    ASSERT_FALSE(ParseWebConfig("database=dbname=x\ncertificate=a.crt\nkey=a.key\n", https));
    EXPECT_EQ(https.listenHost, "0.0.0.0");
    EXPECT_EQ(https.listenPort, WebHttpsPort);

    const struct {
        const char* text;
        WebConfigFault kind;
        int line;
    } faults[] = {
        {"database = dbname=x\nlisten 127.0.0.1\n", WebConfigFault::NotKeyValue, 2},
        {"database = dbname=x\nlisen = 127.0.0.1:80\n", WebConfigFault::UnknownKey, 2},
        {"database = dbname=x\ndatabase = dbname=y\n", WebConfigFault::Repeated, 2},
        {"database =\n", WebConfigFault::BadValue, 1},
        {"database = postgresql://u:secret@db/x\n", WebConfigFault::BadValue, 1},
        {"database = dbname=x password=secret\n", WebConfigFault::BadValue, 1},
        {"database = dbname=x user=reader\n", WebConfigFault::BadValue, 1},
        {"database = host='unclosed\n", WebConfigFault::BadValue, 1},
        {"database = dbname=x\nlisten = 127.0.0.1:000080\n", WebConfigFault::BadValue, 2},
        {"database = dbname=x\nlisten = 127.0.0.1:http\n", WebConfigFault::BadValue, 2},
        {"database = dbname=x\nlisten = 127.0.0.1:65536\n", WebConfigFault::BadValue, 2},
        {"database = dbname=x\nlisten = ::1:80\n", WebConfigFault::BadValue, 2},
        {"database = dbname=x\nlisten = :80\n", WebConfigFault::BadValue, 2},
        {"listen = 127.0.0.1:8080\n", WebConfigFault::Missing, 0},
        {"database = dbname=x\ncertificate = a.crt\n", WebConfigFault::HalfTls, 0},
        {"database = dbname=x\nkey = a.key\n", WebConfigFault::HalfTls, 0},
        {"database = dbname=x\nlisten = 0.0.0.0:8080\n", WebConfigFault::PlainOutsideLoopback, 2},
        {"database = dbname=x\nlisten = [::]:8080\n", WebConfigFault::PlainOutsideLoopback, 2},
    };
    for (const auto& f : faults) {
        // A new configuration for each case, so that nothing read from one text carries over to
        // the next.
        WebConfig config;
        const WebConfigError e = ParseWebConfig(f.text, config);
        EXPECT_EQ(e.kind, f.kind) << f.text;
        EXPECT_EQ(e.line, f.line) << f.text;
        const std::string message = WebConfigMessage(e, "/etc/bh35q/web.conf");
        EXPECT_TRUE(message.starts_with("/etc/bh35q/web.conf")) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;  // a password is never repeated
    }
    for (const char* loopback : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(IsLoopbackHost(loopback)) << loopback;
    for (const char* other : {"0.0.0.0", "10.0.0.1", "127.0.0", "127.0.0.1.5", "::", "128.0.0.1"})
        EXPECT_FALSE(IsLoopbackHost(other)) << other;
    WebConfig none;
    EXPECT_EQ(LoadWebConfig("/nonexistent/web.conf", none).kind, WebConfigFault::CannotRead);
}

TEST(WebLanguage, TheHighestWeightOfCzechAndEnglishWins)
{
    // 0 is Czech and 1 is English. Other languages are passed over: "de, cs;q=0.5" gives Czech
    // although German weighs more. English is the answer when neither is named, when the weight
    // cannot be read and for "*"; a weight of 0 rules Czech out.
    const struct {
        const char* header;
        int language;
    } cases[] = {
        {"cs-CZ,cs;q=0.9,en;q=0.8", 0}, {"en-US,en;q=0.9,cs;q=0.8", 1}, {"de-DE,de;q=0.9", 1},
        {"", 1},                        {"de, cs;q=0.5", 0},            {"CS", 0},
        {"en;q=0.1, cs;q=0.2", 0},      {"cs;q=0, en;q=0.1", 1},        {"cs;q=abc", 1},
        {"sk, cs;q=0.7, en;q=0.9", 1},  {"*", 1},                       {",,;;q=", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageOfAcceptLanguage(c.header), c.language) << c.header;
    EXPECT_EQ(NumberText(1234567, 1), "1,234,567");
    // Czech groups digits with a no-break space, the bytes C2 A0. The literal is cut after each
    // one because a hex escape would otherwise swallow the digits that follow.
    EXPECT_EQ(NumberText(1234567, 0), "1\xC2\xA0" "234\xC2\xA0" "567");
    EXPECT_EQ(NumberText(50, 0), "50");
    EXPECT_EQ(WordsIn(WebWords::Shown, 1, {"1", "50", "1,234"}), "1–50 of 1,234");
}

// A reader that answers every call with no error and leaves the outputs untouched. Its destructor
// is the point: the flag turns true at the moment the session lets the reader go.
class NoReader : public HistoryReader {
public:
    explicit NoReader(bool* closed) : closed_(closed) {}
    ~NoReader() override { *closed_ = true; }
    ServerError list(const RecordFilter&, const std::optional<ListKey>&, int, RecordList&) override { return {}; }
    ServerError record(const std::string&, std::int64_t, RecordDetail&) override { return {}; }
    ServerError tagHistory(const std::string&, int, std::vector<ReaderRecord>&, std::int64_t&) override { return {}; }
    ServerError exportRecords(const RecordFilter&, std::unique_ptr<RecordCursor>&) override { return {}; }
    bool lost() const override { return false; }

private:
    // Not owned; the flag must outlive the reader, whose destructor writes through it.
    bool* closed_;
};

TEST(WebSessionLimits, IdleAndLifeLimitsEndASessionAndCloseItsConnection)
{
    using namespace std::chrono;
    const WebClock::time_point t0{hours(1000)};
    WebSessions sessions;
    bool closed = false;
    auto s = sessions.start("quality", std::make_unique<NoReader>(&closed), t0);
    const std::string id = s->id;
    // The test lets go of its own handle, which could otherwise keep the reader alive after the
    // session ends. The id is copied first, as the finds below need it.
    s.reset();
    EXPECT_EQ(id.size(), 64u);
    // Used every 29 minutes: kept until 8 hours after signing in.
    WebClock::time_point t = t0;
    // Each find counts as use and restarts the idle time. Sixteen steps of 29 minutes reach minute
    // 464; the next would be 493, past the 480 of the life limit. The find at 480 then comes only
    // 16 minutes after the last use, so only the life limit can end the session.
    while (t + minutes(29) < t0 + SessionLifeLimit) {
        t += minutes(29);
        ASSERT_TRUE(sessions.find(id, t)) << duration_cast<minutes>(t - t0).count();
    }
    bool expired = false;
    EXPECT_FALSE(sessions.find(id, t0 + SessionLifeLimit, &expired));
    EXPECT_TRUE(expired);
    EXPECT_TRUE(closed);
    // The flag is still true from the find before, so this also checks that find sets it back to
    // false.
    EXPECT_FALSE(sessions.find(id, t0 + SessionLifeLimit, &expired));
    EXPECT_FALSE(expired);  // gone, not expired now

    // 30 minutes idle: ended by the sweep, without a request.
    bool idleClosed = false;
    const std::string idle = sessions.start("auditor", std::make_unique<NoReader>(&idleClosed), t0)->id;
    // The limit is inclusive: one second short of it the session stays, and at exactly the limit
    // it goes.
    sessions.sweep(t0 + SessionIdleLimit - seconds(1));
    EXPECT_FALSE(idleClosed);
    sessions.sweep(t0 + SessionIdleLimit);
    EXPECT_TRUE(idleClosed);
    EXPECT_EQ(sessions.count(), 0u);

    bool endClosed = false;
    const std::string ended = sessions.start("x", std::make_unique<NoReader>(&endClosed), t0)->id;
    sessions.end(ended);
    EXPECT_TRUE(endClosed);
    EXPECT_FALSE(sessions.find(ended, t0));
}

TEST(WebSessionLimits, ALoginKeepsABoundedNumberOfSessions)
{
    const WebClock::time_point t0{std::chrono::hours(1000)};
    const auto closed = std::make_unique<bool[]>(SessionsPerLogin + 1);  // outlives the sessions
    WebSessions sessions;
    std::vector<std::string> ids;
    // Starts one session more than a login may keep, each a second later than the last, so the
    // first is plainly the oldest.
    for (std::size_t i = 0; i <= SessionsPerLogin; ++i)
        ids.push_back(sessions.start("same", std::make_unique<NoReader>(&closed[i]), t0 + std::chrono::seconds(i))->id);
    EXPECT_EQ(sessions.count(), SessionsPerLogin);
    EXPECT_TRUE(closed[0]);  // the least recently used went, with its connection
    EXPECT_FALSE(closed[1]);
    EXPECT_FALSE(sessions.find(ids.front(), t0 + std::chrono::minutes(1)));
    EXPECT_TRUE(sessions.find(ids.back(), t0 + std::chrono::minutes(1)));
}

TEST(WebSessionLimits, TokensAreRandomAndComparedWhole)
{
    // A repeated token would leave the set with fewer than 100 members.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string t = RandomToken();
        EXPECT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_TRUE(SameToken("abc", "abc"));
    EXPECT_FALSE(SameToken("abc", "abd"));
    EXPECT_FALSE(SameToken("abc", "abcd"));
    EXPECT_FALSE(SameToken("", ""));  // no token is never a match
}

TEST(WebSignInLimit, FiveFailuresAMinuteForEachAddressAndEachLogin)
{
    using namespace std::chrono;
    const WebClock::time_point t0{hours(1000)};
    SignInLimiter limiter;
    // Failures fall at seconds 0 to 4, and each attempt must still be allowed before its failure
    // is recorded.
    for (int i = 0; i < SignInFailuresAllowed; ++i) {
        ASSERT_TRUE(limiter.allowed("10.0.0.1", "quality", t0 + seconds(i)));
        limiter.failed("10.0.0.1", "quality", t0 + seconds(i));
    }
    EXPECT_FALSE(limiter.allowed("10.0.0.1", "quality", t0 + seconds(10)));
    EXPECT_FALSE(limiter.allowed("10.0.0.1", "someone-else", t0 + seconds(10)));  // the address is spent
    EXPECT_FALSE(limiter.allowed("10.0.0.2", "quality", t0 + seconds(10)));        // and the login
    // Failures are counted by address and by login separately, and neither of these two has one.
    EXPECT_TRUE(limiter.allowed("10.0.0.2", "someone-else", t0 + seconds(10)));
    // A minute after the first failure, one more is allowed.
    EXPECT_TRUE(limiter.allowed("10.0.0.1", "quality", t0 + SignInWindow));
}

}  // namespace
