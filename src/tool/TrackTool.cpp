#include "TrackTool.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

#include "ProcessOneTrack.hpp"
#include "ToolOutput.hpp"
#include "util/FatalError.hpp"
#include "util/Util.hpp"
#include "version/Version.hpp"

namespace fs = std::filesystem;

namespace Velmora {

namespace {

constexpr const char* PROGRAM = "VelmoraTool";
// A game's tracks folder: <game>/content/tracks.
constexpr const char* TRACKS_FOLDER = "tracks";
// Not a track: never processed in a walk over all tracks.
constexpr const char* DRIFT_FOLDER = "drift";

struct Request {
    fs::path target;
    std::string layout; // empty: every layout of the track
};

struct Tally {
    std::vector<std::string> written;
    std::size_t failedTracks = 0;
    std::size_t failedLayouts = 0;
};

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

// Absolute and lexically normal, without a trailing separator, so that the
// folders above it can be read off its components.
fs::path normalised(const fs::path& path)
{
    fs::path result = fs::absolute(path).lexically_normal();
    if (!result.has_filename() && result.has_relative_path()) {
        result = result.parent_path();
    }
    return result;
}

Request readArguments(const std::vector<std::string>& arguments)
{
    if (arguments.size() > 2) {
        throw std::runtime_error("Incorrect number of arguments");
    }
    if (arguments.empty()) {
        return {fs::current_path(), ""};
    }
    std::error_code statusError;
    if (!fs::is_directory(arguments[0], statusError)) {
        throw std::runtime_error("Given track path: " + inQuotes(arguments[0]) + " is not a directory");
    }
    Request request{normalised(arguments[0]), ""};
    if (arguments.size() == 2) {
        request.layout = arguments[1];
        Util::requirePlainPathComponent("track layout", request.layout);
        if (!fs::is_directory(request.target / "ui" / request.layout, statusError)) {
            throw std::runtime_error("Given track config: " + inQuotes(request.layout) + " does not exists");
        }
    }
    return request;
}

// Processes one track and logs the time it took. A track that fails as a
// whole throws its failure.
void processTrack(Tally& tally, const fs::path& game, const fs::path& folder, const std::string& name,
                  const std::vector<std::string>& layouts)
{
    const Stopwatch watch;
    const TrackResult result = processOneTrack(game, folder, name, layouts);
    tally.written.insert(tally.written.end(), result.written.begin(), result.written.end());
    tally.failedLayouts += result.failedLayouts.size();
    spdlog::info("Processed track {} in {:.3f} s", name, watch.seconds());
}

// Every track of the folder; a track that fails as a whole is logged and
// counted, and the walk goes on with the next.
void processAllTracks(Tally& tally, const fs::path& game, const fs::path& tracks)
{
    spdlog::info("Processing all tracks in {}", tracks.string());
    for (const fs::directory_entry& entry : fs::directory_iterator(tracks)) {
        std::error_code statusError;
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory(statusError) || name == DRIFT_FOLDER) {
            continue;
        }
        const Stopwatch watch;
        try {
            processTrack(tally, game, entry.path(), name, {});
        } catch (const std::exception& e) {
            spdlog::error("Faild to create pit boundary for: {}, error: {}", name, e.what());
            ++tally.failedTracks;
            spdlog::info("Processed track {} in {:.3f} s", name, watch.seconds());
        }
    }
}

void logClosingList(const std::vector<std::string>& written)
{
    spdlog::info("");
    spdlog::info("{}", SEPARATOR_LINE);
    spdlog::info("VelmoraTool generated following Pit Boundary files");
    for (const std::string& name : written) {
        spdlog::info("    {}", name);
    }
    spdlog::info("");
    spdlog::info("To avoid uploading kn5 model files for Velmora, put the required pit ");
    spdlog::info("boundary files for your track config into ");
    spdlog::info("\"<velmora_cache>/tracks/\" folder of your Velmora installation");
    spdlog::info("{}\n", SEPARATOR_LINE);
}

int run(const std::vector<std::string>& arguments)
{
    const Request request = readArguments(arguments);
    Tally tally;
    if (request.target.parent_path().filename() == TRACKS_FOLDER) {
        // <game>/content/tracks/<track>
        const fs::path game = request.target.parent_path().parent_path().parent_path();
        std::vector<std::string> layouts;
        if (!request.layout.empty()) {
            layouts.push_back(request.layout);
        }
        // A failure of the track as a whole ends the run with its bare message and no closing list.
        processTrack(tally, game, request.target, request.target.filename().string(), layouts);
    } else if (request.target.filename() == TRACKS_FOLDER) {
        // <game>/content/tracks
        processAllTracks(tally, request.target.parent_path().parent_path(), request.target);
    } else {
        throw std::runtime_error("Not running from correct track folder");
    }
    logClosingList(tally.written);
    if (tally.failedTracks > 0 || tally.failedLayouts > 0) {
        Util::reportFatalError(PROGRAM, "Pit boundaries failed for " + std::to_string(tally.failedTracks) +
                                            " track(s) and " + std::to_string(tally.failedLayouts) +
                                            " track layout(s); see the errors above");
        return 1;
    }
    return 0;
}

} // namespace

int runTrackTool(const std::vector<std::string>& arguments)
{
    spdlog::info("Starting VelmoraTool v{} ...", Version::CURRENT_VERSION.toString());
    try {
        return run(arguments);
    } catch (const std::exception& e) {
        Util::reportFatalError(PROGRAM, e.what());
        return 1;
    }
}

} // namespace Velmora
