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

#include "FileCache.hpp"

namespace Velmora::HTTP {

// The body of a file answer: a file as the file cache keeps it, shared with
// every other answer sending it. A file held in memory goes out as one buffer,
// in the same write as the header; a larger one is read at explicit offsets
// in pieces of up to 64 KiB (plain connections send it with sendfile
// instead, see SessionCore).
struct FileStreamBody {
    class value_type {
    public:
        value_type() = default;
        explicit value_type(std::shared_ptr<const OpenedFile> file) : opened(std::move(file)) {}

        std::uint64_t size() const { return opened ? opened->size() : 0; }
        // Empty for a default-constructed body.
        const std::shared_ptr<const OpenedFile>& file() const { return opened; }

    private:
        std::shared_ptr<const OpenedFile> opened;
    };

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

    // Reads up to `bytes` of `file` at `offset` into `into`; 0 at its end.
    static std::size_t readAt(const OpenedFile& file, std::uint64_t offset, char* into, std::size_t bytes,
                              boost::beast::error_code& ec);

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body(body)
        {
        }

        void init(boost::beast::error_code& ec)
        {
            offset = 0;
            ec = {};
            if (body.file() && !body.file()->inMemory()) {
                piece.emplace(static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), PIECE_BYTES)));
            }
        }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec)
        {
            ec = {};
            const std::uint64_t remaining = body.size() - offset;
            if (remaining == 0) {
                return boost::none;
            }
            const OpenedFile& file = *body.file();
            if (file.inMemory()) {
                offset = body.size();
                return {{const_buffers_type(file.bytes().data(), file.bytes().size()), false}};
            }
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, piece->size()));
            const std::size_t read = readAt(file, offset, piece->data(), wanted, ec);
            if (ec) {
                return boost::none;
            }
            if (read == 0) {
                // The file shrank while it was being sent.
                ec = boost::beast::http::error::short_read;
                return boost::none;
            }
            offset += read;
            return {{const_buffers_type(piece->data(), read), offset < body.size()}};
        }

    private:
        value_type& body;
        std::uint64_t offset = 0;
        boost::optional<Piece> piece;
    };
};

} // namespace Velmora::HTTP
