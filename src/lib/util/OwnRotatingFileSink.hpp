#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "util/Logging.hpp"
#include "util/OwnLogFile.hpp"

namespace Velmora::Util {

// The program's log file, bounded on disk: when a line would take it past
// `limits.maxBytes`, <name>.log becomes <name>.1.log (and so on, at most
// `limits.maxFiles` earlier files kept) and a new <name>.log is started.
// Every open, the first and each after a rotation, goes through
// openOwnLogFile. A file refused after a rotation is never written: the lines
// are lost (each reported as the logging library reports a failing sink) and
// the next line tries the name again.
class OwnRotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens `path`; throws as openOwnLogFile does.
    OwnRotatingFileSink(std::filesystem::path path, const LogFileLimits& limits);

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    void open(bool emptied);
    void rotate();
    // <name>.<index>.log; the file itself for 0.
    std::filesystem::path numbered(std::size_t index) const;

    const std::filesystem::path path;
    const LogFileLimits limits;
    OwnedFile file;
    std::size_t size = 0;
};

} // namespace Velmora::Util
