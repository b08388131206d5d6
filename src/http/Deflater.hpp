#pragma once

#include <string>
#include <string_view>

#include <zlib.h>

namespace boost::system {
class error_code;
}

namespace Velmora::HTTP {

// The raw DEFLATE of the JSON answers (level 6, 32 KB window, no zlib or gzip
// wrapper), each ended by a full flush and no final block. Setting up a
// deflater allocates and clears about 270 KB, so each thread keeps one and
// resets it per answer; a reset deflater gives the same bytes as a new one.
//
// Threads: one Deflater per thread (CompressedAnswers keeps it); never shared.
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `input` compressed; on failure sets `ec` and returns an empty text.
    std::string compress(std::string_view input, boost::system::error_code& ec);

private:
    z_stream stream_{};
    bool ready_ = false;
};

} // namespace Velmora::HTTP
