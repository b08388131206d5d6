#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "GameStateFixture2.hpp"
#include "ac/LogInfoFetcher.hpp"
#include "support/LifecycleFixture.hpp"
#include "ac/udp/ACSMTyreChanged.hpp"
#include "ac/udp/Chat.hpp"
#include "ac/udp/PacketReader.hpp"
#include "model/SessionFeed.hpp"
#include "support/RepeatedText.hpp"
#include "support/simserver/ServerPacketEncoder.hpp"

// Texts from the race server and the game's files reach the database only as
// valid UTF-8: the database refuses anything else, and with it the whole row.

using namespace Velmora;
using TestSupport::Bytes;
using TestSupport::repeated;
using TestSupport::ServerPacketEncoder;

namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

// `packet` as the writer sees it: put on the wire by the race server's side
// and read back by the writer's own packet reader.
template <typename Packet>
Packet overTheWire(const Packet& packet)
{
    const Bytes bytes = ServerPacketEncoder::encode(packet);
    AC::UDP::PacketReader reader(bytes.data(), bytes.size());
    return Packet(reader);
}

AC::UDP::Session sessionOverTheWire(const AC::UDP::Session& packet)
{
    const Bytes bytes = ServerPacketEncoder::newSession(packet);
    AC::UDP::PacketReader reader(bytes.data(), bytes.size());
    return AC::UDP::Session(reader);
}

class OutsideTextLapTest : public TestSupport::GameStateFixture2 {
protected:
    void SetUp() override { startSession(Model::Session::PRACTICE, 1); }

    void changeTyre(const std::string& wire)
    {
        AC::UDP::ACSMTyreChanged packet;
        packet.carId = 0;
        packet.tyre = wire;
        state.handleTyreChange(connection, 0, overTheWire(packet).tyre);
    }
};

TEST_F(OutsideTextLapTest, ATyreNameThatIsNotUtf8KeepsTheCarsLaps)
{
    changeTyre("Soft\xFF");
    state.handleLapCompleted(connection, lapCompleted(0, 90000));
    changeTyre("M\xE9" "dium");
    state.handleLapCompleted(connection, lapCompleted(0, 91000));
    state.handleLapCompleted(connection, lapCompleted(0, 92000));

    EXPECT_EQ(scalar("SELECT GROUP_CONCAT(tyre ORDER BY stint_lap_id SEPARATOR '|') FROM `stint_lap`"),
              "Soft" + R + "|Soft" + R + "|M" + R + "dium")
        << "a lap keeps the compound it started with";
    EXPECT_EQ(scalar("SELECT laps FROM `session_stint`"), "3");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `session_feed` WHERE detail LIKE '%M" + R + "dium%'"), "1");
}

TEST_F(OutsideTextLapTest, ATyreNameTooLongForItsColumnKeepsTheCarsLaps)
{
    // As the session log may carry it: 300 two-byte characters (U+00DC).
    const std::string longName = repeated("\xC3\x9C", 300);
    state.handleTyreChange(connection, 0, longName);
    state.handleLapCompleted(connection, lapCompleted(0, 90000));
    state.handleLapCompleted(connection, lapCompleted(0, 91000));

    // The column holds 255 characters, whatever their bytes.
    const std::string stored = repeated("\xC3\x9C", 255);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM `stint_lap` WHERE tyre = '" + stored + "'"), "2");
    EXPECT_EQ(scalar("SELECT laps FROM `session_stint`"), "2");
    EXPECT_EQ(state.userStates[0].tyre, stored) << "the live leaderboard shows the stored name";
}

class OutsideTextSessionTest : public TestSupport::LifecycleFixture {};

TEST_F(OutsideTextSessionTest, SessionNamesDriverNamesAndChatThatAreNotUtf8AreStored)
{
    AC::UDP::Session session = sessionPacket(2, "Qualif\xE9");
    session.weather = "3_clear\xFF";
    session.serverName = std::u32string{U'V', char32_t{0x110000}};
    state.handleNewSessionInfo(connection, sessionOverTheWire(session));
    EXPECT_EQ(query("SELECT CONCAT_WS('|', COUNT(*), MAX(name), MAX(weather)) FROM `session`"),
              "1|Qualif" + R + "|3_clear" + R);

    // UTF-32 code units without a character: above 10FFFF and a lone surrogate.
    const std::u32string name{U'A', U'n', char32_t{0x110000}, U'a', char32_t{0xDC00}};
    state.handleNewConnection(connection, overTheWire(connectionPacket(0, ANNA, name)));
    EXPECT_EQ(query("SELECT name FROM `user` WHERE steam64_id = " + std::to_string(ANNA)), "An" + R + "a" + R);

    AC::UDP::Chat chat;
    chat.carId = 0;
    chat.message = std::u32string{U'h', char32_t{0xFFFFFFFF}, U'i'};
    const std::string message = Util::utf32toUtf8String(overTheWire(chat).message);
    const auto& slot = state.userStates.at(0);
    const Model::SessionFeed feed = Model::SessionFeed::saveUserChatDetail(
        connection, state.currentSession->session_id, slot.teamId, slot.user.user_id, message);
    EXPECT_NE(feed.session_feed_id, 0);
    EXPECT_EQ(count("session_feed", "detail LIKE '%h" + R + "i%'"), "1");
}

TEST_F(OutsideTextSessionTest, ATrackLengthThatIsNoNumberStillRecordsTheSession)
{
    // As a public track writes it.
    dir.write("server/content/tracks/square/ui/ui_track.json",
              R"({"name": "Square", "country": "Nowhere", "city": "Town", "length": "short"})");
    state.handleNewSessionInfo(connection, sessionPacket(2));
    EXPECT_EQ(count("session"), "1");
    EXPECT_EQ(query("SELECT CONCAT_WS('|', display_name, length) FROM `track_config`"), "Square|0");
    EXPECT_TRUE(state.currentSession.has_value());
}

TEST_F(OutsideTextSessionTest, TextsTooLongForTheirColumnsAreCutWhereTheyEnter)
{
    // The game's file and the session packet hold texts longer than their
    // columns, with multi-byte characters where the cut falls.
    const std::string city = std::string(99, 'c') + repeated("\xC3\xA9", 2); // 101 characters, column of 100
    const std::string country = std::string(120, 'n');                 // column of 100
    dir.write("server/content/tracks/" + std::string(TRACK) + "/ui/ui_track.json",
              R"({"name": "Square", "country": ")" + country + R"(", "city": ")" + city + R"(", "length": 1600})");
    AC::UDP::Session session = sessionPacket(2);
    session.weather = std::string(150, 'w');                            // column of 100
    state.handleNewSessionInfo(connection, session);

    struct Expected {
        const char* column;
        const char* query;
        std::string value;
    };
    const Expected expected[] = {
        {"session weather", "SELECT weather FROM `session`", std::string(100, 'w')},
        {"track country", "SELECT country FROM `track_config`", std::string(100, 'n')},
        {"track city", "SELECT city FROM `track_config`", std::string(99, 'c') + "\xC3\xA9"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.column);
        EXPECT_EQ(query(e.query), e.value);
    }
    EXPECT_TRUE(state.currentSession.has_value());
}

// Texts from the race server become file names when the writer looks for a
// car's or a layout's files. One that cannot be a file name (longer than the
// 255 bytes a name may have, once made valid UTF-8) is a file that is not
// there: the car or the session is recorded as one without content files.
class OutsideTextFileNameTest : public TestSupport::LifecycleFixture {
protected:
    void driveLap(std::uint8_t carId, std::uint32_t time)
    {
        AC::UDP::LapCompleted lap;
        lap.carId = carId;
        lap.lapTime = time;
        lap.gripLevel = 0.98f;
        state.handleLapCompleted(connection, lap);
    }

    // A tyre change as the race server writes it into its session log, read
    // by the writer's log reader (the mode without the ACSM extension).
    void logTyreChange(std::uint8_t carId, const std::string& compound)
    {
        logReader.feed("Driver (" + std::to_string(carId) + ")\nDriver changed tyres to " + compound + "\n");
    }

    std::string ofCar(std::uint8_t carId, const std::string& select, const std::string& from = "")
    {
        return query("SELECT " + select + " FROM `session_stint`" + from + " WHERE game_car_id = " +
                     std::to_string(carId));
    }

    std::atomic<bool> running = true;
    AC::LogInfoFetcher logReader{game().string(), std::shared_ptr<AC::GameState>(std::shared_ptr<void>(), &state),
                                 std::make_unique<DB::Connection>(*database.config()), running, std::nullopt};
};

TEST_F(OutsideTextFileNameTest, CarModelsThatCannotBeFileNamesKeepTheirStintsLapsAndTyreChanges)
{
    state.handleNewSessionInfo(connection, sessionPacket(2));
    struct Case {
        const char* label;
        std::uint8_t carId;
        std::int64_t steamId;
        std::string wire;   // the model as a new-connection packet carries it
        std::string stored; // made valid UTF-8
        bool byCarInfo;     // seen in a car-info reply instead, as UTF-32 code units
    };
    const Case cases[] = {
        {"255 ASCII bytes: a file name at the limit", 0, ANNA, std::string(255, 'm'), std::string(255, 'm'), false},
        {"100 bytes that are not UTF-8: 300 once made valid", 1, BORIS, std::string(100, '\xFF'), repeated(R, 100),
         false},
        {"150 two-byte characters: 300 bytes", 2, CLARA, "", repeated("\xC3\xA9", 150), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.byCarInfo) {
            AC::UDP::CarInfo reply = carInfoPacket(c.carId, true, c.steamId, U"Driver");
            reply.carModel = std::u32string(150, U'\u00E9');
            EXPECT_NO_THROW(state.handleCarInfo(connection, overTheWire(reply)));
        } else {
            EXPECT_NO_THROW(
                state.handleNewConnection(connection, overTheWire(connectionPacket(c.carId, c.steamId, U"Driver",
                                                                                   c.wire))));
        }
        state.handleClientLoaded(connection, loadedPacket(c.carId), requests);
        logTyreChange(c.carId, "SM");
        driveLap(c.carId, 90000);
        logTyreChange(c.carId, "H");
        driveLap(c.carId, 91000);
        driveLap(c.carId, 92000);

        EXPECT_EQ(count("car", "name = '" + c.stored + "'"), "1");
        EXPECT_EQ(ofCar(c.carId, "laps"), "3") << "the stint holds its laps";
        EXPECT_EQ(ofCar(c.carId, "GROUP_CONCAT(tyre ORDER BY stint_lap_id SEPARATOR '|')",
                        " INNER JOIN `stint_lap` ON stint_id = session_stint_id"),
                  "SM|SM|H");
        EXPECT_EQ(count("session_feed", "type = " + std::to_string(Model::SessionFeed::TYRE_CHANGE) +
                                            " AND detail LIKE '%\"user_id\":" +
                                            std::to_string(state.userStates.at(c.carId).user.user_id) + ",%'"),
                  "1");
    }
}

TEST_F(OutsideTextFileNameTest, TrackNamesThatCannotBeFileNamesStillRecordTheSession)
{
    struct Case {
        const char* label;
        std::string track;
        std::string layout;
        bool laneFiles; // the layout's files are there (its folder names can be files)
    };
    const Case cases[] = {
        {"a track of 100 bytes that are not UTF-8", std::string(100, '\xFF'), "", false},
        {"a layout of 100 stray continuation bytes", std::string(TRACK), std::string(100, '\x80'), false},
        // Each name fits a folder; together they do not fit the names of the cache files.
        {"a track and layout of 200 and 100 bytes", std::string(200, 't'), std::string(100, 'l'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.laneFiles) {
            TestSupport::SquareTrack().writeInto(game(), c.track, c.layout);
        }
        AC::UDP::Session session = sessionPacket(2, "Qualify", c.track, c.layout);
        EXPECT_NO_THROW(state.handleNewSessionInfo(connection, sessionOverTheWire(session)));
        ASSERT_TRUE(state.currentSession.has_value());
        const std::string layoutId = query("SELECT track_config_id FROM `track_config` WHERE config_name = '" +
                                           Util::toValidUtf8(c.layout) + "' AND track_name = '" +
                                           Util::toValidUtf8(c.track) + "'");
        EXPECT_NE(layoutId, "");
        EXPECT_EQ(count("session", "session_id = " + std::to_string(state.currentSession->session_id) +
                                       " AND event_id IN (SELECT event_id FROM `event` WHERE track_config_id = " +
                                       (layoutId.empty() ? "0" : layoutId) + ")"),
                  "1");
    }
}

} // namespace
