#pragma once

#include <atomic>
#include <cstdint>

#include "support/simserver/SimServer.hpp"

namespace Velmora::TestSupport {

// Steady traffic for measuring the writer: `cars` drivers join, then for
// `durationSeconds` every car sends `rateHz` updates a second and completes a
// lap every `lapSeconds` (the cars' laps are spread evenly over that time);
// a car's n-th lap takes the lap time plus n ms (n below 1000), so every lap
// of a car is a row of its own time.
class LoadRun {
public:
    struct Options {
        int cars = 20;
        double rateHz = 10.0;
        double lapSeconds = 30.0;
        double durationSeconds = 10.0;
    };
    struct Result {
        std::uint64_t datagrams = 0; // sent, the joins included
        std::uint64_t carUpdates = 0;
        std::uint64_t laps = 0;
        std::uint64_t failed = 0;    // sends that did not go out
        double seconds = 0.0;        // wall time of the driving part
    };

    // Runs on the calling thread; `stop` ends it early when set.
    static Result run(SimServer& server, const Options& options, const std::atomic<bool>* stop = nullptr);
};

} // namespace Velmora::TestSupport
