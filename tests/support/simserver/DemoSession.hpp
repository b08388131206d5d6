#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/simserver/SimDriver.hpp"
#include "support/simserver/SimScript.hpp"
#include "support/simserver/SimCircuit.hpp"

namespace Velmora::TestSupport {

// A made-up session for demonstrations and end-to-end tests: drivers join and
// load, drive laps of the square loop with car updates at a given rate and
// sector times, one chats, two collide, one hits the wall, one changes tyres,
// the last one leaves and the session ends.
class DemoSession {
public:
    struct Options {
        int drivers = 3;          // 1 to 24
        int laps = 3;             // per driver, at least 1
        double lapSeconds = 60.0; // lap time of the first driver; the others are a little slower
        double updateHz = 2.0;    // car updates per car and second
        bool acsm = true;         // sector and tyre packets (150, 151)
        bool sessionLog = false;  // sector and tyre lines in the session log (the server must have one open)
        std::uint8_t sessionType = 1; // the race server's numbering: 1 practice, 2 qualifying, 3 race
        std::string track = "velmora_square";
        std::string trackConfig;
        // Drivers are numbered from here (names, GUIDs): servers of one league
        // each get a field of their own...
        int firstDriver = 0;
        // ...but for the first cars, which seat drivers 0 to sharedDrivers - 1
        // on every server: drivers every writer of a league sees at once.
        int sharedDrivers = 0;
        // Lap n (from 0) of a driver is reported n * lapStepMs slower, so that
        // each lap can be told from the others by its time alone.
        int lapStepMs = 0;
        // In a race, every lap completed once a car has driven its laps reports
        // that car finished, as a race server does after the leader's last lap:
        // each car takes the chequered flag with its last lap.
        bool chequeredFlag = false;
    };

    static SimScript build(const Options& options, const SimCircuit& track = SimCircuit());
    // The demo's drivers: cars 0 to n - 1, each with a name, GUID and team,
    // from the list all demos share: cars below `shared` seat drivers 0 to
    // shared - 1, the others drivers `first` onwards.
    static std::vector<SimDriver> drivers(int count, int first = 0, int shared = 0);
};

} // namespace Velmora::TestSupport
