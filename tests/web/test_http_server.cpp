// The web view's HTTP server over real sockets: HTTPS with the configured certificate, the
// answers to requests too large or not HTTP at all, a client that sends nothing, the limit on
// connections, HEAD, and several requests on one connection. (No database is asked here:
// these are the pages and refusals that come before signing in.)
#include "web/http_server.h"

#include "core/web/server_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Stands in for a certificate maker because the app's constructor takes one. It returns no PDF for
// whatever record or language it is given, so the tests here need no drawing code.
class NoCertificates : public CertificateMaker {
public:
    std::optional<std::string> pdf(const HistoryRecord&, int) override { return std::nullopt; }
};

// How long the test waits for any answer: far above what the server needs.
constexpr std::chrono::seconds AnswerWait{10};

// A server on 127.0.0.1 with a port of the system's choice, serving on its own threads.
class Served {
public:
    // Opens the server before returning, so a test can read error() and port() straight away. The
    // app is told from the same certificate path whether there is a certificate: an empty path
    // gives plain HTTP, a non-empty one HTTPS. A failed open does not throw; its text is kept for
    // error().
    explicit Served(HttpLimits limits = {}, const std::filesystem::path& certificate = {},
                    const std::filesystem::path& key = {})
        : source_("host=127.0.0.1 port=1 dbname=none"), app_(source_, certificates_, {!certificate.empty(), "test", nullptr})
    {
        WebConfig config;
        config.database = "host=127.0.0.1 port=1 dbname=none";
        config.listenHost = "127.0.0.1";
        config.listenPort = 0;
        config.certificate = certificate;
        config.key = key;
        // Overrides whatever the caller put in threads; the caller's other limits pass through
        // unchanged.
        limits.threads = 2;
        server_ = std::make_unique<HttpServer>(app_, config, nullptr, limits);
        opened_ = server_->open();
        // An empty text means the server is listening. Only then is the thread started, so after a
        // failed open there is nothing to stop or join.
        if (opened_.empty())
            thread_ = std::thread([this] { server_->run(); });
    }
    // The thread is joinable only if the open succeeded. run() holds the thread until stop() is
    // called, so stop() has to come before join(), and the join has to come before the members are
    // destroyed, because the thread uses server_ and a std::thread destroyed while joinable ends
    // the program.
    ~Served()
    {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    const std::string& error() const { return opened_; }
    std::uint16_t port() const { return server_->port(); }

private:
    // Declaration order matters here: app_ is built from source_ and certificates_, and server_
    // from app_. Members are destroyed in reverse, so each outlives what was built on it.
    ServerReaderSource source_;
    NoCertificates certificates_;
    WebApp app_;
    std::unique_ptr<HttpServer> server_;
    std::string opened_;
    std::thread thread_;
};

// A plain connection to the server, every read bounded.
class Client {
public:
    explicit Client(std::uint16_t port) : stream_(io_)
    {
        stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::string& bytes)
    {
        stream_.expires_after(AnswerWait);
        net::write(stream_, net::buffer(bytes));
    }
    http::response<http::string_body> answer(bool head = false)
    {
        http::response_parser<http::string_body> parser;
        // An answer to HEAD carries a Content-Length but no body. Without the skip the parser
        // would go on waiting for bytes that never come.
        parser.skip(head);
        parser.body_limit(1 << 20);
        stream_.expires_after(AnswerWait);
        // May read past the end of this answer. The surplus stays in buffer_, which is why the
        // buffer belongs to the client and not to this call. A failed read throws and so fails the
        // test.
        http::read(stream_, buffer_, parser);
        return parser.release();
    }
    // Whether the server closed the connection (rather than the wait running out).
    bool closedByServer()
    {
        char byte;
        beast::error_code e;
        stream_.expires_after(AnswerWait);
        stream_.read_some(net::buffer(&byte, 1), e);
        // End of file is an orderly close; a reset can come instead when the server closes with
        // bytes of the request still unread. If a byte arrives, e stays clear and the result is
        // false, so call this only after the expected answers have been read.
        return e == net::error::eof || e == net::error::connection_reset;
    }

private:
    net::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

// Each header line in more must end in its own \r\n, since only the blank line that ends the
// request is added after it.
std::string Get(const std::string& target, const std::string& more = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + more + "\r\n";
}

void ExpectSecurityHeaders(const http::response<http::string_body>& r)
{
    EXPECT_EQ(r["Content-Security-Policy"], "default-src 'none'; style-src 'self'; img-src 'self'; "
                                            "form-action 'self'; frame-ancestors 'none'");
    EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r["Referrer-Policy"], "same-origin");
}

TEST(HttpServer, AnswersSeveralRequestsOnOneConnectionAndHeadWithoutABody)
{
    Served s;
    ASSERT_EQ(s.error(), "");
    Client c(s.port());
    c.send(Get("/style.css"));
    auto r = c.answer();
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r[http::field::content_type], "text/css; charset=utf-8");
    ExpectSecurityHeaders(r);
    // Kept to compare with the Content-Length that HEAD gives for the same page further down.
    const std::size_t length = r.body().size();
    c.send(Get("/signin"));
    r = c.answer();
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_NE(r.body().find("action=\"/signin\""), std::string::npos);
    EXPECT_EQ(r["Strict-Transport-Security"], "");  // plain HTTP: the proxy's to send
    c.send("HEAD /style.css HTTP/1.1\r\nHost: localhost\r\n\r\n");
    r = c.answer(true);
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r[http::field::content_length], std::to_string(length));
    EXPECT_TRUE(r.body().empty());
    c.send(Get("/style.css", "Connection: close\r\n"));
    EXPECT_EQ(c.answer().result_int(), 200);
    EXPECT_TRUE(c.closedByServer());
}

TEST(HttpServer, RefusesWhatIsTooLargeOrNotHttpAndCloses)
{
    HttpLimits limits;
    Served s(limits);
    ASSERT_EQ(s.error(), "");
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {Get("/records", "X-Filler: " + std::string(limits.headerBytes, 'x') + "\r\n"), 431},
        {"POST /signin HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(limits.bodyBytes + 1) + "\r\n\r\n" + std::string(limits.bodyBytes + 1, 'a'),
         413},
        {"HELLO THERE\r\n\r\n", 400},
        {"GET /records HTTP/1.1\r\nHost localhost\r\n\r\n", 400},
        {"GET /records HTTP/9.9\r\n\r\n", 400},
    };
    // Each request gets a new client, since the server is expected to close the connection after
    // refusing. The sizes come from limits, so the cases follow its defaults: the filler value
    // alone fills headerBytes, and the body is one byte over bodyBytes.
    for (const auto& q : cases) {
        Client c(s.port());
        try {
            c.send(q.request);
        } catch (const std::exception&) {
            // The server may answer and close before the whole body is sent.
        }
        const auto r = c.answer();
        // Only the first 40 characters are shown on failure, which keeps the long filler out of
        // the message.
        EXPECT_EQ(r.result_int(), q.status) << q.request.substr(0, 40);
        ExpectSecurityHeaders(r);
        EXPECT_TRUE(c.closedByServer());
    }
    // The server is still there for the next client.
    Client c(s.port());
    c.send(Get("/style.css"));
    EXPECT_EQ(c.answer().result_int(), 200);
}

TEST(HttpServer, ASlowClientIsDroppedAtTheRequestLimit)
{
    HttpLimits limits;
    limits.request = std::chrono::milliseconds(300);
    Served s(limits);
    ASSERT_EQ(s.error(), "");
    Client silent(s.port());
    EXPECT_TRUE(silent.closedByServer());
    Client halfway(s.port());
    // Stops in the middle of the Host line, so the server has some bytes but never a complete
    // header.
    halfway.send("GET /records HTTP/1.1\r\nHost: loc");
    EXPECT_TRUE(halfway.closedByServer());
    // Between requests on a kept connection, the same limit.
    Client idle(s.port());
    idle.send(Get("/style.css"));
    EXPECT_EQ(idle.answer().result_int(), 200);
    EXPECT_TRUE(idle.closedByServer());
}

TEST(HttpServer, ConnectionsBeyondTheLimitAreClosed)
{
    HttpLimits limits;
    limits.connections = 2;
    Served s(limits);
    ASSERT_EQ(s.error(), "");
    Client a(s.port()), b(s.port());
    // Both are served (and so counted) before the third comes.
    a.send(Get("/style.css"));
    EXPECT_EQ(a.answer().result_int(), 200);
    b.send(Get("/style.css"));
    EXPECT_EQ(b.answer().result_int(), 200);
    // The connect itself can succeed, as the system completes it before the server accepts; the
    // close that follows is what shows the limit. a and b are still in scope and hold both places.
    Client third(s.port());
    EXPECT_TRUE(third.closedByServer());
}

class Certificate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test runs going on at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("bh35q-web-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // The certificate is self-signed, so a client can load it as its own trust root. -nodes
        // leaves the key without a passphrase.
        const std::string command = "cd '" + folder.string() +
                                    "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                    "-addext subjectAltName=DNS:localhost -keyout web.key -out web.crt 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(Certificate, ServesHttpsWithTheCertificateAndSendsHsts)
{
    Served s({}, folder / "web.crt", folder / "web.key");
    ASSERT_EQ(s.error(), "");
    net::io_context io;
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file((folder / "web.crt").string());
    tls.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    stream.set_verify_callback(ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(stream).expires_after(AnswerWait);
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), s.port()));
    stream.handshake(ssl::stream_base::client);
    http::request<http::empty_body> request(http::verb::get, "/signin", 11);
    request.set(http::field::host, "localhost");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> r;
    http::read(stream, buffer, r);
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r["Strict-Transport-Security"], "max-age=31536000");
    ExpectSecurityHeaders(r);
    EXPECT_NE(std::string(r[http::field::set_cookie]).find("; Secure; HttpOnly; SameSite=Strict"), std::string::npos);

    // Plain HTTP to the HTTPS port gets no page.
    Client plain(s.port());
    // These bytes arrive where the server expects a TLS handshake. The check passes only if the
    // connection ends without a single byte in reply.
    plain.send(Get("/signin"));
    EXPECT_TRUE(plain.closedByServer());
}

TEST_F(Certificate, ACertificateOrKeyThatCannotBeUsedIsNamed)
{
    Served missing({}, folder / "none.crt", folder / "web.key");
    EXPECT_NE(missing.error().find("none.crt"), std::string::npos) << missing.error();
    // Makes a valid key that does not belong to web.crt, so both files can be read and only the
    // pairing is wrong.
    ASSERT_EQ(std::system(("cd '" + folder.string() + "' && openssl genrsa -out other.key 2048 2>/dev/null").c_str()), 0);
    Served mismatched({}, folder / "web.crt", folder / "other.key");
    EXPECT_NE(mismatched.error().find("other.key"), std::string::npos) << mismatched.error();
}

}  // namespace
