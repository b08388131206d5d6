/*
 * Turns an AiLane into the bytes of pit_lane.ai and fast_lane.ai through ByteWriter; both share
 * one header and point-record layout. The fast lane appends detail records whose only meaningful
 * values are the side distances.
 */
#include "support/AiLaneBuilder.hpp"

#include "support/ByteWriter.hpp"

namespace Velmora::TestSupport {

namespace {

void writePoints(ByteWriter& out, const AiLane& lane)
{
    // The count written is the stored override when one is set, else the real point count, so a
    // count that disagrees with the records can be forced.
    out.int32(7).int32(lane.storedPointCount.value_or(static_cast<std::int32_t>(lane.points.size()))).int32(0).int32(0);
    std::int32_t id = 0;
    for (const LanePoint& p : lane.points) {
        // Each record holds x, a fixed middle coordinate, y, the distance, and an id counting from
        // 0.
        out.float32(p.x).float32(1.5f).float32(p.y).float32(p.distance).int32(id++);
    }
}

} // namespace

std::string AiLane::pitLaneBytes() const
{
    ByteWriter out;
    writePoints(out, *this);
    return out.take();
}

std::string AiLane::fastLaneBytes() const
{
    ByteWriter out;
    writePoints(out, *this);
    out.int32(storedDetailCount.value_or(static_cast<std::int32_t>(sides.size())));
    for (const SideDistances& side : sides) {
        for (int i = 0; i < 5; ++i) {
            out.float32(99.0f); // speeds, gas, brake...: never read
        }
        out.float32(side.left).float32(side.right);
        for (int i = 0; i < 11; ++i) {
            out.float32(-99.0f);
        }
    }
    return out.take();
}

} // namespace Velmora::TestSupport
