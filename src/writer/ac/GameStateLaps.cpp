#include "ac/GameState.hpp"

#include <stdexcept>

namespace Velmora::AC {

void GameState::handleLapCompleted(DB::Connection&, const UDP::LapCompleted&)
{
    throw std::logic_error("handleLapCompleted: not built yet");
}

void GameState::handleLogSectorTime(std::uint8_t, std::int32_t, std::int32_t)
{
    throw std::logic_error("handleLogSectorTime: not built yet");
}

void GameState::handleTyreChange(DB::Connection&, std::uint8_t, const std::string&)
{
    throw std::logic_error("handleTyreChange: not built yet");
}

void GameState::handleClientEvent(DB::Connection&, const UDP::ClientEvent&)
{
    throw std::logic_error("handleClientEvent: not built yet");
}

} // namespace Velmora::AC
