#include "support/RaceServerFolder.hpp"

#include "support/SquareTrack.hpp"

namespace Velmora::TestSupport {

std::filesystem::path writeRaceServerFolder(const TempDir& dir, const std::string& name, int maxClients,
                                            std::uint16_t serverPort, std::uint16_t writerPort,
                                            const std::string& track)
{
    const std::filesystem::path game = dir.path() / "game";
    dir.write("game/cfg/server_cfg.ini", "[SERVER]\nNAME=" + name + "\nMAX_CLIENTS=" + std::to_string(maxClients) +
                                             "\nUDP_PLUGIN_LOCAL_PORT=" + std::to_string(serverPort) +
                                             "\nUDP_PLUGIN_ADDRESS=127.0.0.1:" + std::to_string(writerPort) + "\n");
    SquareTrack().writeInto(game, track, "");
    dir.write("game/content/cars/velmora_gt/ui/ui_car.json",
              R"({"name": "Velmora GT", "brand": "Velmora", "class": "GT3"})");
    return game;
}

} // namespace Velmora::TestSupport
