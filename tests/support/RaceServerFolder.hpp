#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/TempDir.hpp"

namespace Velmora::TestSupport {

// A race-server folder `<dir>/game` for the writer: cfg/server_cfg.ini named
// `name` with `maxClients` car slots, whose UDP plugin talks from `serverPort`
// to the writer's `writerPort`; the generated square layout `track`; and the
// car velmora_gt with its description. Returns the folder.
std::filesystem::path writeRaceServerFolder(const TempDir& dir, const std::string& name, int maxClients,
                                            std::uint16_t serverPort, std::uint16_t writerPort,
                                            const std::string& track);

} // namespace Velmora::TestSupport
