// A lap's summary and its telemetry blob.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ApiTestSupport.hpp"
#include "model/JsonObjectWriter.hpp"
#include "model/LapTelemetry.hpp"

using namespace Velmora;
using Model::JsonObjectWriter;
using Model::Session;
using TestSupport::RecordedAnswer;
using TestSupport::routeRequest;
using TestSupport::TRICKY_NAME;

namespace {

// storedLap records the ids it creates in the members, so that each test can build the expected
// summary text from them.
class LapRoutesTest : public TestSupport::ApiTest {
protected:
    // A lap of a race on a 5793 m layout, with its whole context stored.
    Model::StintLap storedLap()
    {
        // The tricky name serves as both the track name and the event name, to check the escaping
        // of both in the summary.
        const auto track = rows.track(TRICKY_NAME, 5793);
        event = rows.event(TRICKY_NAME, false, track.track_config_id);
        trackId = track.track_config_id;
        const auto race = rows.session(event.event_id, Session::RACE, true);
        sessionId = race.session_id;
        driver = rows.user("Ann").user_id;
        car = rows.car("Car").car_id;
        const auto stint = rows.stint(race.session_id, driver, car, 1);
        auto lap = rows.lap(stint.session_stint_id, 90123);
        // The lap of the fixture has no set cuts, crash counts or finish time, so they are set
        // here. The finish time is expected back in the summary as the count 1709634030123456.
        database.execute("UPDATE `stint_lap` SET cuts=1, crashes=2, car_crashes=3, finished_at='2024-03-05 "
                         "10:20:30.123456' WHERE stint_lap_id=" + id(lap.stint_lap_id));
        return lap;
    }

    // Saves the blob with LapTelemetry::save on the test's own connection and checks the stored
    // length, so a save that loses or adds bytes fails here and not later in the route.
    void storeTelemetry(std::int64_t lapId, const std::string& blob)
    {
        Model::LapTelemetry telemetry;
        telemetry.lap_id = lapId;
        telemetry.telemetry.assign(blob.begin(), blob.end());
        telemetry.save(connection);
        ASSERT_EQ(scalar("SELECT LENGTH(telemetry) FROM `lap_telemetry` WHERE lap_id=" + id(lapId)),
                  std::to_string(blob.size()));
    }

    Model::Event event;
    std::int64_t trackId = 0;
    std::int64_t sessionId = 0;
    std::int64_t driver = 0;
    std::int64_t car = 0;
};

} // namespace

// The outer summary keys are compact, while the nested lap object has a space after each colon.
// The temperatures are quoted strings, and each sector is 30041, a third of 90123.
TEST_F(LapRoutesTest, SummaryIsOneLineWithTheLapInItsOwnSpacing)
{
    const auto lap = storedLap();
    const RecordedAnswer answer = routeRequest("/api/ac/lap/summary/" + id(lap.stint_lap_id));
    ASSERT_EQ(answer.status, 200u);
    const std::string name = JsonObjectWriter::quote(TRICKY_NAME);
    EXPECT_EQ(answer.text(),
              "{\"status\":\"success\", \"summary\":{\"event_id\":" + id(event.event_id) + ",\"event_name\":" + name +
                  ",\"track_name\":" + name + ",\"track_length\":5793,\"track_config_id\":" + id(trackId) +
                  ",\"user_id\":" + id(driver) + ",\"car_id\":" + id(car) +
                  ",\"session_type\":\"Race\",\"air_temp\":\"21.5\",\"road_temp\":\"30.25\",\"weather\":\"3_clear\","
                  "\"lap\":{\"stint_lap_id\": " + id(lap.stint_lap_id) + ",\"stint_id\": " + id(lap.stint_id) +
                  ",\"sector_1\": 30041,\"sector_2\": 30041,\"sector_3\": 30041,\"grip\": 0.98,\"tyre\": \"M\","
                  "\"time\": 90123,\"cuts\": 1,\"crashes\": 2,\"car_crashes\": 3,\"max_speed\": 250,"
                  "\"avg_speed\": 160,\"finished_at\":1709634030123456}}}");
    // Parsed, the escaped name comes back exactly as stored.
    EXPECT_EQ(answer.json()["summary"]["event_name"], TRICKY_NAME);
}

// Every column of the summary that may hold NULL, NULL: numbers as 0, texts
// as the quoted letters NULL, byte for byte.
TEST_F(LapRoutesTest, SummaryWritesNullsAsZeroOrTheLettersNull)
{
    const auto lap = storedLap();
    // event_id, track_config_id, the session type, weather and tyre are left alone, so they keep
    // their values in the expected text.
    database.execute("UPDATE `event` SET name=NULL; UPDATE `track_config` SET display_name=NULL, length=NULL; "
                     "UPDATE `session_stint` SET user_id=NULL, car_id=NULL; "
                     "UPDATE `session` SET air_temp=NULL, road_temp=NULL; "
                     "UPDATE `stint_lap` SET sector_1=NULL, sector_2=NULL, sector_3=NULL, grip=NULL, time=NULL, "
                     "cuts=NULL, crashes=NULL, car_crashes=NULL, max_speed=NULL, avg_speed=NULL, finished_at=NULL");
    const RecordedAnswer answer = routeRequest("/api/ac/lap/summary/" + id(lap.stint_lap_id));
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.text(),
              "{\"status\":\"success\", \"summary\":{\"event_id\":" + id(event.event_id) +
                  ",\"event_name\":\"NULL\",\"track_name\":\"NULL\",\"track_length\":0,\"track_config_id\":" +
                  id(trackId) + ",\"user_id\":0,\"car_id\":0,\"session_type\":\"Race\",\"air_temp\":\"0\","
                  "\"road_temp\":\"0\",\"weather\":\"3_clear\",\"lap\":{\"stint_lap_id\": " + id(lap.stint_lap_id) +
                  ",\"stint_id\": " + id(lap.stint_id) +
                  ",\"sector_1\": 0,\"sector_2\": 0,\"sector_3\": 0,\"grip\": 0,\"tyre\": \"M\",\"time\": 0,"
                  "\"cuts\": 0,\"crashes\": 0,\"car_crashes\": 0,\"max_speed\": 0,\"avg_speed\": 0,"
                  "\"finished_at\":0}}}");
}

TEST_F(LapRoutesTest, SummaryNeedsTheWholeChainOfRows)
{
    const auto lap = storedLap();
    // Lap id 0 has no row.
    EXPECT_EQ(routeRequest("/api/ac/lap/summary/0").status, 404u);
    // With the track rows gone, the chain from the lap to its track is broken, and the summary is
    // 404 even though the lap row still exists.
    database.execute("DELETE FROM `track_config`");
    EXPECT_EQ(routeRequest("/api/ac/lap/summary/" + id(lap.stint_lap_id)).status, 404u);
}

TEST_F(LapRoutesTest, ASessionTypeOutOfRangeFailsTheSummary)
{
    const auto lap = storedLap();
    // Type 7 is one the summary cannot name, and the answer is 500, not 404.
    database.execute("UPDATE `session` SET type=7");
    EXPECT_EQ(routeRequest("/api/ac/lap/summary/" + id(lap.stint_lap_id)).status, 500u);
}

TEST_F(LapRoutesTest, TelemetryIsTheStoredBlobByteForByte)
{
    const auto lap = storedLap();
    // No telemetry stored (a lap with cuts, say): 404 here, while the summary answers.
    const std::string target = "/api/ac/lap/telemetry/" + id(lap.stint_lap_id);
    EXPECT_EQ(routeRequest(target).status, 404u);
    EXPECT_EQ(routeRequest("/api/ac/lap/summary/" + id(lap.stint_lap_id)).status, 200u);

    // A full lap: the header and 2,000 samples of every byte value.
    Model::LapTelemetry recorded(5793);
    for (int i = 0; i < 2000; ++i) {
        // i % 256 runs the byte argument through every value, so any byte changed on the way out
        // shows up in the comparison.
        recorded.addSample(static_cast<float>(i) / 2000.0f, static_cast<std::uint8_t>(i % 256),
                           static_cast<float>(i % 300), -1234.5f + static_cast<float>(i), 0.0f);
    }
    const std::string blob(recorded.telemetry.begin(), recorded.telemetry.end());
    ASSERT_EQ(blob.size(), 8u + 2000u * 17u);
    storeTelemetry(lap.stint_lap_id, blob);

    // HEAD must match GET in status, in headers and in the recorded body.
    for (const std::string method : {"GET", "HEAD"}) {
        const RecordedAnswer answer = routeRequest(target, method);
        EXPECT_EQ(answer.status, 200u) << method;
        EXPECT_EQ(answer.body, blob) << method;
        // The route sets its own Content-Type, arraybuffer, and sends no Content-Encoding.
        EXPECT_EQ(answer.header("Content-Type"), "arraybuffer");
        EXPECT_EQ(answer.header("Server"), "boost-beast");
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(blob.size()));
        EXPECT_FALSE(answer.hasHeader("Content-Encoding"));
        EXPECT_TRUE(answer.keepAlive);
    }
}

// Older writers stored the header alone for a lap during which no car update
// came: a trace without a sample is no telemetry.
TEST_F(LapRoutesTest, AStoredTraceWithoutASampleIsNoTelemetry)
{
    // An empty trace is just the 8-byte header.
    const Model::LapTelemetry empty(5793);
    const std::string header(empty.telemetry.begin(), empty.telemetry.end());
    ASSERT_EQ(header.size(), 8u);
    struct Case {
        const char* name;
        std::string blob;
        unsigned status;
    };
    // A blob counts only when at least one whole 17-byte sample follows the header. With 16 bytes
    // after the header it is still 404.
    const Case cases[] = {
        {"the header alone", header, 404},
        {"less than a header", header.substr(0, 5), 404},
        {"the header and part of a sample", header + std::string(16, '\x01'), 404},
        {"the header and one sample", header + std::string(17, '\x01'), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stores a fresh lap with its own context, so the blobs of different cases never
        // share a lap.
        const auto lap = storedLap();
        storeTelemetry(lap.stint_lap_id, c.blob);
        const RecordedAnswer answer = routeRequest("/api/ac/lap/telemetry/" + id(lap.stint_lap_id));
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.body, c.blob);
        }
        // The summary answers 200 whatever the telemetry holds.
        EXPECT_EQ(routeRequest("/api/ac/lap/summary/" + id(lap.stint_lap_id)).status, 200u);
    }
}

TEST_F(LapRoutesTest, LapIdsAreCheckedAndConvertedTo32Bits)
{
    // Only bare digits pass (anything else is 400). 2147483647 reaches the lookup and finds no row
    // (404), while 2147483648 fails the summary and telemetry routes with 500. The record route
    // /api/ac/lap/ takes that same value and answers 200.
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"/api/ac/lap/summary/0", 404},          {"/api/ac/lap/telemetry/0", 404},
        {"/api/ac/lap/summary/-1", 400},         {"/api/ac/lap/telemetry/x1", 400},
        {"/api/ac/lap/summary/2147483648", 500}, {"/api/ac/lap/telemetry/2147483648", 500},
        {"/api/ac/lap/summary/", 400},           {"/api/ac/lap/telemetry/", 400},
        {"/api/ac/lap/summary/2147483647", 404}, {"/api/ac/lap/2147483648", 200},
    };
    for (const auto& [target, status] : cases) {
        EXPECT_EQ(routeRequest(target).status, status) << target;
    }
}
