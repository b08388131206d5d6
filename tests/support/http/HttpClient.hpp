#pragma once

// A small Beast client for the web server's socket tests, on loopback. Every
// operation waits at most its deadline (default 10 s) and then throws, so a
// server that stops answering fails the test instead of hanging it:
//
//     HttpClient client(port);                       // or HttpClient(port, TlsClientOptions{})
//     ClientResponse r = client.request("/bestlap");  // keep-alive: the next one uses the same connection
//     client.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /driver HTTP/1.1\r\n...");  // pipelined
//     r = client.read();                             // one response at a time
//     EXPECT_TRUE(client.waitClosedByServer());

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http/HttpAnswer.hpp"

namespace Velmora::TestSupport {

using ClientResponse = HttpAnswer;

struct TlsClientOptions {
    // OpenSSL protocol versions (TLS1_2_VERSION, TLS1_3_VERSION); 0 leaves the default.
    int minVersion = 0;
    int maxVersion = 0;
    // The TLS 1.2 cipher suites offered (OpenSSL's list syntax); empty leaves the default.
    std::string ciphers;
};

class HttpClient {
public:
    static constexpr std::chrono::seconds DEFAULT_DEADLINE{10};

    // Connects to `address`:`port` (a numeric loopback address), with a TLS
    // handshake when `tls` is given.
    explicit HttpClient(std::uint16_t port, std::optional<TlsClientOptions> tls = std::nullopt,
                        std::chrono::steady_clock::duration deadline = DEFAULT_DEADLINE,
                        const std::string& address = "127.0.0.1");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void sendRaw(std::string_view bytes);
    // Sends an HTTP/1.1 request with Host set, plus `fields`.
    void send(const std::string& target, const std::string& method = "GET", const HeaderFields& fields = {},
              unsigned version = 11);
    // Reads one response; `head` for the answer to a HEAD request (no body follows).
    ClientResponse read(bool head = false);
    // Reads one response and returns its bytes as they arrived: the header,
    // then as many bytes as its Content-Length says (none for `head`).
    std::string readRaw(bool head = false);
    ClientResponse request(const std::string& target, const std::string& method = "GET",
                           const HeaderFields& fields = {});

    // True once the server has ended the connection (end of stream or reset)
    // within `wait`; bytes that still arrive are read and dropped.
    bool waitClosedByServer(std::chrono::steady_clock::duration wait = DEFAULT_DEADLINE);
    // The TLS version text of the connection ("TLSv1.2"); empty on plain TCP.
    std::string tlsVersion() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Velmora::TestSupport
