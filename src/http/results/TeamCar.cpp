/*
 * Keeps two candidates as stints arrive: the highest stint id, and the stint with a best lap whose
 * key is smallest. carId prefers the second.
 */
#include "results/TeamCar.hpp"

namespace Velmora::HTTP {

void TeamCar::offer(const Stint& stint)
{
    if (!last_ || stint.session_stint_id > last_->session_stint_id) {
        last_ = stint;
    }
    if (stint.best_lap_time != 0 && (!fastest_ || fastestKey(stint) < fastestKey(*fastest_))) {
        fastest_ = stint;
    }
}

std::int64_t TeamCar::carId() const
{
    if (fastest_) {
        return fastest_->car_id;
    }
    return last_ ? last_->car_id : -1;
}

TeamCar::FastestKey TeamCar::fastestKey(const Stint& stint)
{
    // Tuples compare member by member, so the lap time decides first and equal times fall through
    // to finish time, driver, car and stint id.
    return {stint.best_lap_time, stint.best_lap_finished_at, stint.user_id, stint.car_id, stint.session_stint_id};
}

} // namespace Velmora::HTTP
