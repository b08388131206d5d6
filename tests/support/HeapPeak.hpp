#pragma once

#include <cstddef>

namespace Velmora::TestSupport {

// The most heap memory that was in use at once, over what was in use when the
// object was made, while it lives. It counts through the address sanitizer's
// allocation hooks; in a build without them `available()` is false and
// nothing is counted. One at a time, on one thread.
class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    static bool available();
    std::size_t peakBytes() const;
};

} // namespace Velmora::TestSupport
