#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Deflater.hpp"

namespace Velmora::HTTP {

// The compressed bodies of the last large answers: an answer whose text is
// byte for byte one of them is not compressed again (most result lists do not
// change between two requests, and compressing them is most of their cost).
// The text itself is the check, so an answer is never stale; a text that
// differs is compressed and remembered in place of the least recently used.
//
// Threads: one per thread (forThisThread), as its Deflater; never shared.
class CompressedAnswers {
public:
    // Texts shorter than this are compressed every time: it costs less than keeping them.
    static constexpr std::size_t MIN_SIZE = 4096;
    static constexpr std::size_t MAX_ENTRIES = 8;
    // The texts and bodies kept by one thread together stay under this.
    static constexpr std::size_t MAX_BYTES = 16 * 1024 * 1024;

    static CompressedAnswers& forThisThread();

    // The raw DEFLATE of `text` (Deflater::compress), from the cache when it holds it.
    std::string compress(std::string_view text, boost::system::error_code& ec);

    std::size_t hits() const { return hits_; }

private:
    struct Entry {
        std::size_t hash = 0;
        std::string text;
        std::string body;
        std::uint64_t lastUse = 0;
    };

    void remember(std::size_t hash, std::string_view text, const std::string& body);
    std::size_t bytes() const;

    Deflater deflater_;
    std::vector<Entry> entries_;
    std::uint64_t uses_ = 0;
    std::size_t hits_ = 0;
};

} // namespace Velmora::HTTP
