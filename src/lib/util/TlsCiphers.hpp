#pragma once

namespace Velmora::Util {

// The TLS 1.2 cipher suites both programs offer: forward secrecy and
// authenticated encryption only (no static-RSA key exchange, no CBC or SHA-1
// suites). TLS 1.3 suites, where offered, all have both already.
inline constexpr const char* TLS12_CIPHERS = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                             "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                             "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

} // namespace Velmora::Util
