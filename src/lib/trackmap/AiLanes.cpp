/*
 * Reads AI lane binaries: a header of four 32-bit ints, of which only the second, the point count,
 * is used, then fixed-size point records. readSideLanes goes on to read a detail count and detail
 * records. From each point's heading and the two widths in its detail record, it places one point
 * on each side of the lane.
 */
#include "trackmap/AiLanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "util/BinaryStreamReader.hpp"

namespace Velmora::TrackMapUtil {

namespace {

constexpr const char* FILE_KIND = "AI lane file";
constexpr std::size_t POINT_RECORD_SIZE = 20;
constexpr std::size_t DETAIL_RECORD_SIZE = 72;
constexpr std::size_t FIRST_SIDE_OFFSET = 20;
constexpr std::size_t SECOND_SIDE_OFFSET = 24;

float floatAt(const unsigned char* record, std::size_t offset)
{
    float value = 0;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

std::vector<TrackMap::TrackPoint> readPoints(Util::BinaryStreamReader& reader)
{
    reader.readInt32(); // version
    const std::int32_t stored = reader.readInt32();
    reader.readInt32();
    reader.readInt32();
    const std::size_t count = reader.checkedCount(stored, POINT_RECORD_SIZE, "lane point");
    // The records are read as one block and unpacked with memcpy, which avoids misaligned float
    // reads from the byte buffer.
    std::vector<unsigned char> records(count * POINT_RECORD_SIZE);
    reader.read(records.data(), records.size());
    std::vector<TrackMap::TrackPoint> points(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* record = records.data() + i * POINT_RECORD_SIZE;
        // x, y and distance come from bytes 0, 8 and 12 of each record; bytes 4 and 16 are not
        // used.
        points[i] = {floatAt(record, 0), floatAt(record, 8), floatAt(record, 12)};
    }
    return points;
}

// The edge point `distance` away from `cur` in direction `degrees`; the game's
// own rounding of pi (3.14) is kept so edges land where it draws them.
TrackMap::TrackPoint edgePoint(const TrackMap::TrackPoint& cur, float distance, float degrees)
{
    const float radians = degrees * 3.14f / 180.0f;
    return {cur.x + distance * std::cos(radians), cur.y - distance * std::sin(radians), cur.distance};
}

} // namespace

std::vector<TrackMap::TrackPoint> readSingleLane(std::istream& stream)
{
    Util::BinaryStreamReader reader(stream, FILE_KIND);
    return readPoints(reader);
}

std::vector<TrackMap::SideLanePoint> readSideLanes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw std::runtime_error("Cannot open file: " + path.string());
    }
    Util::BinaryStreamReader reader(in, FILE_KIND);
    const std::vector<TrackMap::TrackPoint> points = readPoints(reader);
    const std::int32_t detailCount = reader.readInt32();
    if (detailCount < 0 || static_cast<std::size_t>(detailCount) != points.size()) {
        spdlog::warn("Detail count does not matched");
    }
    // The detail count is clamped to [0, points]: 300 details for 298 points gives m = 298, and a
    // negative count gives 0, so points[i] below stays in range.
    const std::size_t m = std::min(static_cast<std::size_t>(std::max(detailCount, 0)), points.size());
    // Checks the m records against the bytes left before the buffer is sized from them.
    reader.checkedCount(static_cast<std::int32_t>(m), DETAIL_RECORD_SIZE, "lane detail");
    std::vector<unsigned char> records(m * DETAIL_RECORD_SIZE);
    reader.read(records.data(), records.size());

    std::vector<TrackMap::SideLanePoint> sides(m);
    for (std::size_t i = 0; i < m; ++i) {
        const unsigned char* record = records.data() + i * DETAIL_RECORD_SIZE;
        const float left = floatAt(record, FIRST_SIDE_OFFSET);
        const float right = floatAt(record, SECOND_SIDE_OFFSET);
        const TrackMap::TrackPoint& cur = points[i];
        // The first point's predecessor is point m - 1, treating the covered points as a closed
        // loop.
        const TrackMap::TrackPoint& prev = points[i == 0 ? m - 1 : i - 1];
        const float heading = -57.32484f * std::atan2(prev.y - cur.y, cur.x - prev.x);
        // The two angles differ by 180 degrees, so each edge lies at right angles to the segment
        // from the previous point, the left width on one side and the right width on the other.
        sides[i] = {edgePoint(cur, left, 90.0f - heading), edgePoint(cur, right, -heading - 90.0f)};
    }
    return sides;
}

} // namespace Velmora::TrackMapUtil
