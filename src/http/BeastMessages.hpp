#pragma once

#include <string_view>
#include <type_traits>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "FileStreamBody.hpp"
#include "Messages.hpp"

// Beast's message headers, for the files that build or read messages.
namespace Velmora::HTTP {

static_assert(std::is_same_v<Request, boost::beast::http::request<boost::beast::http::string_body>>);
static_assert(std::is_same_v<StringResponse, boost::beast::http::response<boost::beast::http::string_body>>);
static_assert(std::is_same_v<EmptyResponse, boost::beast::http::response<boost::beast::http::empty_body>>);

// Our texts as Beast takes them (Boost 1.74's string_view is not std's).
inline boost::beast::string_view beastText(std::string_view text)
{
    return {text.data(), text.size()};
}

} // namespace Velmora::HTTP
