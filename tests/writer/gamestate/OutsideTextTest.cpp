#include <gtest/gtest.h>

#include <string>

#include "GameStateFixture2.hpp"
#include "support/LifecycleFixture.hpp"
#include "ac/udp/ACSMTyreChanged.hpp"
#include "ac/udp/Chat.hpp"
#include "ac/udp/PacketReader.hpp"
#include "model/SessionFeed.hpp"
#include "support/simserver/ServerPacketEncoder.hpp"

// Texts from the race server and the game's files reach the database only as
// valid UTF-8: the database refuses anything else, and with it the whole row.

using namespace Velmora;
using TestSupport::Bytes;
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
    // As the session log may carry it: 300 two-byte characters.
    std::string longName;
    for (int i = 0; i < 300; ++i) {
        longName += "\xC3\x9C"; // U+00DC
    }
    state.handleTyreChange(connection, 0, longName);
    state.handleLapCompleted(connection, lapCompleted(0, 90000));
    state.handleLapCompleted(connection, lapCompleted(0, 91000));

    // Cut at 255 bytes, where a character would be split: 127 characters.
    const std::string stored = longName.substr(0, 254);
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
    const std::string city = std::string(99, 'c') + "\xC3\xA9";       // 101 bytes, column of 100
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
        {"track city", "SELECT city FROM `track_config`", std::string(99, 'c')},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.column);
        EXPECT_EQ(query(e.query), e.value);
    }
    EXPECT_TRUE(state.currentSession.has_value());
}

} // namespace
