/*
 * Implements HttpClient on a single-threaded io_context that runs only inside Impl::run, so each
 * socket operation is started and then driven to its end synchronously under the deadline. The
 * constructor creates either a plain or a TLS stream, connects and, for TLS, handshakes. send,
 * sendRaw, read and readRaw then all use that one stream and share one flat buffer, so bytes read
 * past one response stay for the next read. Failures, timeouts included, surface as exceptions.
 */
#include "support/http/HttpClient.hpp"

#include <array>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include "BeastMessages.hpp"
#include "support/http/RouteTestSupport.hpp"

namespace Velmora::TestSupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

struct HttpClient::Impl {
    explicit Impl(std::chrono::steady_clock::duration deadline) : deadline(deadline) {}

    // The TLS stream wraps a tcp_stream, so both kinds reach the same tcp_stream, which carries
    // the deadline timer and the connect call.
    beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

    // Runs one asynchronous operation to its end under the deadline; throws
    // with `what` and the error when it fails.
    template <class Start>
    void run(const char* what, Start start)
    {
        std::optional<ErrorCode> outcome;
        // The timer is armed before each operation starts, so every call gets the full deadline
        // anew; when it expires, the operation fails with beast::error::timeout.
        lowest().expires_after(deadline);
        start([&outcome](ErrorCode ec, auto&&...) { outcome = ec; });
        // run() leaves the io_context stopped once it runs out of work, so it must be restarted
        // before each new operation.
        ioContext.restart();
        ioContext.run();
        // No outcome means run() returned without the handler having been called.
        if (!outcome) {
            throw std::runtime_error(std::string(what) + ": did not complete");
        }
        if (*outcome) {
            throw boost::system::system_error(*outcome, what);
        }
    }

    // Calls `operation` with whichever stream the constructor created, so callers write one
    // generic lambda that serves both plain and TLS.
    template <class Operation>
    void withStream(Operation operation)
    {
        if (tls) {
            operation(*tls);
        } else {
            operation(*plain);
        }
    }

    std::chrono::steady_clock::duration deadline;
    asio::io_context ioContext;
    asio::ssl::context tlsContext{asio::ssl::context::tls_client};
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
};

HttpClient::HttpClient(std::uint16_t port, std::optional<TlsClientOptions> tlsOptions,
                       std::chrono::steady_clock::duration deadline, const std::string& address)
    : impl(std::make_unique<Impl>(deadline))
{
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    if (tlsOptions) {
        // Protocol bounds, cipher list and verify mode are set on the context before the TLS
        // stream is created from it.
        if (tlsOptions->minVersion != 0) {
            SSL_CTX_set_min_proto_version(impl->tlsContext.native_handle(), tlsOptions->minVersion);
        }
        if (tlsOptions->maxVersion != 0) {
            SSL_CTX_set_max_proto_version(impl->tlsContext.native_handle(), tlsOptions->maxVersion);
        }
        // SSL_CTX_set_cipher_list returns 1 only when it accepted at least one suite from the
        // list.
        if (!tlsOptions->ciphers.empty() &&
            SSL_CTX_set_cipher_list(impl->tlsContext.native_handle(), tlsOptions->ciphers.c_str()) != 1) {
            throw std::runtime_error("the TLS library knows none of " + tlsOptions->ciphers);
        }
        // The server's certificate is not verified, so a self-signed test certificate is accepted.
        impl->tlsContext.set_verify_mode(asio::ssl::verify_none);
        impl->tls.emplace(impl->ioContext, impl->tlsContext);
    } else {
        impl->plain.emplace(impl->ioContext);
    }
    impl->run("connect", [&](auto handler) { impl->lowest().async_connect(endpoint, handler); });
    if (impl->tls) {
        impl->run("handshake",
                  [&](auto handler) { impl->tls->async_handshake(asio::ssl::stream_base::client, handler); });
    }
}

HttpClient::~HttpClient() = default;

void HttpClient::sendRaw(std::string_view bytes)
{
    impl->withStream([&](auto& stream) {
        impl->run("write", [&](auto handler) { asio::async_write(stream, asio::buffer(bytes), handler); });
    });
}

void HttpClient::send(const std::string& target, const std::string& method, const HeaderFields& fields,
                      unsigned version)
{
    const HTTP::Request request = makeRequest(target, method, fields, version);
    impl->withStream(
        [&](auto& stream) { impl->run("write", [&](auto handler) { http::async_write(stream, request, handler); }); });
}

ClientResponse HttpClient::read(bool head)
{
    http::response_parser<http::string_body> parser;
    // The body limit is raised to 64 MiB; skip(head) tells the parser that no body follows the
    // header, whatever Content-Length says.
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    impl->withStream([&](auto& stream) {
        // http::async_read may read past this response into impl->buffer; those bytes stay there
        // for the next read or readRaw.
        impl->run("read", [&](auto handler) { http::async_read(stream, impl->buffer, parser, handler); });
    });
    const auto& message = parser.get();
    ClientResponse response;
    response.status = message.result_int();
    response.version = message.version();
    response.keepAlive = message.keep_alive();
    for (const auto& field : message) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = message.body();
    return response;
}

std::string HttpClient::readRaw(bool head)
{
    // A view of the bytes received but not yet consumed; it is taken anew after each read because
    // prepare and commit can move the buffer's storage.
    const auto received = [this] {
        return std::string_view(static_cast<const char*>(impl->buffer.data().data()), impl->buffer.size());
    };
    const auto readMore = [this] {
        std::size_t read = 0;
        impl->withStream([&](auto& stream) {
            impl->run("read", [&](auto handler) {
                // The wrapper keeps the byte count so that commit below makes exactly those bytes
                // readable; on an error run throws first and nothing is committed.
                stream.async_read_some(impl->buffer.prepare(64 * 1024),
                                       [handler, &read](ErrorCode ec, std::size_t bytes) mutable {
                                           read = bytes;
                                           handler(ec, bytes);
                                       });
            });
        });
        impl->buffer.commit(read);
    };
    std::size_t headerEnd = std::string_view::npos;
    while ((headerEnd = received().find("\r\n\r\n")) == std::string_view::npos) {
        readMore();
    }
    // Example: a header whose blank line starts at offset 96 gives headerSize 100. With
    // Content-Length 5, the loop below reads until 105 bytes are held, and consume drops those
    // 105, leaving any pipelined bytes after them.
    const std::size_t headerSize = headerEnd + 4;
    std::size_t bodySize = 0;
    if (!head) {
        // An empty_body parser with skip(true) reads only the header to learn Content-Length;
        // without that field the body counts as zero bytes.
        http::response_parser<http::empty_body> parser;
        parser.skip(true);
        ErrorCode ec;
        parser.put(asio::buffer(received().data(), headerSize), ec);
        if (ec) {
            throw boost::system::system_error(ec, "parse the header");
        }
        bodySize = static_cast<std::size_t>(parser.content_length().value_or(0));
    }
    while (received().size() < headerSize + bodySize) {
        readMore();
    }
    std::string raw(received().substr(0, headerSize + bodySize));
    impl->buffer.consume(raw.size());
    return raw;
}

ClientResponse HttpClient::request(const std::string& target, const std::string& method, const HeaderFields& fields)
{
    send(target, method, fields);
    return read(method == "HEAD");
}

bool HttpClient::waitClosedByServer(std::chrono::steady_clock::duration wait)
{
    const auto previous = impl->deadline;
    impl->deadline = wait;
    std::array<char, 4096> chunk{};
    bool closed = false;
    try {
        // The loop ends only through an exception. Each read gets the full `wait` anew, so data
        // that keeps arriving extends the total time.
        while (true) {
            impl->withStream([&](auto& stream) {
                impl->run("read", [&](auto handler) { stream.async_read_some(asio::buffer(chunk), handler); });
            });
        }
    } catch (const boost::system::system_error& e) {
        // A timeout means the connection stayed open; end of stream, a reset or any other socket
        // error counts as closed.
        closed = e.code() != beast::error::timeout;
    }
    impl->deadline = previous;
    return closed;
}

std::string HttpClient::tlsVersion() const
{
    return impl->tls ? SSL_get_version(impl->tls->native_handle()) : "";
}

} // namespace Velmora::TestSupport
