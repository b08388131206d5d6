/*
 * Holds one fetched row, either as a view over the client's field pointers and lengths or owned in
 * a single string, and reads its fields as text, integers, doubles or times. The owned form is one
 * buffer: a table of fixed-size offset/length entries, one per field, followed by the fields'
 * bytes. Copying always packs. Moving packs when the source is a view and takes the buffer when it
 * is owned, so a kept row never points into the client's buffers. Every typed reader goes through
 * raw for the bytes, then field for the NULL rule, then parses the text.
 */
#include "db/Row.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace Velmora::DB {

namespace {

// One entry of an owned row's table.
struct Entry {
    // Counted from the start of the packed string, so it already skips the entry table.
    std::uint32_t offset;
    std::uint32_t length;
};
// Marks NULL, so that an empty field (length 0) stays distinct from NULL.
constexpr std::uint32_t NULL_LENGTH = 0xFFFFFFFF;

std::string quoted(std::string_view text)
{
    std::string quote = "'";
    quote += text;
    return quote + "'";
}

} // namespace

// Builds a temporary view over the strings in `fields` and packs it at once, so the row owns
// copies before the local pointer and length vectors are destroyed.
Row::Row(const std::vector<std::optional<std::string>>& fields)
{
    std::vector<const char*> pointers;
    std::vector<unsigned long> lengths;
    for (const auto& value : fields) {
        pointers.push_back(value ? value->data() : nullptr);
        lengths.push_back(value ? value->size() : 0);
    }
    pack(view(pointers.data(), lengths.data(), fields.size()));
}

Row Row::view(const char* const* fields, const unsigned long* lengths, std::size_t count)
{
    Row row;
    row.viewFields_ = fields;
    row.viewLengths_ = lengths;
    row.size_ = count;
    return row;
}

Row::Row(const Row& other)
{
    pack(other);
}

// The members start at their defaults (size 0, no view), then the move assignment fills them.
Row::Row(Row&& other) noexcept
{
    *this = std::move(other);
}

Row& Row::operator=(const Row& other)
{
    if (this != &other) {
        pack(other);
    }
    return *this;
}

Row& Row::operator=(Row&& other) noexcept
{
    if (this == &other) {
        return *this;
    }
    if (other.viewFields_ != nullptr) {
        // Keeping a view would keep pointers into buffers the reader reuses.
        pack(other);
        return *this;
    }
    // An owned source gives up its buffer and is left with size 0, so reading it afterwards throws
    // out_of_range.
    packed_ = std::move(other.packed_);
    viewFields_ = nullptr;
    viewLengths_ = nullptr;
    size_ = other.size_;
    other.size_ = 0;
    return *this;
}

void Row::pack(const Row& from)
{
    // Reserves once for the table plus all bytes: fields "ab" and NULL with 8-byte entries take
    // 2*8 + 2 = 18 bytes.
    std::size_t bytes = from.size_ * sizeof(Entry);
    for (std::size_t i = 0; i < from.size_; ++i) {
        const auto value = from.raw(i);
        bytes += value ? value->size() : 0;
    }
    std::string packed;
    packed.reserve(bytes);
    // Makes room for the entry table first, so the first field's bytes start right after it, at
    // offset 16 in that example.
    packed.resize(from.size_ * sizeof(Entry));
    for (std::size_t i = 0; i < from.size_; ++i) {
        const auto value = from.raw(i);
        // The offset is the string's size before this field is appended: "ab" gets offset 16, and
        // the NULL after it gets offset 18 with NULL_LENGTH.
        const Entry entry{static_cast<std::uint32_t>(packed.size()),
                          value ? static_cast<std::uint32_t>(value->size()) : NULL_LENGTH};
        // memcpy is used because a position inside the string is not aligned for Entry.
        std::memcpy(packed.data() + i * sizeof(Entry), &entry, sizeof(Entry));
        if (value) {
            packed += *value;
        }
    }
    packed_ = std::move(packed);
    size_ = from.size_;
    viewFields_ = nullptr;
    viewLengths_ = nullptr;
}

std::optional<std::string_view> Row::raw(std::size_t index) const
{
    if (index >= size_) {
        throw std::out_of_range("no column " + std::to_string(index) + " in a row of " + std::to_string(size_));
    }
    if (viewFields_ != nullptr) {
        if (viewFields_[index] == nullptr) {
            return std::nullopt;
        }
        return std::string_view(viewFields_[index], viewLengths_[index]);
    }
    Entry entry{};
    // Copied out with memcpy for the same alignment reason as in pack.
    std::memcpy(&entry, packed_.data() + index * sizeof(Entry), sizeof(Entry));
    if (entry.length == NULL_LENGTH) {
        return std::nullopt;
    }
    return std::string_view(packed_.data() + entry.offset, entry.length);
}

bool Row::isNull(std::size_t index) const
{
    return !raw(index).has_value();
}

std::optional<std::string_view> Row::field(std::size_t index, bool nullable) const
{
    const auto value = raw(index);
    if (!value && !nullable) {
        throw std::runtime_error("accessing value of NULL field");
    }
    return value;
}

std::int64_t Row::integer(std::size_t index, bool nullable) const
{
    const auto value = field(index, nullable);
    // This is reached only for NULL in a nullable column, since field has already thrown for a
    // column that is not nullable.
    if (!value) {
        return 0;
    }
    std::int64_t number = 0;
    const char* end = value->data() + value->size();
    const auto [stop, ec] = std::from_chars(value->data(), end, number);
    // stop != end rejects trailing text such as "12x", and from_chars already rejects leading
    // spaces or a '+'.
    if (ec != std::errc() || stop != end || value->empty()) {
        throw std::runtime_error("not an integer in column " + std::to_string(index) + ": " + quoted(*value));
    }
    return number;
}

double Row::floating(std::size_t index, bool nullable) const
{
    const auto value = field(index, nullable);
    if (!value) {
        return 0.0;
    }
    double number = 0.0;
    const char* end = value->data() + value->size();
    auto [stop, ec] = std::from_chars(value->data(), end, number);
    // Values out of range fall back to strtod on a copy ending in a null byte; its end pointer is
    // turned back into a position in the view by its offset.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range (or subnormal): what strtod gives, as before.
        const std::string copy(*value);
        char* copyEnd = nullptr;
        number = std::strtod(copy.c_str(), &copyEnd);
        stop = value->data() + (copyEnd - copy.c_str());
        ec = std::errc();
    }
    if (ec != std::errc() || stop != end || value->empty()) {
        throw std::runtime_error("not a number in column " + std::to_string(index) + ": " + quoted(*value));
    }
    return number;
}

std::string Row::text(std::size_t index, bool nullable) const
{
    const auto value = field(index, nullable);
    return value ? std::string(*value) : std::string();
}

Util::TimePoint Row::timePoint(std::size_t index, bool nullable) const
{
    const auto value = field(index, nullable);
    if (!value) {
        return Util::TimePoint{};
    }
    // An empty result means the text is not a timestamp, and that throws.
    const auto time = Util::parseSqlTimestamp(*value);
    if (!time) {
        throw std::runtime_error("not a time in column " + std::to_string(index) + ": " + quoted(*value));
    }
    return *time;
}

} // namespace Velmora::DB
