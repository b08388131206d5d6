#pragma once

#include <string>

#include "Messages.hpp"

namespace boost::beast::http {
template <bool isRequest, class Fields>
class header;
} // namespace boost::beast::http

namespace Velmora::HTTP {

// The header of an answer: its status line and fields, without the body.
using ResponseHeader = boost::beast::http::header<false, Fields>;

// The fields every answer carries, after its own: Date (now) and
// X-Content-Type-Options: nosniff. Both forms below write this one list, so
// a field added to it reaches every answer, whether the connection builds it
// as a message or writes a prepared file's header bytes.
void addCommonFields(ResponseHeader& header);
// The same fields as header lines ("Name: value" and CRLF each), appended to `text`.
void appendCommonFields(std::string& text);

// Appends the header as the connection writes it: the status line and each
// field, every line ended by CRLF, then the blank line that ends the header.
void appendHeaderBytes(std::string& text, const ResponseHeader& header);

} // namespace Velmora::HTTP
