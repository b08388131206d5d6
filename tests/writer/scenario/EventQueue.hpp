#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "util/TimeUtil.hpp"

namespace Velmora::Scenario {

// Virtual time for a scenario: actions run in the order of their times (ties
// in the order they were scheduled), and `now` is the time of the action that
// runs. Nothing waits: an hour of a race server passes in moments.
class EventQueue {
public:
    explicit EventQueue(Util::TimePoint begin) : now_(begin) {}

    Util::TimePoint now() const { return now_; }

    void at(Util::TimePoint time, std::function<void()> action)
    {
        actions_.push(Scheduled{time < now_ ? now_ : time, next_++, std::move(action)});
    }

    // Runs the earliest action; false when none is left or it lies after `until`.
    bool runNext(Util::TimePoint until)
    {
        if (actions_.empty() || actions_.top().time > until) {
            return false;
        }
        Scheduled scheduled = actions_.top();
        actions_.pop();
        now_ = scheduled.time;
        scheduled.action();
        return true;
    }

private:
    struct Scheduled {
        Util::TimePoint time;
        std::uint64_t order;
        std::function<void()> action;
        bool operator>(const Scheduled& other) const
        {
            return time != other.time ? time > other.time : order > other.order;
        }
    };

    Util::TimePoint now_;
    std::uint64_t next_ = 0;
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> actions_;
};

} // namespace Velmora::Scenario
