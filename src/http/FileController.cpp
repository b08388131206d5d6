#include "FileController.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "ControllerBase.hpp"
#include "FileAnswer.hpp"
#include "FileLookup.hpp"
#include "ImageNames.hpp"
#include "Router.hpp"
#include "ServerResources.hpp"
#include "content/ContentPaths.hpp"
#include "content/ContentRoots.hpp"
#include "model/Car.hpp"
#include "model/TrackConfig.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace fs = std::filesystem;

namespace {

// Shared by every thread, like the route table whose handlers use it.
ImageNames& imageNames()
{
    static ImageNames names;
    return names;
}

// The car's folder name, remembered or read (on this thread's connection);
// empty when the id has no record or its name is not a plain folder name.
std::optional<std::string> carFolder(std::int64_t carId)
{
    if (std::optional<std::string> known = imageNames().car(carId)) {
        return known;
    }
    Model::Car car;
    car.car_id = carId;
    car.refresh(ControllerBase::getConnection());
    if (!Util::isPlainPathComponent(car.name)) {
        spdlog::debug("No badge for car {}: no record or not a plain folder name", carId);
        return std::nullopt;
    }
    imageNames().rememberCar(carId, car.name);
    return car.name;
}

// The layout's track and layout names, remembered or read, when they can be
// used in a file path; an unknown id gives an empty track name and so none.
std::optional<ImageNames::Layout> layoutNames(std::int64_t trackConfigId)
{
    if (std::optional<ImageNames::Layout> known = imageNames().layout(trackConfigId)) {
        return known;
    }
    Model::TrackConfig layout;
    layout.track_config_id = trackConfigId;
    layout.refresh(ControllerBase::getConnection());
    if (!Util::isPlainPathComponent(layout.track_name) || !Util::isPlainPathComponent(layout.config_name, true)) {
        spdlog::debug("No image for track layout {}: no record or not plain folder names", trackConfigId);
        return std::nullopt;
    }
    ImageNames::Layout names{layout.track_name, layout.config_name};
    imageNames().rememberLayout(trackConfigId, names);
    return names;
}

// The content file of an image; none, after a warning that names both
// content folders, when neither has it.
std::optional<fs::path> contentSource(const Util::ContentRoots& roots, const fs::path& content)
{
    std::optional<fs::path> source = Util::findContent(roots, content);
    if (!source) {
        Router::errorLines().log("Cannot find file in server content folder", spdlog::level::warn, "{}",
                                 Util::missingContentMessage(roots, content));
    }
    return source;
}

// A cached copy that is there but cannot be opened (one an earlier version
// wrote with the content file's mode, which the web server's user may not
// read, say), or that is no regular file (a folder, a FIFO, a device, a link:
// the writer's account can put anything there), is answered as one the cache
// cannot take: from the content file. It is never replaced.
void serveUnopenedCopy(BaseSession& session, const Request& request, const Util::ContentRoots& roots,
                       const fs::path& cached, const fs::path& content, const std::error_code& error)
{
    const std::optional<fs::path> source = contentSource(roots, content);
    if (!source) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    Router::errorLines().log("Cannot open cached file", spdlog::level::warn,
                             "Cannot open cached file {}: {}; serving it from the content folder", cached.string(),
                             error.message());
    ControllerBase::responseFileRequest(session, request, *source);
}

// Copies an image from the content folders into the cache, where nothing is
// yet, and answers with the copy. When it cannot be cached (a full or
// read-only cache) the content file itself is served; 404 when the content
// folders do not have it either.
void copyAndServe(BaseSession& session, const Request& request, const Util::ContentRoots& roots,
                  const fs::path& cached, const fs::path& content)
{
    const std::optional<fs::path> source = contentSource(roots, content);
    if (!source) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    try {
        if (Util::copyIntoCache(*source, roots.cache(), cached) == Util::CacheCopy::COPIED) {
            Router::errorLines().log("File cached", spdlog::level::info, "{} file cached to {}", source->string(),
                                     cached.string());
        }
    } catch (const fs::filesystem_error& e) {
        Router::errorLines().log("Cannot cache file", spdlog::level::warn,
                                 "Cannot cache file {}: {}; serving it from the content folder", source->string(),
                                 e.what());
        ControllerBase::responseFileRequest(session, request, *source);
        return;
    }
    FileAnswer(session.resources().files, FileLookup::below(roots.cache()))
        .answer(session, request, cached, [&](const std::error_code& error) {
            serveUnopenedCopy(session, request, roots, cached, content, error);
        });
}

// Answers with the cached copy of an image, copying it from the content
// folders on its first request. The copy is opened without following a link
// anywhere below the cache folder, and served only when it is a regular file.
void serveCached(BaseSession& session, const Request& request, const Util::ContentRoots& roots, const fs::path& cached,
                 const fs::path& content)
{
    FileAnswer(session.resources().files, FileLookup::below(roots.cache()))
        .answer(session, request, cached, [&](const std::error_code& error) {
            if (FileLookup::nothingThere(error)) {
                copyAndServe(session, request, roots, cached, content);
            } else {
                serveUnopenedCopy(session, request, roots, cached, content, error);
            }
        });
}

// A track map is only served: what is in its place when it is no regular
// file is said, as a copy that cannot be opened is, and answered 404.
void serveTrackMap(BaseSession& session, const Request& request, const Util::ContentRoots& roots, const fs::path& map)
{
    FileAnswer(session.resources().files, FileLookup::below(roots.cache()))
        .answer(session, request, map, [&](const std::error_code& error) {
            if (!FileLookup::nothingThere(error)) {
                Router::errorLines().log("Cannot open cached file", spdlog::level::warn,
                                         "Cannot open cached file {}: {}", map.string(), error.message());
            }
            ControllerBase::responseNotFound(session, request);
        });
}

} // namespace

bool FileController::knowsCar(std::int64_t carId)
{
    return imageNames().knowsCar(carId);
}

bool FileController::knowsLayout(std::int64_t trackConfigId)
{
    return imageNames().knowsLayout(trackConfigId);
}

void FileController::forgetImageNames()
{
    imageNames().clear();
}

void FileController::getCarBadge(BaseSession& session, const Request& request, std::int64_t carId)
{
    const std::optional<std::string> car = carFolder(carId);
    if (!car) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    const Util::ContentRoots& roots = session.resources().roots;
    serveCached(session, request, roots, Util::constructCacheCarBadgePath(roots, *car),
                fs::path("cars") / *car / "ui" / "badge.png");
}

void FileController::getTrackPreview(BaseSession& session, const Request& request, std::int64_t trackConfigId)
{
    const std::optional<ImageNames::Layout> names = layoutNames(trackConfigId);
    if (!names) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    const Util::ContentRoots& roots = session.resources().roots;
    serveCached(session, request, roots, Util::constructCacheTrackPreviewPath(roots, names->track, names->layout),
                fs::path("tracks") / names->track / "ui" / names->layout / "outline.png");
}

void FileController::getTrackMapSVG(BaseSession& session, const Request& request, std::int64_t trackConfigId)
{
    const std::optional<ImageNames::Layout> names = layoutNames(trackConfigId);
    if (!names) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    const Util::ContentRoots& roots = session.resources().roots;
    serveTrackMap(session, request, roots, Util::constructCacheTrackMapSVG(roots, names->track, names->layout));
}

void FileController::getCarLiveryPreview(BaseSession& session, const Request& request, std::string carName,
                                         std::string liveryName)
{
    if (!Util::isPlainPathComponent(carName) || !Util::isPlainPathComponent(liveryName)) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    const fs::path skin = fs::path("cars") / carName / "skins" / liveryName;
    const Util::ContentRoots& roots = session.resources().roots;
    std::optional<fs::path> preview = Util::findContent(roots, skin / "preview.png");
    if (!preview) {
        preview = Util::findContent(roots, skin / "preview.jpg");
    }
    if (!preview) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    ControllerBase::responseFileRequest(session, request, *preview);
}

} // namespace Velmora::HTTP
