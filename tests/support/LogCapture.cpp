#include "support/LogCapture.hpp"

namespace Velmora::TestSupport {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> snapshot()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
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
