#pragma once

#include <cstdint>
#include <string>

#include "BaseSession.hpp"
#include "Messages.hpp"

namespace Velmora::HTTP {

// The images shown next to results. Car badges and track outline previews are
// copied from the game's content folders into the cache on their first
// request and served from the cache from then on; track-map SVGs are only
// served (the writer generates them); livery previews are served straight
// from the content folders.
//
// A car, track, layout or livery name that is not one plain folder name (an
// empty car, track or livery name included, as for an id without a record)
// is answered 404 and never reaches a file path.
//
// Threads: any I/O thread, with that thread's database connection. Requests
// share no memory; a copy into the cache lands whole and never replaces a
// file there, so concurrent first requests (and the writer, which caches the
// same files) all serve one complete copy.
class FileController {
public:
    FileController() = delete;

    static void getCarBadge(BaseSession& session, const Request& request, std::int64_t carId);
    static void getTrackPreview(BaseSession& session, const Request& request, std::int64_t trackConfigId);
    static void getTrackMapSVG(BaseSession& session, const Request& request, std::int64_t trackConfigId);
    static void getCarLiveryPreview(BaseSession& session, const Request& request, std::string carName,
                                    std::string liveryName);
};

} // namespace Velmora::HTTP
