#include "RequestErrorLines.hpp"

#include <spdlog/spdlog.h>

namespace Velmora::HTTP {

Util::LogRateLimiter& requestErrorLines()
{
    // The logging registry is made first, so it outlives the limiter, whose
    // destructor logs the last counts.
    static const auto logger = spdlog::default_logger();
    static Util::LogRateLimiter limiter;
    return limiter;
}

} // namespace Velmora::HTTP
