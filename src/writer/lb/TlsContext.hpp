#pragma once

#include <boost/asio/ssl/context.hpp>

#include "lb/LeaderBoardServer.hpp"

namespace Velmora::LB {

// The server side of TLS with the certificate chain and key of `settings`.
// Throws std::exception with the reason when they cannot be loaded or do not
// match; OpenSSL never prompts for the passphrase.
boost::asio::ssl::context loadTlsContext(const TlsSettings& settings);

} // namespace Velmora::LB
