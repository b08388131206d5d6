#pragma once

#include <filesystem>
#include <string>

#include "support/AiLaneBuilder.hpp"
#include "support/Kn5Builder.hpp"

namespace Velmora::TestSupport {

struct SquareTrackOptions {
    float side = 400;       // side of the square racing line
    float spacing = 10;     // between racing-line points
    float halfWidth = 6;    // from the racing line to either track edge
    float pitOffset = 20;   // from the start straight to the pit straight
    float pitSpacing = 10;  // between pit-lane points
    int pitMeshColumns = 20;
    int pitMeshRows = 2;
    int roadMeshColumns = 4; // grid over the whole square, not a pit-lane surface
    int roadMeshRows = 4;
    int kn5Version = 6;
    std::size_t textureSize = 1024;
    std::string pitKey = "PIT";
    std::string modelFile = "square.kn5";
    std::string rootName = "square_physics";
    bool writeModelsIni = true;
    bool writeSurfacesIni = true;
    bool writeSectionsIni = true;
};

// A generated track layout: a square racing line run anticlockwise from the
// middle of its bottom side (y = 0, driving towards +x, the left edge on the
// outside at y = -halfWidth), a pit lane that leaves that straight at
// x = 0.2 side, runs at y = -pitOffset from 0.3 to 0.7 side and rejoins at
// 0.8 side, and a KN5 model whose pit-lane meshes cover
// [0.25 side, 0.75 side] x [-pitOffset - halfWidth, -pitOffset + halfWidth].
// The pit lane crosses the top outline edge of that mesh (y = -pitOffset +
// halfWidth) going in and coming out.
class SquareTrack {
public:
    explicit SquareTrack(SquareTrackOptions options = {});

    SquareTrackOptions options;
    AiLane fastLane;
    AiLane pitLane;
    Kn5Model model;

    float pitMeshX0() const { return 0.25f * options.side; }
    float pitMeshX1() const { return 0.75f * options.side; }
    float pitMeshZ0() const { return -options.pitOffset - options.halfWidth; }
    float pitMeshZ1() const { return -options.pitOffset + options.halfWidth; }
    // Where the pit lane crosses the mesh's top edge going in and coming out.
    float entryCrossingX() const;
    float exitCrossingX() const;

    // Writes the layout into a game folder (the one holding content/):
    // tracks/<track>/<config>/ai/{fast,pit}_lane.ai, <config>/data/{surfaces,sections}.ini,
    // ui/<config>/ui_track.json, the model and models.ini (models_<config>.ini).
    void writeInto(const std::filesystem::path& gameFolder, const std::string& track,
                   const std::string& config) const;

    // sections.ini: SECTION_0 "Start straight" 0-0.25, SECTION_1 "Back straight" 0.25-0.5.
    static std::string sectionsIni();
};

} // namespace Velmora::TestSupport
