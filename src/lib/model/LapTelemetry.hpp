#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "model/ModelBase.hpp"

namespace Velmora::Model {

// One car slot's trace of the current lap, stored under the lap's id when the
// lap ends clean. The blob is read by the browser, so its layout is fixed:
// little-endian, no padding; an 8-byte header (u32 1, i32 header_value), then
// 17-byte samples (f32 position along the lap, u8 gear, f32 speed in km/h,
// f32 world x, f32 world z).
class LapTelemetry : public ModelBase {
public:
    static constexpr std::size_t HEADER_SIZE = 8;
    static constexpr std::size_t SAMPLE_SIZE = 17;

    LapTelemetry() = default;
    // A record whose blob holds only the header with `headerValue`.
    explicit LapTelemetry(std::int32_t headerValue);
    ~LapTelemetry() override = default;
    LapTelemetry(const LapTelemetry&) = default;
    LapTelemetry(LapTelemetry&&) = default;
    LapTelemetry& operator=(const LapTelemetry&) = default;
    LapTelemetry& operator=(LapTelemetry&&) = default;

    // Appends the header; callers start from an empty blob.
    void setupHeader();
    // Appends a sample unless it would open a trace beyond 0.9 (a car still
    // finishing the previous lap) or go back along the lap. True when added.
    bool addSample(float nsp, std::uint8_t gear, float speedKmh, float x, float z);
    // Back to a blob of the header alone for the next lap; header_value stays.
    void reset();
    std::size_t sampleCount() const
    {
        return telemetry.size() < HEADER_SIZE ? 0 : (telemetry.size() - HEADER_SIZE) / SAMPLE_SIZE;
    }
    // The least blob that holds a sample: a stored blob shorter than this
    // (older writers stored the header alone for a lap without car updates)
    // is no telemetry.
    static constexpr std::size_t LEAST_TRACE_SIZE = HEADER_SIZE + SAMPLE_SIZE;

    // Inserts the row under lap_id; there is no update. Nothing is stored for
    // lap id 0, which means the lap's own insert failed.
    void save(DB::Connection& connection) override;
    // Reloads the blob of lap_id; without a row, sets lap_id to 0.
    void refresh(DB::Connection& connection) override;
    // Writes nothing: the blob is served raw, never as JSON.
    std::ostream& write(std::ostream& out) const override;

    std::int64_t lap_id = 0;
    std::int32_t header_value = 0; // track length in metres once a driver is attached
    float last_nsp = -1.0f;        // -1 while the blob holds no sample
    std::vector<std::uint8_t> telemetry;
};

} // namespace Velmora::Model
