#pragma once

#include <cstdint>
#include <string>

namespace Velmora::AC {

// What the writer needs of the race server's cfg/server_cfg.ini.
struct ServerConfig {
    // The race server's name as players see it (valid UTF-8; empty when unset).
    std::string name;
    std::int32_t udpPluginLocalPort = 0;
    std::string udpPluginAddress;
    std::int32_t udpPluginPort = 0;
    std::int32_t maxClients = 0;
    std::int32_t practiceTime = -1;
    std::int32_t qualifyTime = -1;
    std::int32_t raceExtraLap = 0;
    std::int32_t raceDurationType = 0; // 0: raceDuration is TIME, 1: it is LAPS
    std::int32_t raceDuration = -1;
    std::int32_t raceWaitTime = 0;
    std::int32_t reversedGridRacePositions = 0;

    // Throws std::runtime_error with an operator-facing message.
    static ServerConfig fromIniFile(const std::string& path);
};

} // namespace Velmora::AC
