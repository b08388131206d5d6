#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ByteWriter.hpp"
#include "support/ChildProcess.hpp"
#include "support/SquareTrack.hpp"
#include "support/TempDir.hpp"
#include "trackmap/PitBoundary.hpp"

namespace fs = std::filesystem;
using Velmora::TestSupport::ProgramResult;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::SquareTrack;
using Velmora::TestSupport::SquareTrackOptions;
using Velmora::TestSupport::TempDir;

namespace {

// The files of the default square layout, and of one whose pit mesh has
// columns wider than a pit line (its crossed edges are kept as they are): the
// numbers, then the writer's own note line, byte for byte as the writer's
// cache keeps them, so the writer takes them as they are.
const std::string NOTE = "\n# pit surfaces: CSPFACE_<n> is surface n; a repeated KEY or IS_PITLANE counts as last "
                         "given; computed from models that were read\n";
const std::string BOUNDARY = "93 -14 117 -14 283 -14 307 -14 " + NOTE;
const std::string WIDE_BOUNDARY = "100 -14 150 -14 250 -14 300 -14 " + NOTE;
const std::string NO_BOUNDARY = "0 0 0 0 0 0 0 0 " + NOTE;
// Files of the version before, whose note line the writer computes again
// once; it wrote the all-zero one for a layout without models too.
const std::string PREVIOUS_NOTE =
    "\n# pit surfaces: CSPFACE_<n> is surface n; a repeated KEY or IS_PITLANE counts as last given\n";
const std::string PREVIOUS_BOUNDARY = "93 -14 117 -14 283 -14 307 -14 " + PREVIOUS_NOTE;
const std::string PREVIOUS_NO_BOUNDARY = "0 0 0 0 0 0 0 0 " + PREVIOUS_NOTE;
const std::string BANNER = "Starting VelmoraTool v1.6 ...";
const std::string CLOSING = "VelmoraTool generated following Pit Boundary files";

SquareTrackOptions wide(const std::string& modelFile)
{
    SquareTrackOptions options;
    options.pitMeshColumns = 4;
    options.modelFile = modelFile;
    return options;
}

// Lines logged at `level` that read `text` exactly.
std::size_t countLines(const std::string& out, const std::string& level, const std::string& text)
{
    const std::string line = "[" + level + "] " + text + "\n";
    std::size_t count = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + line.size())) {
        ++count;
    }
    return count;
}

bool hasLineStarting(const std::string& out, const std::string& level, const std::string& start)
{
    return out.find("[" + level + "] " + start) != std::string::npos;
}

// The regular files directly in `folder`.
std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// A game folder whose name holds a quote, with generated square tracks in
// content/tracks; VelmoraTool runs on it as a child process.
class VelmoraToolTest : public testing::Test {
protected:
    fs::path tracks() const { return game / "content" / "tracks"; }
    fs::path track(const std::string& name) const { return tracks() / name; }
    fs::path boundaryFile(const std::string& trackName, const std::string& layout) const
    {
        return track(trackName) / ("pit_boundary_" + trackName + "_" + layout + ".pb");
    }

    void addLayout(const std::string& trackName, const std::string& layout, SquareTrackOptions options = {}) const
    {
        SquareTrack(std::move(options)).writeInto(game, trackName, layout);
    }

    ProgramResult run(const std::vector<std::string>& args, const fs::path& cwd = {}) const
    {
        return Velmora::TestSupport::runProgram(VELMORA_TOOL_BINARY, args, cwd.empty() ? game : cwd,
                                                std::chrono::seconds(300));
    }

    // Neither a configuration file nor a temporary file is left beside the output.
    void expectNoLeftovers(const fs::path& folder) const
    {
        for (const std::string& name : filesIn(folder)) {
            EXPECT_EQ(name.find("config.temp"), std::string::npos) << name;
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
        }
    }

    TempDir dir;
    fs::path game = fs::canonical(dir.path()) / "Bob's game";
};

TEST_F(VelmoraToolTest, OneTrackGetsAFilePerNamedLayout)
{
    addLayout("alpha", "gp");
    addLayout("alpha", "club", wide("club.kn5"));
    const ProgramResult r = run({track("alpha").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(boundaryFile("alpha", "gp")), BOUNDARY);
    EXPECT_EQ(readFile(boundaryFile("alpha", "club")), WIDE_BOUNDARY);
    expectNoLeftovers(track("alpha"));
    for (const std::string& line :
         {BANNER, "Target Path: " + track("alpha").string(), "Game Path: " + game.string(), std::string("Track: alpha"),
          std::string("Track Configs:"), std::string("    gp"), std::string("    club"),
          std::string("Starting process config: gp ..."),
          "Created pit boundary for track: (alpha, gp) at: " + boundaryFile("alpha", "gp").string(), CLOSING,
          std::string("    pit_boundary_alpha_gp.pb"), std::string("    pit_boundary_alpha_club.pb"),
          std::string("\"<velmora_cache>/tracks/\" folder of your Velmora installation")}) {
        EXPECT_EQ(countLines(r.out, "info", line), 1U) << line << "\n" << r.out;
    }
    EXPECT_TRUE(hasLineStarting(r.out, "info", "Processed track layout (alpha, gp) in ")) << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, "info", "Processed track layout (alpha, club) in ")) << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, "info", "Processed track alpha in ")) << r.out;
    EXPECT_EQ(r.out.find("[error]"), std::string::npos) << r.out;

    // Naming a layout processes only that one, and a second run replaces its file.
    Velmora::TestSupport::writeBinaryFile(boundaryFile("alpha", "gp"), "1 2 3 4 5 6 7 8 ");
    fs::remove(boundaryFile("alpha", "club"));
    const ProgramResult named = run({track("alpha").string(), "gp"});
    ASSERT_EQ(named.status, 0) << named.out;
    EXPECT_EQ(readFile(boundaryFile("alpha", "gp")), BOUNDARY);
    EXPECT_FALSE(fs::exists(boundaryFile("alpha", "club")));
    EXPECT_EQ(countLines(named.out, "info", "    pit_boundary_alpha_gp.pb"), 1U) << named.out;
}

TEST_F(VelmoraToolTest, UnnamedLayoutFromTheTrackFolderAsWorkingDirectory)
{
    addLayout("beta", "");
    fs::create_directories(track("beta") / "ui" / "extra"); // ui_track.json decides: one unnamed layout
    const ProgramResult r = run({}, track("beta"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(boundaryFile("beta", "")), BOUNDARY);
    EXPECT_EQ(countLines(r.out, "info", "Track does not have any config variation"), 1U) << r.out;
    EXPECT_EQ(countLines(r.out, "info", "    pit_boundary_beta_.pb"), 1U) << r.out;
    EXPECT_FALSE(fs::exists(boundaryFile("beta", "extra")));

    // Without ui_track.json and without layout folders the track is still one unnamed layout.
    fs::remove_all(track("beta") / "ui");
    fs::create_directories(track("beta") / "ui");
    fs::remove(boundaryFile("beta", ""));
    const ProgramResult bare = run({track("beta").string()});
    ASSERT_EQ(bare.status, 0) << bare.out;
    EXPECT_EQ(readFile(boundaryFile("beta", "")), BOUNDARY);
    EXPECT_EQ(countLines(bare.out, "info", "Track does not have any config variation"), 1U) << bare.out;
}

TEST_F(VelmoraToolTest, AllTracksSkipDriftAndPlainFiles)
{
    addLayout("alpha", "gp");
    addLayout("beta", "");
    addLayout("drift", "");
    addLayout("Drift", "");
    Velmora::TestSupport::writeBinaryFile(tracks() / "notes.txt", "not a track");
    for (const fs::path& cwd : {dir.path(), tracks()}) {
        const ProgramResult r = cwd == tracks() ? run({}, cwd) : run({tracks().string()}, cwd);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(countLines(r.out, "info", "Processing all tracks in " + tracks().string()), 1U) << r.out;
        EXPECT_EQ(readFile(boundaryFile("alpha", "gp")), BOUNDARY);
        EXPECT_EQ(readFile(boundaryFile("beta", "")), BOUNDARY);
        EXPECT_EQ(readFile(boundaryFile("Drift", "")), BOUNDARY) << "only the exact name is skipped";
        EXPECT_FALSE(fs::exists(boundaryFile("drift", "")));
        EXPECT_EQ(r.out.find("drift"), std::string::npos) << "skipped without a word\n" << r.out;
        for (const std::string name : {"alpha_gp", "beta_", "Drift_"}) {
            EXPECT_EQ(countLines(r.out, "info", "    pit_boundary_" + name + ".pb"), 1U) << r.out;
        }
        for (const std::string name : {"alpha", "beta", "Drift"}) {
            EXPECT_TRUE(hasLineStarting(r.out, "info", "Processed track " + name + " in ")) << r.out;
            fs::remove(boundaryFile(name, name == "alpha" ? "gp" : ""));
        }
    }
}

// The models were read and hold no pit lane: an all-zero file with this
// version's note, which the writer takes as it is. A file that holds a
// boundary (from an earlier run with other models) stays as it is, whichever
// version wrote it.
TEST_F(VelmoraToolTest, TrackWithoutPitMeshesGetsAnAllZeroFileThatNeverReplacesABoundary)
{
    struct Case {
        const char* name;
        std::optional<std::string> before; // the layout's file before the run
        std::string after;
    };
    const Case cases[] = {
        {"no file", std::nullopt, NO_BOUNDARY},
        {"an all-zero file of the version before", PREVIOUS_NO_BOUNDARY, NO_BOUNDARY},
        {"a file with a boundary", BOUNDARY, BOUNDARY},
        {"a file of the version before with a boundary", PREVIOUS_BOUNDARY, PREVIOUS_BOUNDARY},
    };
    SquareTrackOptions noPitSurface;
    noPitSurface.writeSurfacesIni = false;
    addLayout("gamma", "", noPitSurface);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(boundaryFile("gamma", ""));
        if (c.before) {
            Velmora::TestSupport::writeBinaryFile(boundaryFile("gamma", ""), *c.before);
        }
        const ProgramResult r = run({track("gamma").string()});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(boundaryFile("gamma", "")), c.after);
        EXPECT_EQ(countLines(r.out, "warning",
                             "No valid pit boundary found for track (gamma,). Pitlane entry and exit detection will "
                             "not work."),
                  1U)
            << r.out;
        const bool kept = Velmora::PitBoundary::fromFileText(c.after, "", "").hasEntry();
        EXPECT_EQ(countLines(r.out, "warning",
                             "Kept " + boundaryFile("gamma", "").string() +
                                 ": it holds a pit boundary and none was found this time"),
                  kept ? 1U : 0U)
            << r.out;
        EXPECT_EQ(countLines(r.out, "info", "    pit_boundary_gamma_.pb"), kept ? 0U : 1U) << r.out;
        expectNoLeftovers(track("gamma"));
    }
}

// A layout with no model to read gets no file: an all-zero one, copied into
// the writer's cache, would keep the writer from computing the boundary once
// the models are beside the server. A file there stays as it is.
TEST_F(VelmoraToolTest, ALayoutWithoutModelsGetsNoFileAndFails)
{
    struct Case {
        const char* name;
        std::optional<std::string> before; // the layout's file before the run
    };
    const Case cases[] = {{"no file", std::nullopt},
                          {"a file with a boundary", BOUNDARY},
                          {"an all-zero file", NO_BOUNDARY},
                          {"an all-zero file of the version before", PREVIOUS_NO_BOUNDARY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(track("bare"));
        addLayout("bare", "gp");
        fs::remove(track("bare") / "square.kn5");
        if (c.before) {
            Velmora::TestSupport::writeBinaryFile(boundaryFile("bare", "gp"), *c.before);
        }
        const ProgramResult r = run({track("bare").string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(countLines(r.out, "error",
                             "Failed to create pit boundary for track: (bare, gp), error: No track model found for "
                             "(bare,gp)"),
                  1U)
            << r.out;
        if (c.before) {
            EXPECT_EQ(readFile(boundaryFile("bare", "gp")), *c.before);
        } else {
            EXPECT_FALSE(fs::exists(boundaryFile("bare", "gp")));
        }
        EXPECT_EQ(countLines(r.out, "info", "    pit_boundary_bare_gp.pb"), 0U) << r.out;
        expectNoLeftovers(track("bare"));
    }
}

TEST_F(VelmoraToolTest, FailedTracksAndLayoutsDoNotStopTheOthers)
{
    addLayout("alpha", "gp");
    addLayout("broken", "gp");
    addLayout("broken", "club", wide("club.kn5"));
    Velmora::TestSupport::writeBinaryFile(track("broken") / "square.kn5", "this is not a KN5 model");
    addLayout("nolanes", "");
    fs::remove(track("nolanes") / "ai" / "pit_lane.ai");
    fs::create_directories(track("noui") / "ai");

    const ProgramResult r = run({tracks().string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(readFile(boundaryFile("alpha", "gp")), BOUNDARY);
    EXPECT_EQ(readFile(boundaryFile("broken", "club")), WIDE_BOUNDARY);
    EXPECT_FALSE(fs::exists(boundaryFile("broken", "gp")));
    EXPECT_FALSE(fs::exists(boundaryFile("nolanes", "")));
    EXPECT_EQ(countLines(r.out, "error",
                         "Failed to create pit boundary for track: (broken, gp), error: Cannot read model " +
                             (track("broken") / "square.kn5").string() +
                             ": Magic number not found in the file. Corrupt KN5 file"),
              1U)
        << r.out;
    // A lane file missing from the game folder is also looked for in a full
    // game installation one level up; missing there too, it is named where
    // this game folder keeps its content.
    EXPECT_EQ(countLines(r.out, "error",
                         "Failed to create pit boundary for track: (nolanes, ), error: Cannot open file: " +
                             (track("nolanes") / "ai/pit_lane.ai").string()),
              1U)
        << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, "error", "Faild to create pit boundary for: noui, error: ")) << r.out;
    EXPECT_EQ(countLines(r.out, "info", CLOSING), 1U) << r.out;
    EXPECT_EQ(countLines(r.out, "info", "    pit_boundary_alpha_gp.pb"), 1U) << r.out;
    EXPECT_EQ(countLines(r.out, "info", "    pit_boundary_broken_club.pb"), 1U) << r.out;
    EXPECT_EQ(countLines(r.out, "error",
                         "Pit boundaries failed for 1 track(s) and 2 track layout(s); see the errors above"),
              1U)
        << r.out;
    EXPECT_EQ(r.err, "VelmoraTool: Pit boundaries failed for 1 track(s) and 2 track layout(s); see the errors above\n");

    // One track on its own: its other layout is still written, the status says it failed.
    fs::remove(boundaryFile("broken", "club"));
    const ProgramResult single = run({track("broken").string()});
    EXPECT_EQ(single.status, 1) << single.out;
    EXPECT_EQ(readFile(boundaryFile("broken", "club")), WIDE_BOUNDARY);
    EXPECT_FALSE(fs::exists(boundaryFile("broken", "gp")));
}

// The tool has no configuration: a content file missing from both content
// folders is reported with the track folder the game folder was taken from,
// whether the tool was given that track or the tracks folder around it.
TEST_F(VelmoraToolTest, MissingContentNamesTheTrackFolderTheGameFolderComesFrom)
{
    addLayout("nolanes", "");
    fs::remove(track("nolanes") / "ai" / "pit_lane.ai");
    const std::string warning = "Cannot find it in the main content folder either: " +
                                (game.parent_path() / "content/tracks/nolanes/ai/pit_lane.ai").string() +
                                " (both content folders come from the track folder " + track("nolanes").string() +
                                " (<game>/content/tracks/<track>): " + game.string() + ")";
    for (const fs::path& given : {track("nolanes"), tracks()}) {
        SCOPED_TRACE(given.string());
        const ProgramResult r = run({given.string()});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(countLines(r.out, "warning", warning), 1U) << r.out;
        EXPECT_EQ(r.out.find("game.path"), std::string::npos) << r.out;
    }
}

// The all-tracks run names the failed track and still lists what it wrote; a
// run for one track that fails as a whole says only why, and lists nothing.
TEST_F(VelmoraToolTest, OneTrackThatFailsAsAWholeGivesItsBareMessage)
{
    fs::create_directories(track("noui") / "ai");
    const ProgramResult r = run({track("noui").string()});
    EXPECT_EQ(r.status, 1) << r.out;
    ASSERT_TRUE(r.err.starts_with("VelmoraTool: ")) << r.err;
    const std::string message = r.err.substr(std::string("VelmoraTool: ").size(), r.err.size() - 14);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(countLines(r.out, "error", message), 1U) << message << "\n" << r.out;
    EXPECT_EQ(r.out.find("Faild to create pit boundary for"), std::string::npos) << r.out;
    EXPECT_EQ(countLines(r.out, "info", CLOSING), 0U) << r.out;
    EXPECT_EQ(r.out.find("Pit boundaries failed for"), std::string::npos) << r.out;
}

TEST_F(VelmoraToolTest, FileThatCannotBeWrittenFailsOnlyItsLayout)
{
    addLayout("alpha", "gp");
    addLayout("alpha", "club", wide("club.kn5"));
    // A folder where the file should go: the move into place fails, for root too.
    fs::create_directories(boundaryFile("alpha", "gp"));
    const ProgramResult r = run({track("alpha").string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(countLines(r.out, "error",
                         "Failed to create pit boundary for track: (alpha, gp), error: Cannot write to file: " +
                             boundaryFile("alpha", "gp").string()),
              1U)
        << r.out;
    EXPECT_EQ(readFile(boundaryFile("alpha", "club")), WIDE_BOUNDARY);
    EXPECT_TRUE(fs::is_empty(boundaryFile("alpha", "gp")));
    expectNoLeftovers(track("alpha"));
}

TEST_F(VelmoraToolTest, ReadOnlyTrackFolderFailsItsLayouts)
{
    addLayout("alpha", "gp");
    fs::permissions(track("alpha"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const bool writable = ::access(track("alpha").c_str(), W_OK) == 0;
    if (writable) {
        fs::permissions(track("alpha"), fs::perms::owner_write, fs::perm_options::add);
        GTEST_SKIP() << "running with a user that writes into read-only folders (root): the write failure is "
                        "covered by FileThatCannotBeWrittenFailsOnlyItsLayout";
    }
    const ProgramResult r = run({track("alpha").string()});
    fs::permissions(track("alpha"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(hasLineStarting(r.out, "error",
                                "Failed to create pit boundary for track: (alpha, gp), error: Cannot write to file: "))
        << r.out;
    EXPECT_FALSE(fs::exists(boundaryFile("alpha", "gp")));
    expectNoLeftovers(track("alpha"));
}

TEST_F(VelmoraToolTest, BadCommandLinesEndWithStatusOne)
{
    addLayout("alpha", "gp");
    const std::string missing = (dir.path() / "missing").string();
    const std::string aFile = (track("alpha") / "models_gp.ini").string();
    const struct {
        std::vector<std::string> args;
        fs::path cwd;
        std::string message;
    } cases[] = {
        {{"a", "b", "c"}, {}, "Incorrect number of arguments"},
        {{missing}, {}, "Given track path: \"" + missing + "\" is not a directory"},
        {{aFile}, {}, "Given track path: \"" + aFile + "\" is not a directory"},
        {{track("alpha").string(), "nope"}, {}, "Given track config: \"nope\" does not exists"},
        {{track("alpha").string(), ".."}, {}, "Refusing track layout name '..': it must be one plain folder name"},
        {{tracks().string(), "gp"}, {}, "Given track config: \"gp\" does not exists"},
        {{game.string()}, {}, "Not running from correct track folder"},
        {{}, game / "content", "Not running from correct track folder"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = run(c.args, c.cwd);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.out;
        EXPECT_EQ(countLines(r.out, "info", BANNER), 1U) << r.out;
        EXPECT_EQ(countLines(r.out, "error", c.message), 1U) << c.message << "\n" << r.out;
        EXPECT_EQ(r.err, "VelmoraTool: " + c.message + "\n");
        EXPECT_EQ(r.out.find(CLOSING), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(boundaryFile("alpha", "gp")));
}

} // namespace
