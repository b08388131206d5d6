#pragma once

#include <string>

#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

struct TlsFiles {
    std::string cert;
    std::string key;
    std::string passphrase;
};

// A self-signed certificate for localhost (cert.pem) and its private key
// (key.pem) in `dir`, made with the openssl program; the key is encrypted
// with `passphrase`, or stored plain when it is empty.
TlsFiles makeTestCertificate(const TempDir& dir, const std::string& passphrase);

} // namespace Velmora::TestSupport
