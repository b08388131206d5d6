#pragma once

#include <filesystem>
#include <istream>
#include <vector>

#include "trackmap/TrackMap.hpp"

namespace Velmora::TrackMapUtil {

// Reads an AI lane's header and point records from an open binary stream,
// leaving it after the last point. Counts are checked against the bytes left;
// a short or corrupt lane throws Util::BinaryFormatError.
std::vector<TrackMap::TrackPoint> readSingleLane(std::istream& stream);

// Reads a whole fast_lane.ai and computes both track edges at each point that
// has a detail record. "Cannot open file: <path>" when it cannot be opened.
std::vector<TrackMap::SideLanePoint> readSideLanes(const std::filesystem::path& path);

} // namespace Velmora::TrackMapUtil
