#pragma once

#include "Messages.hpp"

namespace Velmora::HTTP {

// The "Server" header of every answer the server builds.
inline constexpr const char* SERVER_NAME = "boost-beast";

// The error answer of `status` (400, 404, 413, 431, 500, 501, 503; any other
// status gets the server-error body): a short JSON body naming the error, in
// the request's HTTP version, kept alive exactly when the request asks for it.
// Used by ControllerBase and by the answers below it (files), so neither has
// to reach up for the other.
StringResponse errorAnswer(unsigned status, const Request& request);

} // namespace Velmora::HTTP
