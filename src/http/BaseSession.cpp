/*
 * By default a prepared file answer is sent as the file's ordinary message, through this session.
 */
#include "BaseSession.hpp"

#include "PreparedFile.hpp"

namespace Velmora::HTTP {

void BaseSession::send(PreparedFileAnswer&& answer)
{
    answer.file->served().sendMessage(*this, answer.request);
}

} // namespace Velmora::HTTP
