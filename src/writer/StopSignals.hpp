#pragma once

#include <functional>
#include <memory>

namespace Velmora::AC {

// Catches SIGTERM and SIGINT while it exists and hands each to `onSignal`
// (with its number) on a thread of its own, so the main sequence can stop
// the writer in order instead of the process dying with what it holds.
// Before it and after it, the system's default handling applies.
class StopSignals {
public:
    explicit StopSignals(std::function<void(int)> onSignal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace Velmora::AC
