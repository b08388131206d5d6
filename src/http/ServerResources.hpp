#pragma once

#include "content/ContentRoots.hpp"

namespace Velmora::HTTP {

class FileCache;
class ResultCache;

// What every request's handler shares across the web server: made once by
// the server before it serves and living as long as it, reached from a
// handler through its session (BaseSession::resources).
//
// Threads: read by every thread at once; the file cache and the result cache
// take their own locks.
struct ServerResources {
    // The document root, the game folder and the writer's cache folder.
    Util::ContentRoots roots;
    // The files answered from disk, kept while unchanged.
    FileCache& files;
    // The result answers (or their data) kept under their validators.
    ResultCache& results;
};

} // namespace Velmora::HTTP
