#include "ac/GameState.hpp"

#include <stdexcept>

namespace Velmora::AC {

void GameState::handleCarUpdate(DB::Connection&, const UDP::CarUpdate&)
{
    throw std::logic_error("handleCarUpdate: not built yet");
}

} // namespace Velmora::AC
