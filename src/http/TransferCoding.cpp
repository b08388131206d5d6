#include "TransferCoding.hpp"

#include <array>
#include <cstddef>

#include <boost/beast/core/string.hpp>

#include "BeastMessages.hpp"

namespace Velmora::HTTP {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view CHUNKED = "chunked";
// The first HTTP version whose messages may be framed by a transfer coding.
constexpr unsigned HTTP_1_1 = 11;

// What the field and the request's version say about the framing.
struct Framing {
    bool beforeHttp11 = false;
    bool unknownCoding = false;
    bool notChunkedOnce = false;
};

struct Refusal {
    bool Framing::*applies;
    unsigned status;
    std::string_view reason;
};

// In order, the first that applies. An HTTP/1.0 peer (a proxy among them)
// knows no transfer coding and frames the bytes after the header otherwise,
// so such a request is faulty whatever coding it names; it is malformed (400)
// like a list that does not name chunked once.
constexpr std::array REFUSALS{
    Refusal{&Framing::beforeHttp11, 400, "is not allowed in a request before HTTP/1.1"},
    Refusal{&Framing::unknownCoding, 501, "names a transfer coding this server does not decode"},
    Refusal{&Framing::notChunkedOnce, 400, "does not end in chunked named once"},
};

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
    Framing framing;
    framing.beforeHttp11 = request.version() < HTTP_1_1;
    for (auto field = fields.first; field != fields.second; ++field) {
        const std::string_view value(field->value().data(), field->value().size());
        codings.append(codings.empty() ? "" : ", ").append(value);
        forEachCoding(value, [&](std::string_view coding) {
            if (boost::beast::iequals(beastText(coding), beastText(CHUNKED))) {
                ++chunked;
            } else {
                framing.unknownCoding = true;
            }
        });
    }
    framing.notChunkedOnce = chunked != 1;
    for (const Refusal& refusal : REFUSALS) {
        if (framing.*refusal.applies) {
            return TransferCodingRefusal{refusal.status, refusal.reason, std::move(codings)};
        }
    }
    return std::nullopt;
}

} // namespace Velmora::HTTP
