#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "content/ContentRoots.hpp"

// Where the programs find what the race server and the game keep on disk, and
// where they put what they share with the web server. The two anchors, the
// game folder and the cache folder, come from the roots handed in; a folder
// the settings lack throws its missing-key error. Names that reach a path
// must be plain path components (UnsafePathError otherwise, see
// util/FileUtil.hpp).
namespace Velmora::Util {

class LogRateLimiter;

// The file `relative` in the server's content folder, else in that of a full
// game installation one level up. When neither holds it, the path where it is
// missing (missingContentPath), after a warning that names both places and
// what the game folder comes from (ContentRoots::gameSource), so the caller's
// own error names that path too.
std::filesystem::path getContentFromServerContentOrGameContent(const ContentRoots& roots,
                                                               const std::filesystem::path& relative);
// Where a content file that neither content folder holds is reported: in the
// content folder the installation has, the server's own unless only the full
// installation's exists. So a message sends the operator to the folder that
// holds the content, not to one that does not exist.
std::filesystem::path missingContentPath(const ContentRoots& roots, const std::filesystem::path& relative);
// The warning for such a file: both places, the server's first, and what the
// game folder comes from.
std::string missingContentMessage(const ContentRoots& roots, const std::filesystem::path& relative);
// The regular file `relative` in the server's content folder, else in that of
// a full game installation one level up; empty when neither has it. Unlike the
// lookup above it logs nothing: for a check that is repeated, or a request.
std::optional<std::filesystem::path> findContent(const ContentRoots& roots, const std::filesystem::path& relative);
bool contentExists(const ContentRoots& roots, const std::filesystem::path& relative);

std::filesystem::path constructServerConfigPath(const ContentRoots& roots);
std::filesystem::path constructTrackPitLanePath(const ContentRoots& roots, const std::string& track,
                                                const std::string& config);
std::filesystem::path constructTrackFastLanePath(const ContentRoots& roots, const std::string& track,
                                                 const std::string& config);
std::filesystem::path constructTrackConfigPath(const ContentRoots& roots, const std::string& track,
                                               const std::string& config);
std::filesystem::path constructCachePitBoundaryPath(const ContentRoots& roots, const std::string& track,
                                                    const std::string& config);
std::filesystem::path constructCacheTrackMapSVG(const ContentRoots& roots, const std::string& track,
                                                const std::string& config);
std::filesystem::path constructCacheTrackPreviewPath(const ContentRoots& roots, const std::string& track,
                                                     const std::string& config);
std::filesystem::path constructCacheCarBadgePath(const ContentRoots& roots, const std::string& car);
// The content lookup of cars/<car>/skins/<livery>/preview.<extension>.
std::filesystem::path constructCarLiveryPreviewPathWithExtension(const ContentRoots& roots, const std::string& car,
                                                                 const std::string& livery,
                                                                 const std::string& extension);
// Copy a layout's outline preview and a car's badge from the content folders
// into the cache unless a copy is there, which is looked at first (nothing
// else is looked up then, nor logged). A name that is not one plain folder
// name, an image in neither content folder or a copy that fails is one
// warning through `lines` (they come up at every session or join), and
// nothing is copied; the next call tries again.
void cacheTrackPreviewFile(const ContentRoots& roots, const std::string& track, const std::string& config,
                           LogRateLimiter& lines);
void cacheCarBadgeFile(const ContentRoots& roots, const std::string& car, LogRateLimiter& lines);

} // namespace Velmora::Util
