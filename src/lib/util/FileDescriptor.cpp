/*
 * Closes the owned descriptor on destruction; move assignment hands the old descriptor to a
 * temporary owner, which closes it on return.
 */
#include "util/FileDescriptor.hpp"

#include <unistd.h>

#include <utility>

namespace Velmora::Util {

FileDescriptor::~FileDescriptor()
{
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    FileDescriptor old(std::exchange(descriptor, other.release()));
    return *this;
}

int FileDescriptor::release()
{
    return std::exchange(descriptor, -1);
}

} // namespace Velmora::Util
