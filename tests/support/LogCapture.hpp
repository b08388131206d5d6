#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace Velmora::TestSupport {

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
};

// Replaces the process-wide logger with one that records every line, for the
// life of the object, so tests can check the system's own log lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Lines at `level` whose text equals `text` exactly.
    std::size_t count(spdlog::level::level_enum level, const std::string& text) const;
    // Lines at `level` whose text contains `part`.
    std::size_t countContaining(spdlog::level::level_enum level, const std::string& part) const;
    bool contains(const std::string& part) const;
    // Runs `action` once, on the logging thread, right after the first line
    // whose text is `text` (any level) is recorded, before the logging call
    // returns: a test acts at a known step of the code it watches. The action
    // may log itself.
    void onLine(std::string text, std::function<void()> action);
    void clear();
    std::string dump() const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace Velmora::TestSupport
