#include "Deflater.hpp"

#include <boost/system/error_code.hpp>

namespace Velmora::HTTP {

namespace {

constexpr int DEFLATE_LEVEL = 6;
constexpr int DEFLATE_WINDOW_BITS = -15; // negative: raw DEFLATE, no wrapper
constexpr int DEFLATE_MEMORY_LEVEL = 9;
// Room beyond deflateBound for the flush's empty stored block.
constexpr std::size_t FLUSH_ROOM = 16;

void setFailure(boost::system::error_code& ec)
{
    ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
}

} // namespace

Deflater::Deflater()
{
    ready_ = deflateInit2(&stream_, DEFLATE_LEVEL, Z_DEFLATED, DEFLATE_WINDOW_BITS, DEFLATE_MEMORY_LEVEL,
                          Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater()
{
    if (ready_) {
        deflateEnd(&stream_);
    }
}

std::string Deflater::compress(std::string_view input, boost::system::error_code& ec)
{
    if (!ready_ || deflateReset(&stream_) != Z_OK) {
        setFailure(ec);
        return {};
    }
    std::string output;
    // Over uInt's range the input would have to go in pieces; no answer is that large.
    if (input.size() > 0x7FFFFFFF) {
        setFailure(ec);
        return {};
    }
    output.resize(deflateBound(&stream_, static_cast<uLong>(input.size())) + FLUSH_ROOM);
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = reinterpret_cast<Bytef*>(output.data());
    stream_.avail_out = static_cast<uInt>(output.size());
    // A full flush, not a finishing one: the body ends with an empty stored
    // block and carries no final block, as the front end expects.
    const int result = deflate(&stream_, Z_FULL_FLUSH);
    if (result != Z_OK || stream_.avail_in != 0 || stream_.avail_out == 0) {
        setFailure(ec);
        return {};
    }
    output.resize(output.size() - stream_.avail_out);
    return output;
}

} // namespace Velmora::HTTP
