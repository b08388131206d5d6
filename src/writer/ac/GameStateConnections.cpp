#include "ac/GameState.hpp"

#include <stdexcept>

namespace Velmora::AC {

void GameState::addNewConnection(DB::Connection&, std::uint8_t, const std::u32string&, const std::u32string&,
                                 const std::string&)
{
    throw std::logic_error("addNewConnection: not built yet");
}

void GameState::handleNewConnection(DB::Connection&, const UDP::NewConnection&)
{
    throw std::logic_error("handleNewConnection: not built yet");
}

void GameState::handleClientLoaded(DB::Connection&, const UDP::ClientLoaded&)
{
    throw std::logic_error("handleClientLoaded: not built yet");
}

void GameState::markClientDisconnected(DB::Connection&, std::uint64_t, bool)
{
    throw std::logic_error("markClientDisconnected: not built yet");
}

void GameState::handleCarInfo(DB::Connection&, const UDP::CarInfo&)
{
    throw std::logic_error("handleCarInfo: not built yet");
}

} // namespace Velmora::AC
