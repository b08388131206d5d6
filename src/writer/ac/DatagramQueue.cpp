/*
 * Stores the bytes of every waiting datagram back to back in one std::deque, with a second
 * std::deque holding each datagram's length and arrival. push appends to the back and pop takes
 * from the front, so each datagram's bytes start at the sum of the lengths before it. usedBytes_
 * charges each datagram its length plus OVERHEAD_BYTES and is the figure checked against the
 * limits. wake sets woken_ so that a waiting pop returns empty-handed.
 */
#include "ac/DatagramQueue.hpp"

#include <algorithm>

namespace Velmora::AC {

DatagramQueue::DatagramQueue(Limits limits)
    : limits_(limits)
{
}

bool DatagramQueue::push(const std::uint8_t* data, std::size_t length, bool expendable, Util::TimePoint receivedAt)
{
    // The length must fit the std::uint16_t stored in Waiting.
    if (length > MAX_DATAGRAM_BYTES) {
        return false;
    }
    const std::size_t cost = length + OVERHEAD_BYTES;
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        // For example, with a budget of 1000 and a reserve of 200, an expendable datagram is
        // refused once usedBytes_ + cost exceeds 1000, while other datagrams are accepted up to
        // 1200.
        const std::size_t limit = limits_.budgetBytes + (expendable ? 0 : limits_.reserveBytes);
        if (usedBytes_ + cost > limit) {
            return false;
        }
        wasEmpty = waiting_.empty();
        bytes_.insert(bytes_.end(), data, data + length);
        waiting_.push_back({static_cast<std::uint16_t>(length), receivedAt});
        usedBytes_ += cost;
        largestSize_ = std::max(largestSize_, waiting_.size());
    }
    // Notifying only when the queue goes from empty to non-empty is enough: pop waits only while
    // the queue is empty.
    if (wasEmpty) {
        changed_.notify_one();
    }
    return true;
}

std::optional<DatagramQueue::Waiting> DatagramQueue::pop(std::uint8_t* out, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !waiting_.empty() || woken_; });
    // Cleared on every return, so the next pop waits again.
    woken_ = false;
    if (waiting_.empty()) {
        return std::nullopt;
    }
    const Waiting oldest = waiting_.front();
    waiting_.pop_front();
    // The oldest datagram's bytes are always the first bytes in bytes_.
    const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(oldest.length);
    std::copy(bytes_.begin(), end, out);
    bytes_.erase(bytes_.begin(), end);
    // Releases exactly the cost that push charged for this datagram.
    usedBytes_ -= oldest.length + OVERHEAD_BYTES;
    return oldest;
}

void DatagramQueue::wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

std::size_t DatagramQueue::clear(const std::function<void(std::uint8_t type)>& eachType)
{
    std::lock_guard lock(mutex_);
    const std::size_t dropped = waiting_.size();
    if (eachType) {
        // The offset advances by each length to reach the next datagram's type byte. A zero-length
        // datagram has no type byte and is skipped.
        std::size_t offset = 0;
        for (const Waiting& datagram : waiting_) {
            if (datagram.length > 0) {
                eachType(bytes_[offset]);
            }
            offset += datagram.length;
        }
    }
    bytes_.clear();
    waiting_.clear();
    usedBytes_ = 0;
    return dropped;
}

std::size_t DatagramQueue::size() const
{
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t DatagramQueue::bytes() const
{
    std::lock_guard lock(mutex_);
    return usedBytes_;
}

std::size_t DatagramQueue::largestSize() const
{
    std::lock_guard lock(mutex_);
    return largestSize_;
}

} // namespace Velmora::AC
