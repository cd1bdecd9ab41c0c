#include "web/http_server.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

namespace {

// How often sessions that have expired are ended without waiting for a request.
constexpr std::chrono::minutes SweepEvery{1};

template <class Stream>
auto& tcpOf(Stream& s)
{
    return beast::get_lowest_layer(s);
}

// One client's connection: requests read one after another, each answered before the next
// is read. Plain (beast::tcp_stream) or TLS (beast::ssl_stream over one).
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    template <class... Args>
    Connection(WebApp& app, const HttpLimits& limits, std::atomic<int>& open, std::string client, Args&&... args)
        : app_(app), limits_(limits), open_(open), client_(std::move(client)), stream_(std::forward<Args>(args)...)
    {
        ++open_;
    }
    ~Connection() { --open_; }

    void start()
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read();
        } else {
            tcpOf(stream_).expires_after(limits_.handshake);
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code e) {
                if (!e)
                    self->read();
            });
        }
    }

private:
    void read()
    {
        parser_.emplace();
        parser_->header_limit(limits_.headerBytes);
        parser_->body_limit(limits_.bodyBytes);
        tcpOf(stream_).expires_after(limits_.request);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code e, std::size_t) { self->onRead(e); });
    }

    void onRead(beast::error_code e)
    {
        if (e == http::error::end_of_stream || e == beast::error::timeout || e == net::error::operation_aborted ||
            e == net::error::connection_reset || e == net::error::eof || e.category() == net::error::get_ssl_category() ||
            e == net::ssl::error::stream_truncated)
            return close();
        if (e) {
            // Not HTTP, or more than a request may be: answered once, then the connection is closed.
            const int status = e == http::error::header_limit ? 431 : e == http::error::body_limit ? 413 : 400;
            return send(app_.refusal(status), false, false);
        }
        const auto& message = parser_->get();
        WebRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = message.body();
        request.client = client_;
        const bool head = message.method() == http::verb::head;
        const bool keepAlive = message.keep_alive();
        WebResponse response = app_.handle(request, WebClock::now());
        send(std::move(response), keepAlive, head);
    }

    void send(WebResponse response, bool keepAlive, bool head)
    {
        keepAlive_ = keepAlive;
        if (response.stream && !head)
            return sendStream(std::move(response));
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(11);
        res->result(static_cast<unsigned>(response.status));
        for (const auto& [name, value] : response.headers)
            res->insert(name, value);
        res->keep_alive(keepAlive);
        const std::size_t length = response.body.size();
        if (head) {
            res->content_length(length);  // the GET's length, without its body
        } else {
            res->body() = std::move(response.body);
            res->prepare_payload();
        }
        tcpOf(stream_).expires_after(limits_.write);
        http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code e, std::size_t) {
            self->afterAnswer(e);
        });
    }

    // An answer made as it goes: chunked, each part written before the next is made.
    void sendStream(WebResponse response)
    {
        stream_fn_ = std::move(response.stream);
        head_ = std::make_unique<http::response<http::empty_body>>();
        head_->version(11);
        head_->result(static_cast<unsigned>(response.status));
        for (const auto& [name, value] : response.headers)
            head_->insert(name, value);
        head_->keep_alive(keepAlive_);
        head_->chunked(true);
        serializer_ = std::make_unique<http::response_serializer<http::empty_body>>(*head_);
        tcpOf(stream_).expires_after(limits_.write);
        http::async_write_header(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code e, std::size_t) {
            if (e)
                return self->close();
            self->nextPart();
        });
    }

    void nextPart()
    {
        const WebResponse::Step step = stream_fn_(part_);
        if (step == WebResponse::Step::Failed) {
            // The body cannot be finished: the client sees it cut short, not a whole answer.
            stream_fn_ = nullptr;
            return close();
        }
        tcpOf(stream_).expires_after(limits_.write);
        if (step == WebResponse::Step::End) {
            stream_fn_ = nullptr;  // the export's connection to the database is let go now
            net::async_write(stream_, http::make_chunk_last(), [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                self->serializer_.reset();
                self->head_.reset();
                self->afterAnswer(e);
            });
            return;
        }
        if (part_.empty())
            return nextPart();
        net::async_write(stream_, http::make_chunk(net::buffer(part_)),
                         [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                             if (e)
                                 return self->close();
                             self->nextPart();
                         });
    }

    void afterAnswer(beast::error_code e)
    {
        if (e || !keepAlive_)
            return close();
        read();
    }

    void close()
    {
        stream_fn_ = nullptr;
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            stream_.close();
        } else {
            tcpOf(stream_).expires_after(limits_.handshake);
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { tcpOf(self->stream_).close(); });
        }
    }

    WebApp& app_;
    const HttpLimits& limits_;
    std::atomic<int>& open_;
    std::string client_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = false;
    std::function<WebResponse::Step(std::string&)> stream_fn_;
    std::string part_;
    std::unique_ptr<http::response<http::empty_body>> head_;
    std::unique_ptr<http::response_serializer<http::empty_body>> serializer_;
};

}  // namespace

struct HttpServer::Impl {
    WebApp& app;
    WebConfig config;
    Log log;
    HttpLimits limits;
    // Before the io_context: what its handlers (the connections) use outlives them.
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    std::optional<ssl::context> tls;
    net::io_context io{limits.threads};
    tcp::acceptor acceptor{io};
    net::steady_timer sweeper{io};
    std::optional<net::signal_set> signals;

    Impl(WebApp& a, const WebConfig& c, Log l, HttpLimits h) : app(a), config(c), log(std::move(l)), limits(h) {}

    void accept()
    {
        acceptor.async_accept(net::make_strand(io), [this](beast::error_code e, tcp::socket socket) {
            if (e == net::error::operation_aborted || stopping)
                return;
            if (!e) {
                beast::error_code ignored;
                const tcp::endpoint peer = socket.remote_endpoint(ignored);
                if (open >= limits.connections) {
                    socket.close(ignored);  // as many as the limit are open already
                } else {
                    const std::string client = peer.address().to_string();
                    // An answer goes out as soon as it is written: held back for the client's
                    // acknowledgement of the part before it (Nagle's rule), the end of a page
                    // that took more than one TLS record waited for the client's delayed
                    // acknowledgement, 40 ms.
                    socket.set_option(tcp::no_delay(true), ignored);
                    if (tls)
                        std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(app, limits, open, client,
                                                                                         std::move(socket), *tls)
                            ->start();
                    else
                        std::make_shared<Connection<beast::tcp_stream>>(app, limits, open, client, std::move(socket))
                            ->start();
                }
            }
            accept();
        });
    }

    void sweep()
    {
        sweeper.expires_after(SweepEvery);
        sweeper.async_wait([this](beast::error_code e) {
            if (e)
                return;
            app.sweep(WebClock::now());
            sweep();
        });
    }
};

HttpServer::HttpServer(WebApp& app, const WebConfig& config, Log log, HttpLimits limits)
    : impl_(std::make_unique<Impl>(app, config, std::move(log), limits))
{
}

HttpServer::~HttpServer() = default;

std::string HttpServer::open()
{
    Impl& s = *impl_;
    if (s.config.tls()) {
        s.tls.emplace(ssl::context::tls_server);
        s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::single_dh_use);
        SSL_CTX_set_min_proto_version(s.tls->native_handle(), TLS1_2_VERSION);
        beast::error_code e;
        s.tls->use_certificate_chain_file(s.config.certificate.string(), e);
        if (e)
            return "cannot use the certificate " + s.config.certificate.string() + ": " + e.message();
        s.tls->use_private_key_file(s.config.key.string(), ssl::context::pem, e);
        if (e)
            return "cannot use the key " + s.config.key.string() + ": " + e.message();
        if (SSL_CTX_check_private_key(s.tls->native_handle()) != 1)
            return "the key " + s.config.key.string() + " is not the certificate's";
    }
    beast::error_code e;
    std::string host = s.config.listenHost == "localhost" ? "127.0.0.1" : s.config.listenHost;
    const net::ip::address address = net::ip::make_address(host, e);
    if (e)
        return "cannot listen on " + s.config.listenHost + ": not an IP address";
    const tcp::endpoint at(address, s.config.listenPort);
    s.acceptor.open(at.protocol(), e);
    if (!e)
        s.acceptor.set_option(net::socket_base::reuse_address(true), e);
    if (!e)
        s.acceptor.bind(at, e);
    if (!e)
        s.acceptor.listen(net::socket_base::max_listen_connections, e);
    if (e)
        return "cannot listen on " + s.config.listenHost + ":" + std::to_string(s.config.listenPort) + ": " + e.message();
    return {};
}

std::uint16_t HttpServer::port() const
{
    beast::error_code e;
    return impl_->acceptor.local_endpoint(e).port();
}

void HttpServer::run()
{
    Impl& s = *impl_;
    s.accept();
    s.sweep();
    if (s.log)
        s.log(std::string("serving ") + (s.tls ? "https" : "http") + " on " + s.config.listenHost + ":" +
              std::to_string(port()));
    std::vector<std::thread> threads;
    for (int i = 1; i < s.limits.threads; ++i)
        threads.emplace_back([&s] { s.io.run(); });
    s.io.run();
    for (std::thread& t : threads)
        t.join();
}

void HttpServer::stop()
{
    Impl& s = *impl_;
    s.stopping = true;
    net::post(s.io, [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        s.sweeper.cancel();
        if (s.signals)
            s.signals->cancel();
        s.io.stop();
    });
}

void HttpServer::stopOnSignals()
{
    Impl& s = *impl_;
    s.signals.emplace(s.io, SIGINT, SIGTERM);
    s.signals->async_wait([this](beast::error_code e, int) {
        if (!e)
            stop();
    });
}
