/*
 * Caches raw DEFLATE bodies per thread: forThisThread returns a thread_local instance. compress
 * sends texts outside the size window straight to the deflater; others are looked up by hash and
 * then compared in full. A miss is compressed and remembered only if compression succeeded.
 * remember evicts by the smallest lastUse until the count and byte limits hold.
 */
#include "CompressedAnswers.hpp"

#include <algorithm>
#include <functional>

#include <boost/system/error_code.hpp>

namespace Velmora::HTTP {

CompressedAnswers& CompressedAnswers::forThisThread()
{
    thread_local CompressedAnswers answers;
    return answers;
}

std::string CompressedAnswers::compress(std::string_view text, boost::system::error_code& ec)
{
    // Texts over half the budget (8 MiB) are never cached.
    if (text.size() < MIN_SIZE || text.size() > MAX_BYTES / 2) {
        return deflater_.compress(text, ec);
    }
    // The hash only filters; a match still needs equal text.
    const std::size_t hash = std::hash<std::string_view>()(text);
    // Acts as a logical clock for recency, advanced only by cacheable texts.
    ++uses_;
    for (Entry& entry : entries_) {
        if (entry.hash == hash && entry.text == text) {
            entry.lastUse = uses_;
            ++hits_;
            return entry.body;
        }
    }
    std::string body = deflater_.compress(text, ec);
    // A failed compression is not stored, so a later call tries again.
    if (!ec) {
        remember(hash, text, body);
    }
    return body;
}

void CompressedAnswers::remember(std::size_t hash, std::string_view text, const std::string& body)
{
    const auto oldest = [this] {
        return std::min_element(entries_.begin(), entries_.end(),
                                [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
    };
    // Evicts before inserting, so at most MAX_ENTRIES (8) remain after the push.
    while (!entries_.empty() &&
           (entries_.size() >= MAX_ENTRIES || bytes() + text.size() + body.size() > MAX_BYTES)) {
        entries_.erase(oldest());
    }
    entries_.push_back(Entry{hash, std::string(text), body, uses_});
}

// Recomputed by summing on every call.
std::size_t CompressedAnswers::bytes() const
{
    std::size_t total = 0;
    for (const Entry& entry : entries_) {
        total += entry.text.size() + entry.body.size();
    }
    return total;
}

} // namespace Velmora::HTTP
