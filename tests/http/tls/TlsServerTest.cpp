/*
 * Runs the HTTP server with TLS against real clients. Each test makes a temporary certificate and
 * key and starts a RunningHttpServer with one I/O thread through tlsOptions. It then checks the
 * negotiated version, the cipher policy, handshake failures, connection closing and the log lines
 * these leave. Key-loading failures are checked without a running server: startFailure calls
 * start() on a VelmoraHttp directly and returns the exception's message.
 */
#include "VelmoraHttp.hpp"

#include <openssl/ssl.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/TestCertificate.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::HTTP::VelmoraHttp;
using Velmora::TestSupport::ClientResponse;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::KeyType;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::makeTestCertificate;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::standInDocumentRoot;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TlsClientOptions;
using Velmora::TestSupport::TlsFiles;

// Contains a space; it encrypts the fixture's key and is checked never to appear in the log.
const std::string PASSPHRASE = "apex-Kerb 7";

RunningHttpServer::Options tlsOptions(const TlsFiles& files, const std::string& passphrase)
{
    RunningHttpServer::Options options;
    options.ssl = true;
    options.certificateFile = files.cert;
    options.keyFile = files.key;
    options.passphrase = passphrase;
    // A single I/O thread makes the order in which connections are handled predictable, which
    // ClientLeavingDuringTheHandshakeIsNotAnError relies on.
    options.threads = 1;
    return options;
}

// The message start() fails with for these TLS files.
std::string startFailure(const TlsFiles& files, const std::string& passphrase)
{
    // Port 0 and one thread, with ssl on, so start() loads the given certificate and key.
    VelmoraHttp server("127.0.0.1", 0, 1, true, files.cert, files.key, passphrase);
    try {
        server.start();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Returned when start() succeeds, so a check for a failure prefix fails visibly.
    return "started";
}

class TlsServerTest : public testing::Test {
protected:
    // Members are built in declaration order: the directory comes before the files written into
    // it, and the config and log capture come before the server. The server is destroyed first, so
    // it stops before they go.
    TempDir dir;
    TlsFiles files = makeTestCertificate(dir, PASSPHRASE);
    ScopedHttpConfig config;
    LogCapture log;
    RunningHttpServer server{tlsOptions(files, PASSPHRASE)};
};

TEST_F(TlsServerTest, ServesOverTls12WithAnEncryptedKey)
{
    // Default client options negotiate TLS 1.2, and the same client sends three requests over its
    // connection.
    HttpClient client(server.port(), TlsClientOptions{});
    EXPECT_EQ(client.tlsVersion(), "TLSv1.2");
    for (int i = 0; i < 3; ++i) {
        const ClientResponse response = client.request("/bestlap");
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.body, readFile(standInDocumentRoot() / "bestlap.html"));
    }
    // Connection: close must make the server end the session after answering, which it logs.
    client.send("/driver", "GET", {{"Connection", "close"}});
    EXPECT_EQ(client.read().status, 200u);
    EXPECT_TRUE(client.waitClosedByServer());
    EXPECT_TRUE(eventually([&] { return log.contains("Closing SSLSession connection to: 127.0.0.1"); })) << log.dump();
    EXPECT_FALSE(log.contains(PASSPHRASE));
}

TEST_F(TlsServerTest, OtherProtocolVersionsAndPlainClientsFailTheHandshake)
{
    // A client allowing only TLS 1.3 and a plain client sending cleartext HTTP each fail the
    // handshake. The log must show two warnings and two closings, one pair per client.
    EXPECT_THROW(HttpClient(server.port(), TlsClientOptions{TLS1_3_VERSION, TLS1_3_VERSION, ""}), std::exception);

    HttpClient plain(server.port());
    plain.sendRaw("GET /bestlap HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(plain.waitClosedByServer());
    EXPECT_TRUE(eventually([&] {
        return log.countContaining(spdlog::level::warn, "Error in performing SSL handshake: ") == 2 &&
               log.count(spdlog::level::info, "Closing SSLSession connection to: 127.0.0.1") == 2;
    })) << log.dump();

    // The server goes on.
    EXPECT_EQ(HttpClient(server.port(), TlsClientOptions{}).request("/driver").status, 200u);
}

TEST_F(TlsServerTest, ClientLeavingDuringTheHandshakeIsNotAnError)
{
    {
        // Connects and disconnects without starting a handshake.
        HttpClient plain(server.port());
    }
    // One I/O thread: the first connection's end is handled before this
    // client's handshake and request are.
    HttpClient client(server.port(), TlsClientOptions{});
    EXPECT_EQ(client.request("/driver").status, 200u);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "New connection from: 127.0.0.1"), 2u) << log.dump();
    // An empty substring matches every message, so these count all warnings and errors.
    EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 0u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 0u) << log.dump();
}

// Over TLS as on plain TCP: a request whose framing a proxy may read
// otherwise (here chunked in HTTP/1.0, which knows no transfer coding) is
// refused, and the request behind it on the connection is never answered.
TEST_F(TlsServerTest, AFramingRefusalClosesTheConnectionBeforeTheNextRequest)
{
    HttpClient client(server.port(), TlsClientOptions{});
    // An HTTP/1.0 request with a chunked body, followed by a second request marked by the query
    // word following.
    client.sendRaw("GET /bestlap HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                   "GET /driver?following HTTP/1.1\r\nHost: x\r\n\r\n");
    const ClientResponse response = client.read();
    EXPECT_EQ(response.status, 400u);
    EXPECT_FALSE(response.keepAlive);
    EXPECT_TRUE(client.waitClosedByServer());
    // No debug line mentions the second request, so it was never parsed.
    EXPECT_EQ(log.countContaining(spdlog::level::debug, "following"), 0u) << log.dump();
}

// Only ECDHE key exchange with authenticated encryption: no static-RSA key
// exchange, no CBC suites (SHA-1 or SHA-2), for RSA and EC certificates alike.
TEST(TlsServerCipherTest, OnlyEcdheWithAeadCiphersAreAccepted)
{
    struct Case {
        std::string ciphers;
        bool accepted;
    };
    const std::vector<std::pair<KeyType, std::vector<Case>>> byKey = {
        {KeyType::RSA,
         {{"ECDHE-RSA-AES128-GCM-SHA256", true},
          {"ECDHE-RSA-AES256-GCM-SHA384", true},
          {"ECDHE-RSA-CHACHA20-POLY1305", true},
          {"AES128-SHA", false},
          {"AES256-GCM-SHA384", false},
          {"ECDHE-RSA-AES128-SHA", false},
          {"ECDHE-RSA-AES256-SHA384", false},
          {"DHE-RSA-AES128-GCM-SHA256", false}}},
        {KeyType::EC,
         {{"ECDHE-ECDSA-AES128-GCM-SHA256", true},
          {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
          {"ECDHE-ECDSA-AES128-SHA", false},
          {"ECDHE-ECDSA-AES128-SHA256", false}}},
    };
    for (const auto& [type, cases] : byKey) {
        TempDir dir;
        // One server per key type, with an unencrypted key.
        const TlsFiles files = makeTestCertificate(dir, "", type);
        ScopedHttpConfig config;
        RunningHttpServer server(tlsOptions(files, ""));
        for (const Case& c : cases) {
            TlsClientOptions client;
            // Capped at TLS 1.2 so the cipher list alone decides the suite; in OpenSSL that list
            // does not set TLS 1.3 suites.
            client.maxVersion = TLS1_2_VERSION;
            client.ciphers = c.ciphers;
            if (c.accepted) {
                EXPECT_EQ(HttpClient(server.port(), client).request("/bestlap").status, 200u) << c.ciphers;
            } else {
                EXPECT_THROW(HttpClient(server.port(), client), std::exception) << c.ciphers;
            }
        }
    }
}

TEST(TlsServerSetupTest, KeyLoadingFailuresNameTheStep)
{
    TempDir dir;
    const TlsFiles encrypted = makeTestCertificate(dir, PASSPHRASE);
    // A wrong or empty passphrase fails at key loading, and the error text does not echo the
    // passphrase given.
    EXPECT_TRUE(startFailure(encrypted, "wrong").starts_with("use_private_key_file"))
        << startFailure(encrypted, "wrong");
    EXPECT_TRUE(startFailure(encrypted, "").starts_with("use_private_key_file"));
    EXPECT_EQ(startFailure(encrypted, "wrong").find("wrong"), std::string::npos);

    TlsFiles missing = encrypted;
    missing.cert = (dir.path() / "missing.pem").string();
    // A missing certificate file fails at the certificate chain step, and a missing key file at
    // the key step.
    EXPECT_TRUE(startFailure(missing, PASSPHRASE).starts_with("use_certificate_chain_file"));
    TlsFiles noKey = encrypted;
    noKey.key = (dir.path() / "missing-key.pem").string();
    EXPECT_TRUE(startFailure(noKey, PASSPHRASE).starts_with("use_private_key_file"));
}

TEST(TlsServerSetupTest, PlainKeyLoadsWhateverThePassphrase)
{
    TempDir dir;
    const TlsFiles plainKey = makeTestCertificate(dir, "");
    ScopedHttpConfig config;
    // An unencrypted key loads even when a passphrase is configured.
    RunningHttpServer server(tlsOptions(plainKey, "not asked for"));
    EXPECT_EQ(HttpClient(server.port(), TlsClientOptions{}).request("/bestlap").status, 200u);
}

} // namespace
