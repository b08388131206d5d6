#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Messages.hpp"

namespace Velmora::HTTP {

// Why a request's Transfer-Encoding keeps it from being used, and what it is
// answered before the connection closes.
struct TransferCodingRefusal {
    unsigned status;
    // What is wrong with the field, for the log line: "... Transfer-Encoding \"x\" <reason>".
    std::string_view reason;
    // The field's values as received, joined by ", ".
    std::string codings;
};

// Whether the request's Transfer-Encoding (all its fields together, as one
// list) can be read the way the parser framed the body: only by chunked,
// named once and last, in an HTTP/1.1 request. The parser reads a body as
// chunked only when chunked ends the list, and otherwise reads no body at
// all, while a proxy in front may frame the same bytes differently; so
// anything else is refused before the request is used, and the connection
// closed, so nothing after it is read as a request of its own. Any
// Transfer-Encoding in a request before HTTP/1.1 is malformed, 400 (HTTP/1.0
// has no transfer codings: its peers frame the body otherwise); else a coding
// other than chunked (which is all this server decodes) is 501, and a list
// that does not name chunked exactly once (empty, or chunked twice) is
// malformed, 400. Names are compared without regard to letter case; empty
// list elements are skipped. None when the request has no Transfer-Encoding
// or it is chunked alone in HTTP/1.1.
std::optional<TransferCodingRefusal> refuseTransferCoding(const Request& request);

} // namespace Velmora::HTTP
