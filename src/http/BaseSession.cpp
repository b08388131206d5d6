#include "BaseSession.hpp"

#include "PreparedFile.hpp"

namespace Velmora::HTTP {

void BaseSession::send(PreparedFileAnswer&& answer)
{
    answer.file->served().sendMessage(*this, answer.version, answer.keepAlive, answer.head);
}

} // namespace Velmora::HTTP
