// bh35q-web's request handler with requests made up by the fuzzer: the method, the target
// (path and query), the cookies, the content type, the body (forms), the languages asked
// for and the client's address, each a line of the input. The database behind it is a fake
// with records whose texts are markup and odd letters; the fuzzer is the only user of a fake.
// Each input gets a fresh handler with one signed-in session: "@S" in the input stands for
// its cookie's value and "@T" for its form token, so the fuzzer reaches the pages behind the
// sign-in. Besides the sanitizers, it aborts when an answer has a status the handler never
// gives, lacks a header every answer carries, carries a script, or sets a cookie without its
// flags.
#include "core/web/url.h"
#include "core/web/web_app.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_web_request: %s\n%s\n", what, detail.c_str());
    std::abort();
}

HistoryRecord fakeRecord(std::int64_t id, const std::string& tag)
{
    HistoryRecord r;
    r.id = id;
    r.station = "00000000-0000-4000-8000-000000000001";
    r.started = "2026-03-01T08:00:00.000Z";
    r.ended = id % 3 == 0 ? "" : "2026-03-01T08:00:01.000Z";
    r.result = id % 3 == 0 ? HistoryResult::Open : HistoryResult::Done;
    r.context.tool = "cli";
    r.context.command = "set \"x\" <y>";
    r.context.host = "bench-<b>";
    r.context.operatorName = "O'Brien & Žďár";
    r.context.port = "ttyUSB0";
    r.context.tag = tag;
    r.context.temperature = 25;
    r.asFound = AllSettings(TDeviceConfig{});
    TDeviceConfig left;
    left.OUTEND = -1234;
    left.Operation = 7;  // a value outside the word's set
    if (r.result != HistoryResult::Open)
        r.asLeft = AllSettings(left);
    HistoryWrite w;
    w.param = ParamForKey("ao.end");
    w.from = 0;
    w.to = -1234;
    w.readBack = -1234;
    r.writes.push_back(w);
    r.otherWrites.push_back({2, "<newer>", "a", "b", "<c>", "d"});
    r.asFoundOther.push_back({"<key>", "\"value\""});
    r.files.push_back({"pump<3>.json", "ab"});
    r.hash = "0123";
    return r;
}

ReaderRecord listed(std::int64_t id, const std::string& tag)
{
    return {fakeRecord(id, tag), id, "2026-03-01T08:00:02.123456Z"};
}

class FakeCursor : public RecordCursor {
public:
    ServerError next(std::vector<ReaderRecord>& batch) override
    {
        batch.clear();
        if (left_-- > 0)
            batch = {listed(1, "=cmd|' /C calc'!A0"), listed(2, "<script>alert(1)</script>")};
        return {};
    }

private:
    int left_ = 2;
};

class FakeReader : public HistoryReader {
public:
    ServerError list(const RecordFilter& filter, const std::optional<ListKey>& after, int limit,
                     RecordList& list) override
    {
        list = {};
        for (int i = 0; i < std::min(limit, 3); ++i)
            list.records.push_back(listed(i + 1, filter.tag.empty() ? "<script>alert(1)</script>" : filter.tag));
        list.matching = 120;
        if (!after)
            list.next = ListKey{"2026-03-01T08:00:02.123456Z", 3};
        return {};
    }
    ServerError record(const std::string&, std::int64_t localId, RecordDetail& detail) override
    {
        if (localId == 0)
            return {ServerFault::NoRecord, {}};
        if (localId == 13)
            return {ServerFault::Refused, "<refused>"};
        detail = {};
        detail.listed = listed(localId, "<script>alert(1)</script>");
        detail.chain = localId % 2 ? ChainState::Broken : ChainState::Verified;
        if (detail.chain == ChainState::Broken)
            detail.faults = {{RecordChainFault::Content, localId}, {RecordChainFault::MissingBefore, localId - 1}};
        return {};
    }
    ServerError tagHistory(const std::string& tag, int, std::vector<ReaderRecord>& records,
                           std::int64_t& matching) override
    {
        records = {listed(1, tag), listed(2, tag)};
        matching = 900;
        return {};
    }
    ServerError exportRecords(const RecordFilter&, std::unique_ptr<RecordCursor>& cursor) override
    {
        cursor = std::make_unique<FakeCursor>();
        return {};
    }
    bool lost() const override { return false; }
};

// Signs in "reader" with the password "pw"; any other is wrong.
class FakeSource : public HistoryReaderSource {
public:
    SignInError connect(const std::string& login, const std::string& password,
                        std::unique_ptr<HistoryReader>& reader) override
    {
        if (login == "reader" && password == "pw") {
            reader = std::make_unique<FakeReader>();
            return {};
        }
        if (login == "away")
            return {SignInFault::Unreachable, "<no server>"};
        return {SignInFault::WrongLogin, {}};
    }
};

class FakeCertificates : public CertificateMaker {
public:
    std::optional<std::string> pdf(const HistoryRecord& r, int) override
    {
        if (r.id == 7)
            return std::nullopt;
        return "%PDF-fake " + r.context.tag;
    }
};

std::string substituted(std::string text, const std::string& session, const std::string& token)
{
    for (const auto& [mark, value] : {std::pair{std::string("@S"), session}, std::pair{std::string("@T"), token}})
        for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size())
            text.replace(at, mark.size(), value);
    return text;
}

void check(const WebResponse& r, const std::string& input)
{
    static const int Statuses[] = {200, 303, 400, 401, 403, 404, 405, 429, 500, 503};
    if (std::find(std::begin(Statuses), std::end(Statuses), r.status) == std::end(Statuses))
        fail("a status the handler never gives", std::to_string(r.status) + "\n" + input);
    for (const char* header : {"Content-Security-Policy", "X-Content-Type-Options", "Referrer-Policy",
                               "Strict-Transport-Security", "Cache-Control"})
        if (r.header(header).empty())
            fail("an answer without a header every answer carries", std::string(header) + "\n" + input);
    std::string body = r.body, part;
    if (r.stream)
        for (int parts = 0; r.stream(part) == WebResponse::Step::More && parts < 100; ++parts)
            body += part;
    if (r.header("Content-Type").starts_with("text/html") && body.find("<script") != std::string::npos)
        fail("a page carries a script", input + "\n" + body);
    for (const auto& [name, value] : r.headers)
        if (name == "Set-Cookie" && value.find("; Path=/; Secure; HttpOnly; SameSite=Strict") == std::string::npos)
            fail("a cookie without its flags", value + "\n" + input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    FakeSource source;
    FakeCertificates certificates;
    WebApp app(source, certificates, {true, "fuzz", nullptr});
    const WebClock::time_point now{std::chrono::hours(500000)};

    // One session, signed in through the form as a browser does.
    WebRequest form{"GET", "/signin", {}, "", "192.0.2.1"};
    const WebResponse page = app.handle(form, now);
    std::smatch m;
    const std::string cookie = page.header("Set-Cookie");
    const std::string formToken = cookie.substr(cookie.find('=') + 1, 64);
    WebRequest signIn{"POST", "/signin", {{"Cookie", "bh35q_form=" + formToken},
                                          {"Content-Type", "application/x-www-form-urlencoded"}},
                      "csrf=" + formToken + "&login=reader&password=pw", "192.0.2.1"};
    const WebResponse signedIn = app.handle(signIn, now);
    std::string session;
    for (const auto& [name, value] : signedIn.headers)
        if (name == "Set-Cookie" && value.starts_with("bh35q_session="))
            session = value.substr(14, 64);
    if (session.size() != 64)
        fail("the fake sign-in did not give a session", signedIn.body);
    const WebResponse list = app.handle({"GET", "/records", {{"Cookie", "bh35q_session=" + session}}, "", "192.0.2.1"}, now);
    const std::regex token("name=\"csrf\" value=\"([0-9a-f]{64})\"");
    if (!std::regex_search(list.body, m, token))
        fail("the list has no form token", list.body);
    const std::string csrf = m[1].str();

    // The fuzzer's request: method, target, cookies, content type, body, languages, client,
    // and a time in minutes after signing in.
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (int i = 0; i < 7; ++i) {
        const std::size_t end = input.find('\n', from);
        lines.push_back(input.substr(from, end == std::string::npos ? std::string::npos : end - from));
        from = end == std::string::npos ? input.size() : end + 1;
    }
    WebRequest request;
    request.method = lines[0];
    request.target = substituted(lines[1], session, csrf);
    if (!lines[2].empty())
        request.headers.emplace_back("Cookie", substituted(lines[2], session, csrf));
    if (!lines[3].empty())
        request.headers.emplace_back("Content-Type", lines[3]);
    request.body = substituted(lines[4], session, csrf);
    if (!lines[5].empty())
        request.headers.emplace_back("Accept-Language", lines[5]);
    request.client = lines[6];
    const std::string rest = input.substr(from);
    const int minutes = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) * 4;
    check(app.handle(request, now + std::chrono::minutes(minutes)), input);
    return 0;
}
