#pragma once

#include <string>
#include <string_view>

#include "util/LogRateLimiter.hpp"
#include "util/TextUtil.hpp"

namespace Velmora::HTTP {

// Text that came with a request (its target, method or a header value, or a
// path or message made from them) as a log line carries it: valid UTF-8 with
// control characters escaped (Util::toLogSafeText), so a client can put no
// terminal escape or forged line into an operator's log, whichever sink the
// line reaches. `Text` is any string view (std or Beast).
template <class Text>
std::string requestText(const Text& text)
{
    return Util::toLogSafeText(std::string_view(text.data(), text.size()));
}

// The error lines about single requests (failed, unanswered or twice answered
// requests, files that cannot be opened): a client sending a stream of bad
// requests cannot flood the log. One limiter for the process, made on first
// use and living as long as the process, like the route table; the limiter
// takes its own lock, so any thread may log through it.
Util::LogRateLimiter& requestErrorLines();

} // namespace Velmora::HTTP
