#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "support/GameStateProbe.hpp"
#include "ac/udp/CarInfo.hpp"
#include "ac/udp/ClientLoaded.hpp"
#include "ac/udp/ConnectionClosed.hpp"
#include "ac/udp/LapCompleted.hpp"
#include "ac/udp/NewConnection.hpp"
#include "ac/udp/Session.hpp"
#include "config/Config.hpp"
#include "db/Connection.hpp"
#include "model/Session.hpp"
#include "support/ByteWriter.hpp"
#include "support/ConfigFixture.hpp"
#include "support/QueryText.hpp"
#include "support/RecordedRequests.hpp"
#include "support/SquareTrack.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "util/TimeUtil.hpp"

namespace Velmora::TestSupport {

// A race server folder with one generated track layout ("square", no layout
// name), one car with its description and badge, server_cfg.ini and, on
// request, entry_list.ini; a test database; and the game state under test.
class LifecycleFixture : public ::testing::Test {
protected:
    static constexpr const char* TRACK = "square";
    static constexpr const char* CAR = "velmora_gt";
    static constexpr std::int32_t LEADERBOARD_PORT = 30123;
    // Steam ids of the drivers the tests use.
    static constexpr std::int64_t ANNA = 76561198000000001;
    static constexpr std::int64_t BORIS = 76561198000000002;
    static constexpr std::int64_t CLARA = 76561198000000003;

    LifecycleFixture()
    {
        configure("");
        writeServerConfig(8, "[RACE]\nLAPS=12\nWAIT_TIME=60\n");
        SquareTrack().writeInto(game(), TRACK, "");
        writeCar(CAR);
    }

    ~LifecycleFixture() override { Config::instance.reset(); }

    std::filesystem::path game() const { return dir.path() / "server"; }
    std::filesystem::path cache() const { return dir.path() / "cache"; }

    // What the writer's start-up would hand a game state of this race server:
    // its folders, the event name and the leaderboard port. The switches come
    // from the configuration installed when the game state is made.
    AC::GameState::Settings settingsFor(std::string eventName, std::int32_t leaderBoardPort = LEADERBOARD_PORT) const
    {
        AC::GameState::Settings settings;
        settings.roots = Util::ContentRoots(game(), cache());
        settings.eventName = std::move(eventName);
        settings.leaderBoardPort = leaderBoardPort;
        return settings;
    }

    // Installs the configuration `toml` (the game state's switches; the
    // folders come with the settings) and hands its switches to `state`.
    void configure(const std::string& toml)
    {
        Config::instance = std::make_unique<toml::table>(toml::parse(toml));
        state.readSwitches();
    }

    void writeServerConfig(int maxClients, const std::string& extraSections) const
    {
        dir.write("server/cfg/server_cfg.ini",
                  "[SERVER]\nUDP_PLUGIN_LOCAL_PORT=12000\nUDP_PLUGIN_ADDRESS=127.0.0.1:11000\nMAX_CLIENTS=" +
                      std::to_string(maxClients) +
                      "\nRACE_EXTRA_LAP=1\nREVERSED_GRID_RACE_POSITIONS=-1\n\n[PRACTICE]\nTIME=20\n\n"
                      "[QUALIFY]\nTIME=15\n\n" +
                      extraSections);
    }

    void writeEntryList(const std::string& text) const { dir.write("server/cfg/entry_list.ini", text); }

    void writeCar(const std::string& model) const
    {
        dir.write("server/content/cars/" + model + "/ui/ui_car.json",
                  "{\"name\": \"Velmora " + model + "\", \"brand\": \"Velmora\", \"class\": \"GT3\"}");
        dir.write("server/content/cars/" + model + "/ui/badge.png", "badge of " + model);
    }

    static AC::UDP::Session sessionPacket(std::uint8_t type, const std::string& name = "Qualify",
                                      const std::string& track = TRACK, const std::string& layout = "")
    {
        AC::UDP::Session packet;
        packet.serverName = U"Velmora Test Server";
        packet.track = track;
        packet.trackConfig = layout;
        packet.name = name;
        packet.type = type;
        packet.time = 30;
        packet.laps = 0;
        packet.ambientTemp = 21;
        packet.roadTemp = 29;
        packet.weather = "3_clear_type=0_time=0";
        packet.elapsedMs = 1500;
        return packet;
    }

    static std::u32string guidText(std::int64_t steamId)
    {
        const std::string text = std::to_string(steamId);
        return std::u32string(text.begin(), text.end());
    }

    static AC::UDP::NewConnection connectionPacket(std::uint8_t carId, std::int64_t steamId, const std::u32string& name,
                                               const std::string& model = CAR)
    {
        AC::UDP::NewConnection packet;
        packet.carId = carId;
        packet.driverGuid = guidText(steamId);
        packet.driverName = name;
        packet.carModel = model;
        packet.carSkin = "red";
        return packet;
    }

    static AC::UDP::ClientLoaded loadedPacket(std::uint8_t carId)
    {
        AC::UDP::ClientLoaded packet;
        packet.carId = carId;
        return packet;
    }

    static AC::UDP::ConnectionClosed closedPacket(std::uint8_t carId)
    {
        AC::UDP::ConnectionClosed packet;
        packet.carId = carId;
        return packet;
    }

    static AC::UDP::CarInfo carInfoPacket(std::uint8_t carId, bool connected, std::int64_t steamId = 0,
                                      const std::u32string& name = U"")
    {
        AC::UDP::CarInfo packet;
        packet.carId = carId;
        packet.isConnected = connected;
        packet.carModel = U"velmora_gt";
        packet.carSkin = U"red";
        packet.driverName = name;
        packet.driverGuid = steamId == 0 ? U"" : guidText(steamId);
        return packet;
    }

    // A lap of the driver in `carId` at grip 0.98, as the race server reports it.
    static AC::UDP::LapCompleted lapOf(std::uint8_t carId, std::uint32_t lapTime, std::uint8_t cuts = 0)
    {
        AC::UDP::LapCompleted lap;
        lap.carId = carId;
        lap.lapTime = lapTime;
        lap.cuts = cuts;
        lap.gripLevel = 0.98f;
        return lap;
    }

    // Starts a qualifying session and puts a driver into `carId`, connected and loaded.
    void startWithDriver(std::uint8_t carId, std::int64_t steamId, const std::u32string& name)
    {
        state.handleNewSessionInfo(connection, sessionPacket(2));
        state.handleNewConnection(connection, connectionPacket(carId, steamId, name));
        state.handleClientLoaded(connection, loadedPacket(carId), requests);
    }

    // A session-info reply reaching `writer` while it holds no session, as the
    // UDP link hands it on: true when the race server's session was taken
    // over, which is when every car slot is asked about.
    bool takeOver(AC::GameState& writer, const AC::UDP::Session& reply)
    {
        return takeOver(writer, reply, Util::currentSqlTimestamp());
    }
    // The same for a reply that arrived at `receivedAt` (a reply that waited
    // in the queue arrived before it is handled).
    bool takeOver(AC::GameState& writer, const AC::UDP::Session& reply, Util::TimePoint receivedAt)
    {
        RecordedRequests asked;
        writer.handleSessionInfo(connection, reply, asked, receivedAt);
        return asked.everyCarInfoRequests == 1;
    }

    // `packet` as the race server sends it at `sentAt` about its session
    // started at `start`: its elapsed time is the time between the two.
    static AC::UDP::Session sentAt(AC::UDP::Session packet, Util::TimePoint start, Util::TimePoint sentAt)
    {
        packet.elapsedMs =
            static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sentAt - start).count());
        return packet;
    }

    // A report of the race server and the moment it arrives.
    struct Report {
        AC::UDP::Session packet;
        Util::TimePoint at{};
    };
    // `packet` as the race server reports it now about the session stored in
    // row `sessionId`: the same start, however long the test took since.
    Report reportOf(AC::UDP::Session packet, std::int64_t sessionId)
    {
        Model::Session stored(sessionId);
        stored.refresh(connection);
        const Util::TimePoint now = Util::currentSqlTimestamp();
        return Report{sentAt(std::move(packet), stored.start_time, now), now};
    }
    bool takeOver(AC::GameState& writer, const Report& report) { return takeOver(writer, report.packet, report.at); }

    LB::CONNECTION_STATUS rowStatus(std::uint8_t carId)
    {
        return state.leaderBoard.getConnectionStatus(state.userStates.at(carId).leaderBoardId());
    }

    std::string query(const std::string& sql) { return queryText(connection, sql); }
    std::string count(const std::string& table, const std::string& where = "1")
    {
        return query("SELECT COUNT(*) FROM `" + table + "` WHERE " + where);
    }

    TempDir dir;
    TestDatabase database;
    DB::Connection connection{*database.config()};
    GameStateProbe state{settingsFor("Test Event"), AC::ServerConfig{}};
    // What the handlers asked of the race server (welcome chats, car-info requests).
    RecordedRequests requests;
};

} // namespace Velmora::TestSupport
