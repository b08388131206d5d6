/*
 * Builds the server's TLS context from `settings`: it sets the protocol options, cipher list and
 * server cipher preference, installs the passphrase callback, checks that both files can be read,
 * loads the chain and key, and confirms they match. Every failure throws std::runtime_error with a
 * short reason.
 */
#include "lb/TlsContext.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

#include <openssl/ssl.h>

#include "util/TlsCiphers.hpp"

namespace Velmora::LB {

namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL reports an unreadable file only as a generic library error.
void requireReadable(const std::string& path, const char* what)
{
    if (!std::ifstream(path).good()) {
        throw std::runtime_error(std::string("the ") + what + " file cannot be read");
    }
}

} // namespace

ssl::context loadTlsContext(const TlsSettings& settings)
{
    ssl::context context(ssl::context::tls_server);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    // OpenSSL returns 1 only when at least one cipher of the list is available, so any other
    // result leaves TLS 1.2 unusable and loading stops here.
    if (SSL_CTX_set_cipher_list(context.native_handle(), Util::TLS12_CIPHERS) != 1) {
        throw std::runtime_error("the TLS library offers none of the ECDHE ciphers with authenticated encryption");
    }
    // The server's cipher order wins over the client's.
    SSL_CTX_set_options(context.native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Always set, so an encrypted key never makes OpenSSL prompt on the terminal.
    context.set_password_callback(
        [passphrase = settings.passphrase](std::size_t, ssl::context::password_purpose) { return passphrase; });
    requireReadable(settings.certFile, "certificate");
    requireReadable(settings.keyFile, "private key");
    context.use_certificate_chain_file(settings.certFile);
    context.use_private_key_file(settings.keyFile, ssl::context::pem);
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        throw std::runtime_error("the private key does not match the certificate");
    }
    return context;
}

} // namespace Velmora::LB
