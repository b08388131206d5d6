#include "support/LogCapture.hpp"

#include <algorithm>
#include <utility>

#include <spdlog/details/null_mutex.h>

namespace Velmora::TestSupport {

// Guards its lines with a mutex of its own, released before an action runs,
// so an action may log through this sink again (spdlog's own sink lock would
// be held across the action).
class LogCapture::Sink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    void addAction(std::string text, std::function<void()> action)
    {
        std::lock_guard lock(linesMutex_);
        actions_.emplace_back(std::move(text), std::move(action));
    }
    std::vector<LogLine> snapshot()
    {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }
    void reset()
    {
        std::lock_guard lock(linesMutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        std::function<void()> action;
        {
            std::lock_guard lock(linesMutex_);
            std::string text(msg.payload.data(), msg.payload.size());
            const auto found = std::find_if(actions_.begin(), actions_.end(),
                                            [&text](const auto& entry) { return entry.first == text; });
            if (found != actions_.end()) {
                action = std::move(found->second);
                actions_.erase(found);
            }
            lines_.push_back({msg.level, std::move(text)});
        }
        if (action) {
            action();
        }
    }
    void flush_() override {}

private:
    std::mutex linesMutex_;
    std::vector<LogLine> lines_;
    std::vector<std::pair<std::string, std::function<void()>>> actions_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<Sink>())
    , previous_(spdlog::default_logger())
{
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture()
{
    spdlog::set_default_logger(previous_);
}

std::vector<LogLine> LogCapture::lines() const
{
    return sink_->snapshot();
}

std::size_t LogCapture::count(spdlog::level::level_enum level, const std::string& text) const
{
    std::size_t n = 0;
    for (const auto& line : lines()) {
        n += (line.level == level && line.text == text) ? 1 : 0;
    }
    return n;
}

std::size_t LogCapture::countContaining(spdlog::level::level_enum level, const std::string& part) const
{
    std::size_t n = 0;
    for (const auto& line : lines()) {
        n += (line.level == level && line.text.find(part) != std::string::npos) ? 1 : 0;
    }
    return n;
}

bool LogCapture::contains(const std::string& part) const
{
    for (const auto& line : lines()) {
        if (line.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::onLine(std::string text, std::function<void()> action)
{
    sink_->addAction(std::move(text), std::move(action));
}

void LogCapture::clear()
{
    sink_->reset();
}

std::string LogCapture::dump() const
{
    std::string out;
    for (const auto& line : lines()) {
        out += "[" + std::string(spdlog::level::to_string_view(line.level).data()) + "] " + line.text + "\n";
    }
    return out;
}

} // namespace Velmora::TestSupport
