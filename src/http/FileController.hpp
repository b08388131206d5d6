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
// The folder names behind each id are remembered once read (ImageNames), so
// an image whose names are known is answered without the database, on an I/O
// thread. A badge or preview that cannot be copied into the cache (a full or
// read-only disk), or whose copy there cannot be opened, is served from the
// content folder itself. The cache is the writer's account's folder: what is
// served from it is opened without following a link at any step below the
// cache folder, and only a regular file is served; anything else there (a
// link, a folder, a FIFO, a device) counts as a copy that cannot be opened,
// and a track map is then 404. Lines about single requests are rate-limited
// (Router::errorLines).
//
// Threads: any thread; the database is read on the calling thread's own
// connection. A copy into the cache lands whole and never replaces a file
// there, so concurrent first requests (and the writer, which caches the same
// files) all serve one complete copy.
class FileController {
public:
    FileController() = delete;

    static void getCarBadge(BaseSession& session, const Request& request, std::int64_t carId);
    static void getTrackPreview(BaseSession& session, const Request& request, std::int64_t trackConfigId);
    static void getTrackMapSVG(BaseSession& session, const Request& request, std::int64_t trackConfigId);
    static void getCarLiveryPreview(BaseSession& session, const Request& request, std::string carName,
                                    std::string liveryName);

    // Whether the names behind the id are remembered, so its image is
    // answered without the database.
    static bool knowsCar(std::int64_t carId);
    static bool knowsLayout(std::int64_t trackConfigId);

    // Forgets the remembered names: for tests that point the handlers at
    // another database, whose ids name other records.
    static void forgetImageNames();
};

} // namespace Velmora::HTTP
