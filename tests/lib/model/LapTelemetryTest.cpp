/*
 * Checks LapTelemetry, which packs a lap's position samples into a byte blob and stores it under
 * its lap id. The tests build blobs with addSample, then compare bytes directly or decode them
 * with a little-endian reader, and save and refresh through the record fixture to check the stored
 * row and the log lines. The blob is an eight-byte header followed by seventeen-byte samples, and
 * these tests pin down the acceptance rules of addSample and the insert-only save.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "model/LapTelemetry.hpp"
#include "support/LogCapture.hpp"
#include "RecordTestSupport.hpp"

using namespace Velmora;
using Model::LapTelemetry;
using TestSupport::LogCapture;

namespace {

using Bytes = std::vector<std::uint8_t>;

class LapTelemetryTest : public TestSupport::RecordTest {};

// Reads the blob the way the browser does: little-endian, byte by byte.
struct Sample {
    float nsp;
    std::uint8_t gear;
    float speed;
    float x;
    float z;
};

// Assembles four bytes starting at at, lowest first; at() throws if the blob is too short instead
// of reading past it.
std::uint32_t u32At(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
           std::uint32_t{b.at(at + 3)} << 24;
}

// Skips the eight-byte header and reads whole seventeen-byte samples, each a float, the gear byte,
// then three floats; a trailing partial sample is ignored because the loop needs at + 17 within
// the size.
std::vector<Sample> decode(const Bytes& blob)
{
    std::vector<Sample> samples;
    for (std::size_t at = 8; at + 17 <= blob.size(); at += 17) {
        samples.push_back({std::bit_cast<float>(u32At(blob, at)), blob.at(at + 4),
                           std::bit_cast<float>(u32At(blob, at + 5)), std::bit_cast<float>(u32At(blob, at + 9)),
                           std::bit_cast<float>(u32At(blob, at + 13))});
    }
    return samples;
}

} // namespace

TEST(LapTelemetryBlobTest, HeaderHoldsOneAndTheHeaderValue)
{
    // The header is a fixed first word followed by the constructor's value, so a negative value
    // changes only the last four bytes.
    EXPECT_EQ(LapTelemetry(900).telemetry, (Bytes{0x01, 0x00, 0x00, 0x00, 0x84, 0x03, 0x00, 0x00}));
    EXPECT_EQ(LapTelemetry(-2).telemetry, (Bytes{0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}));
    LapTelemetry empty;
    // A default-built record has no header at all and a last_nsp of -1 until setupHeader writes
    // one with value zero.
    EXPECT_TRUE(empty.telemetry.empty());
    EXPECT_EQ(empty.last_nsp, -1.0f);
    empty.setupHeader();
    EXPECT_EQ(empty.telemetry, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(LapTelemetryBlobTest, SampleLayout)
{
    LapTelemetry t(900);
    ASSERT_TRUE(t.addSample(0.25f, 3, 100.0f, 10.0f, -5.0f));
    const Bytes sample(t.telemetry.begin() + 8, t.telemetry.end());
    // Fields are packed with no padding: the gear byte sits between two floats, which is why a
    // sample is seventeen bytes.
    EXPECT_EQ(sample, (Bytes{0x00, 0x00, 0x80, 0x3E, 0x03, 0x00, 0x00, 0xC8, 0x42, 0x00, 0x00, 0x20, 0x41, 0x00, 0x00,
                             0xA0, 0xC0}));
}

TEST(LapTelemetryBlobTest, SamplesOpenNearTheLineAndNeverGoBack)
{
    struct Step {
        float nsp;
        bool added;
    };
    // Before the first sample, positions above 0.9 are refused; once the trace is open, a position
    // lower than the last accepted one is refused and an equal one is kept.
    const Step steps[] = {
        {0.95f, false}, // still finishing the previous lap
        {0.91f, false},
        {0.05f, true},
        {0.04f, false}, // backwards
        {0.05f, true},  // the same position again
        {0.5f, true},
        {0.95f, true}, // above 0.9 is fine once the trace is open
        {1.0f, true},
    };
    LapTelemetry t(900);
    std::vector<float> taken;
    for (const Step& step : steps) {
        // Each accepted sample gets the next gear number, so the decoded gears show the samples
        // kept their order and none was dropped or repeated.
        const std::uint8_t gear = static_cast<std::uint8_t>(taken.size() + 1);
        EXPECT_EQ(t.addSample(step.nsp, gear, 150.0f, 1.5f, -2.5f), step.added) << step.nsp;
        if (step.added) {
            taken.push_back(step.nsp);
        }
        // last_nsp follows the last accepted position and stays at -1 until one is accepted.
        EXPECT_EQ(t.last_nsp, taken.empty() ? -1.0f : taken.back());
    }
    // Five of the eight steps are accepted, so the blob is 8 + 17 * 5 = 93 bytes.
    ASSERT_EQ(t.telemetry.size(), 8 + 17 * taken.size());
    EXPECT_EQ(t.sampleCount(), taken.size());
    const auto samples = decode(t.telemetry);
    ASSERT_EQ(samples.size(), taken.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].nsp, taken[i]);
        EXPECT_EQ(samples[i].gear, i + 1);
        EXPECT_EQ(samples[i].speed, 150.0f);
        EXPECT_EQ(samples[i].x, 1.5f);
        EXPECT_EQ(samples[i].z, -2.5f);
    }

    LapTelemetry edge(900);
    EXPECT_TRUE(edge.addSample(0.9f, 1, 0.0f, 0.0f, 0.0f)); // only above 0.9 is refused
}

TEST(LapTelemetryBlobTest, ResetLeavesTheHeaderWithTheSameValue)
{
    LapTelemetry t(900);
    t.lap_id = 12;
    t.addSample(0.1f, 2, 80.0f, 1.0f, 2.0f);
    t.addSample(0.2f, 2, 90.0f, 1.0f, 2.0f);
    // reset clears the lap id, the samples and last_nsp, but keeps header_value and rewrites the
    // header with it.
    t.reset();
    EXPECT_EQ(t.lap_id, 0);
    EXPECT_EQ(t.last_nsp, -1.0f);
    EXPECT_EQ(t.header_value, 900);
    EXPECT_EQ(t.telemetry, LapTelemetry(900).telemetry);
    // 0.95 is refused because after reset the trace counts as not yet opened.
    EXPECT_FALSE(t.addSample(0.95f, 2, 90.0f, 1.0f, 2.0f)); // a new trace again
}

TEST(LapTelemetryBlobTest, WritesNoJson)
{
    LapTelemetry t(900);
    t.lap_id = 5;
    t.addSample(0.1f, 2, 80.0f, 1.0f, 2.0f);
    // toString writes nothing for this record, even with a lap id and a sample.
    EXPECT_EQ(t.toString(), "");
}

TEST_F(LapTelemetryTest, SavesUnderTheLapIdAndRefreshesTheBlob)
{
    LapTelemetry t(900);
    t.lap_id = 77;
    t.addSample(0.25f, 3, 100.0f, 10.0f, -5.0f);
    // The second sample uses a high gear byte, negative zero and a large float, so bytes outside
    // plain text values must round-trip.
    t.addSample(0.5f, 0x80, 0.0f, -0.0f, 1e30f);
    t.save(connection);
    EXPECT_EQ(t.lap_id, 77);
    // Two samples give 8 + 2 * 17 = 42 bytes, stored under the caller's lap id.
    EXPECT_EQ(scalar("SELECT CONCAT_WS('|', lap_id, LENGTH(telemetry)) FROM `lap_telemetry`"), "77|42");

    LapTelemetry reloaded;
    reloaded.lap_id = 77;
    reloaded.header_value = 5;
    reloaded.last_nsp = 0.75f;
    reloaded.refresh(connection);
    EXPECT_EQ(reloaded.lap_id, 77);
    EXPECT_EQ(reloaded.telemetry, t.telemetry);
    EXPECT_EQ(reloaded.header_value, 5); // memory-only fields are not touched
    EXPECT_EQ(reloaded.last_nsp, 0.75f);
}

TEST_F(LapTelemetryTest, SaveNeverUpdates)
{
    LapTelemetry first(900);
    first.lap_id = 77;
    first.save(connection);
    LapTelemetry second(1200);
    second.lap_id = 77;
    LogCapture log;
    // A second record with the same lap id is not turned into an update: the insert fails on the
    // key, one critical line is logged and no transaction is left open.
    second.save(connection);
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "Duplicate entry"), 1u) << log.dump();
    EXPECT_FALSE(connection.inTransaction());
    // The stored blob is still the first record's header.
    EXPECT_EQ(scalar("SELECT HEX(telemetry) FROM `lap_telemetry`"), "0100000084030000");
}

TEST_F(LapTelemetryTest, NothingIsStoredForLapIdZero)
{
    LapTelemetry t(900);
    t.addSample(0.1f, 2, 80.0f, 1.0f, 2.0f);
    LogCapture log;
    // With lap id 0, save neither inserts nor logs.
    t.save(connection);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `lap_telemetry`"), "0");
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(LapTelemetryTest, SizeIsLoggedInWholeKilobytes)
{
    struct Case {
        std::size_t bytes;
        const char* line;
    };
    const Case cases[] = {
        {1023, "Telemetry data for lap id: 1 is of size: 0 KB"},
        {1024, "Telemetry data for lap id: 2 is of size: 1 KB"},
        {3 * 1024 + 1000, "Telemetry data for lap id: 3 is of size: 3 KB"},
    };
    std::int64_t lapId = 0;
    for (const Case& c : cases) {
        LapTelemetry t;
        t.lap_id = ++lapId;
        // The blob is filled directly without a header, so its size is exactly c.bytes.
        t.telemetry.assign(c.bytes, 0xAB);
        LogCapture log;
        t.save(connection);
        // Size is the byte count divided by 1024 and rounded down: 1023 gives 0, 1024 gives 1,
        // 4072 gives 3; this debug line is the only one logged per save.
        EXPECT_EQ(log.count(spdlog::level::debug, c.line), 1u) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `lap_telemetry`"), "3");
}

TEST_F(LapTelemetryTest, RefreshWithoutARowResetsTheLapId)
{
    LapTelemetry t(900);
    t.lap_id = 404;
    t.refresh(connection);
    // A missing row sets lap_id to 0 and leaves the blob alone.
    EXPECT_EQ(t.lap_id, 0);
    EXPECT_EQ(t.telemetry, LapTelemetry(900).telemetry); // the blob is left as it was

    const auto logging = statementLoggingConnection();
    DB::Connection& debugConnection = *logging;
    LogCapture log;
    // lap_id is now 0, so refresh sends no statement; the statement-logging connection would
    // otherwise log the SELECT.
    t.refresh(debugConnection);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(LapTelemetryTest, RefusedInsertLeavesNoRow)
{
    // Inserts into lap_telemetry now fail with the message checked below.
    refuseInserts("lap_telemetry");
    LapTelemetry t(900);
    t.lap_id = 8;
    LogCapture log;
    // A failed insert is logged instead of thrown, and the lap id set by the caller is kept.
    EXPECT_NO_THROW(t.save(connection));
    EXPECT_EQ(log.countContaining(spdlog::level::critical, "refused by the test"), 1u) << log.dump();
    EXPECT_EQ(t.lap_id, 8);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `lap_telemetry`"), "0");
}
