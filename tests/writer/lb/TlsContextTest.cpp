#include "lb/TlsContext.hpp"

#include <openssl/objects.h>
#include <openssl/ssl.h>

#include <string>

#include <gtest/gtest.h>

#include "support/TempDir.hpp"
#include "support/TestCertificate.hpp"

namespace {

using Velmora::TestSupport::KeyType;
using Velmora::TestSupport::makeTestCertificate;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TlsFiles;

// The live leaderboard's wss offers what the web server offers: forward
// secrecy and authenticated encryption only, whatever the key type.
TEST(TlsContextTest, OffersOnlyEcdheWithAeadCiphers)
{
    for (const KeyType type : {KeyType::EC, KeyType::RSA}) {
        TempDir dir;
        const TlsFiles files = makeTestCertificate(dir, "secret", type);
        auto context = Velmora::LB::loadTlsContext({files.cert, files.key, files.passphrase});
        SSL* ssl = SSL_new(context.native_handle());
        ASSERT_NE(ssl, nullptr);
        STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl);
        ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
            const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
            const std::string name = SSL_CIPHER_get_name(cipher);
            const int kx = SSL_CIPHER_get_kx_nid(cipher);
            // TLS 1.3 suites name no key exchange of their own (always ephemeral).
            EXPECT_TRUE(kx == NID_kx_ecdhe || kx == NID_kx_any) << name;
            EXPECT_EQ(SSL_CIPHER_is_aead(cipher), 1) << name;
        }
        SSL_free(ssl);
    }
}

} // namespace
