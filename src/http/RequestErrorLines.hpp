#pragma once

#include "util/LogRateLimiter.hpp"

namespace Velmora::HTTP {

// The error lines about single requests (failed, unanswered or twice answered
// requests, files that cannot be opened): a client sending a stream of bad
// requests cannot flood the log. One limiter for the process, made on first
// use and living as long as the process, like the route table; the limiter
// takes its own lock, so any thread may log through it.
Util::LogRateLimiter& requestErrorLines();

} // namespace Velmora::HTTP
