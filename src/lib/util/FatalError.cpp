/*
 * Logs the message at error level, flushes the logger, then repeats it on standard error.
 */
#include "util/FatalError.hpp"

#include <iostream>

#include <spdlog/spdlog.h>

namespace Velmora::Util {

void reportFatalError(std::string_view program, std::string_view message)
{
    spdlog::error("{}", message);
    spdlog::default_logger()->flush();
    std::cerr << program << ": " << message << std::endl;
}

} // namespace Velmora::Util
