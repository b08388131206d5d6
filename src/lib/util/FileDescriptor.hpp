#pragma once

namespace Velmora::Util {

// An open file descriptor, closed with its owner. Move-only; -1 holds none.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor; }
    bool valid() const { return descriptor >= 0; }
    // Hands the descriptor over; this one then holds none.
    int release();

private:
    int descriptor = -1;
};

} // namespace Velmora::Util
