#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kn5/ChildEdgeRef.hpp"
#include "kn5/Object3D.hpp"
#include "trackmap/PitBoundary.hpp"
#include "trackmap/TrackMap.hpp"

namespace Velmora::TrackMapUtil {

// The pit entry and exit lines of a layout, where its (trimmed) pit lane
// crosses the outline of the pit-lane meshes of its KN5 models. Never throws:
// any failure gives the all-zero boundary for `track` and `config`.
PitBoundary generatePitLaneBoundary(const Util::ContentRoots& roots, const std::string& track,
                                    const std::string& config, const std::vector<TrackMap::TrackPoint>& pitLane,
                                    float minHalfLength);

// The same computation for callers that must tell a layout without a pit lane
// from one that gives no answer as it is: models that were read and hold no
// pit-lane surface or mesh, or whose crossed edge has length 0, give the
// all-zero boundary; a layout with no model to read (none listed in its models
// ini, or in its folder, is there: an installation that copies the track
// tool's files may have none), a name that is not one plain folder name, an
// ini file or a KN5 model that cannot be read is thrown.
PitBoundary computePitLaneBoundary(const Util::ContentRoots& roots, const std::string& track, const std::string& config,
                                   const std::vector<TrackMap::TrackPoint>& pitLane, float minHalfLength);

// The first outline edge crossed going forward along the pit lane (entry) and
// going backward (exit); ChildEdgeRef::EMPTY where none is crossed.
std::pair<KN5::ChildEdgeRef, KN5::ChildEdgeRef> get2MeshForEntryAndExit(
    const KN5::Object3D& meshes, const std::vector<TrackMap::TrackPoint>& pitLane);

// The pit line made of one outline edge of `mesh`: the edge itself when it is
// longer than 2 * minHalfLength, else stretched about its midpoint to that
// length. Throws for an edge of length 0 or a result that is not finite, so
// that no boundary is made of it.
std::pair<TrackMap::TrackPoint, TrackMap::TrackPoint> getPitLaneBoundaryBasedOnOrientation(
    const KN5::Object3D& mesh, const Geometry::Vector2<unsigned long>& edge, float minHalfLength);

// Names of the regular files ending exactly in ".kn5" directly in `directory`.
std::vector<std::string> getKN5FilesNameFromDirectory(const std::filesystem::path& directory);

} // namespace Velmora::TrackMapUtil
