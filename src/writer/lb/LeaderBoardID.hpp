#pragma once

#include <cstddef>
#include <cstdint>

namespace Velmora::LB {

// Database ids of the driver's team (0 outside team events), the driver and the car.
struct LeaderBoardID {
    std::int64_t teamId = 0;
    std::int64_t userId = 0;
    std::int64_t carId = 0;

    bool operator==(const LeaderBoardID&) const = default;
};

struct LeaderBoardIDHash {
    std::size_t operator()(const LeaderBoardID& id) const noexcept
    {
        // Unsigned, so the shifts wrap instead of overflowing.
        const auto team = static_cast<std::uint64_t>(id.teamId);
        const auto user = static_cast<std::uint64_t>(id.userId);
        const auto car = static_cast<std::uint64_t>(id.carId);
        return static_cast<std::size_t>(team ^ (user << 1) ^ (car << 2));
    }
};

} // namespace Velmora::LB
