#include "TransferCoding.hpp"

#include <cstddef>

#include <boost/beast/core/string.hpp>

#include "BeastMessages.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view CHUNKED = "chunked";
constexpr std::string_view UNKNOWN_CODING = "names a transfer coding this server does not decode";
constexpr std::string_view NOT_CHUNKED_ONCE = "does not end in chunked named once";

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view WHITE_SPACE = " \t";
    const std::size_t first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

// The codings of one field value, each passed to `visit` (empty elements skipped).
template <class Visit>
void forEachCoding(std::string_view value, Visit&& visit)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view coding = trimmed(value.substr(0, comma));
        if (!coding.empty()) {
            visit(coding);
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
}

} // namespace

std::optional<TransferCodingRefusal> refuseTransferCoding(const Request& request)
{
    const auto fields = request.equal_range(http::field::transfer_encoding);
    if (fields.first == fields.second) {
        return std::nullopt;
    }
    std::string codings;
    std::size_t chunked = 0;
    bool unknown = false;
    for (auto field = fields.first; field != fields.second; ++field) {
        const std::string_view value(field->value().data(), field->value().size());
        codings.append(codings.empty() ? "" : ", ").append(value);
        forEachCoding(value, [&](std::string_view coding) {
            if (boost::beast::iequals(beastText(coding), beastText(CHUNKED))) {
                ++chunked;
            } else {
                unknown = true;
            }
        });
    }
    if (unknown) {
        return TransferCodingRefusal{501, UNKNOWN_CODING, std::move(codings)};
    }
    if (chunked != 1) {
        return TransferCodingRefusal{400, NOT_CHUNKED_ONCE, std::move(codings)};
    }
    return std::nullopt;
}

} // namespace Velmora::HTTP
