#pragma once

#include <memory>
#include <string>
#include <vector>

// The HTTP message types that handlers and sessions exchange, declared without
// Beast's headers: a translation unit that includes Beast takes long to
// compile, and most handler files only pass these messages along. Files that
// build or read a message include "BeastMessages.hpp", which checks that
// these declarations name Beast's own types.
namespace boost::beast {
namespace http {
template <class Allocator>
class basic_fields;
template <bool isRequest, class Body, class Fields>
class message;
template <class CharT, class Traits, class Allocator>
struct basic_string_body;
struct empty_body;
} // namespace http
} // namespace boost::beast

namespace Velmora::HTTP {

// A file from the file cache (FileStreamBody.hpp).
struct FileStreamBody;

using Fields = boost::beast::http::basic_fields<std::allocator<char>>;
using StringBody = boost::beast::http::basic_string_body<char, std::char_traits<char>, std::allocator<char>>;
using EmptyBody = boost::beast::http::empty_body;

// A parsed request: Beast's request with a string body.
using Request = boost::beast::http::message<true, StringBody, Fields>;
using StringResponse = boost::beast::http::message<false, StringBody, Fields>;
using FileResponse = boost::beast::http::message<false, FileStreamBody, Fields>;
using EmptyResponse = boost::beast::http::message<false, EmptyBody, Fields>;

// The values a route pattern captured from the request target, in pattern order.
using PathValues = std::vector<std::string>;

} // namespace Velmora::HTTP
