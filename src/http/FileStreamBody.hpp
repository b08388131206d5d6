#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "BeastMessages.hpp"

namespace Velmora::HTTP {

// How a connection writes a file answer: the same open file as Beast's file
// body, read in pieces of up to 64 KiB instead of its 4 KiB, so a large file
// costs a few system calls and socket writes instead of dozens.
struct FileStreamBody {
    using value_type = FileBody::value_type;

    static constexpr std::size_t PIECE_BYTES = 65536;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    // The memory one answer reads its pieces into. Full-size pieces come from
    // a small pool of the calling thread: a fresh 64 KiB block would go back
    // to the system when freed and fault its pages in again for every file.
    class Piece {
    public:
        explicit Piece(std::size_t bytes);
        ~Piece();
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;
        Piece(Piece&&) = default;
        Piece& operator=(Piece&&) = default;

        char* data() const { return memory.get(); }
        std::size_t size() const { return bytes; }

    private:
        std::size_t bytes = 0;
        std::unique_ptr<char[]> memory;
    };

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body(body)
        {
        }

        void init(boost::beast::error_code& ec)
        {
            remaining = body.size();
            piece.emplace(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, PIECE_BYTES)));
            ec = {};
        }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec)
        {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, piece->size()));
            if (wanted == 0) {
                ec = {};
                return boost::none;
            }
            const std::size_t read = body.file().read(piece->data(), wanted, ec);
            if (ec) {
                return boost::none;
            }
            if (read == 0) {
                // The file shrank while it was being sent.
                ec = boost::beast::http::error::short_read;
                return boost::none;
            }
            remaining -= read;
            return {{const_buffers_type(piece->data(), read), remaining > 0}};
        }

    private:
        value_type& body;
        std::uint64_t remaining = 0;
        boost::optional<Piece> piece;
    };
};

} // namespace Velmora::HTTP
