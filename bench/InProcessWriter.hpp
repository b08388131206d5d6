#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "VelmoraWriter.hpp"

namespace Velmora::Bench {

// The writer's main sequence on a thread of its own, with the settings of the
// installed configuration, for the benchmarks that drive the whole writer.
// Stopped and joined when it goes; the error that ended it early is kept.
class InProcessWriter {
public:
    InProcessWriter()
        : thread_([this, settings = AC::VelmoraWriter::readStartupSettings()] {
            try {
                writer_.runMainSequence(settings);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                error_ = e.what();
            }
        })
    {
    }
    ~InProcessWriter()
    {
        writer_.stop();
        thread_.join();
    }
    InProcessWriter(const InProcessWriter&) = delete;
    InProcessWriter& operator=(const InProcessWriter&) = delete;

    AC::VelmoraWriter& writer() { return writer_; }
    std::string error() const
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    AC::VelmoraWriter writer_;
    mutable std::mutex mutex_;
    std::string error_;
    std::thread thread_; // last: starts once the rest exists
};

} // namespace Velmora::Bench
