#pragma once

#include <string>

#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

struct TlsFiles {
    std::string cert;
    std::string key;
    std::string passphrase;
};

enum class KeyType { EC, RSA };

// A self-signed certificate for localhost (cert.pem) and its private key
// (key.pem) in `dir`, made with the openssl program; the key (an EC P-256
// key, or RSA 2048) is encrypted with `passphrase`, or stored plain when it is empty.
TlsFiles makeTestCertificate(const TempDir& dir, const std::string& passphrase, KeyType type = KeyType::EC);

} // namespace Velmora::TestSupport
