#include "FileController.hpp"

#include <filesystem>
#include <optional>

#include <spdlog/spdlog.h>

#include "ControllerBase.hpp"
#include "content/ContentPaths.hpp"
#include "model/Car.hpp"
#include "model/TrackConfig.hpp"
#include "util/Util.hpp"

namespace Velmora::HTTP {

namespace fs = std::filesystem;

namespace {

// The layout with that id when its names can be used in a file path; an
// unknown id gives an empty track name and so no layout.
std::optional<Model::TrackConfig> usableLayout(std::int64_t trackConfigId)
{
    Model::TrackConfig layout;
    layout.track_config_id = trackConfigId;
    layout.refresh(ControllerBase::getConnection());
    if (!Util::isPlainPathComponent(layout.track_name) || !Util::isPlainPathComponent(layout.config_name, true)) {
        spdlog::debug("No image for track layout {}: no record or not plain folder names", trackConfigId);
        return std::nullopt;
    }
    return layout;
}

} // namespace

void FileController::getCarBadge(BaseSession& session, const Request& request, std::int64_t carId)
{
    Model::Car car;
    car.car_id = carId;
    car.refresh(ControllerBase::getConnection());
    if (!Util::isPlainPathComponent(car.name)) {
        spdlog::debug("No badge for car {}: no record or not a plain folder name", carId);
        ControllerBase::responseNotFound(session, request);
        return;
    }
    const fs::path cached = Util::constructCacheCarBadgePath(car.name);
    if (!Util::isRegularFile(cached)) {
        Util::cacheCarBadgeFile(car.name);
    }
    ControllerBase::responseFileRequest(session, request, cached);
}

void FileController::getTrackPreview(BaseSession& session, const Request& request, std::int64_t trackConfigId)
{
    const std::optional<Model::TrackConfig> layout = usableLayout(trackConfigId);
    if (!layout) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    const fs::path cached = Util::constructCacheTrackPreviewPath(layout->track_name, layout->config_name);
    if (!Util::isRegularFile(cached)) {
        Util::cacheTrackPreviewFile(layout->track_name, layout->config_name);
    }
    ControllerBase::responseFileRequest(session, request, cached);
}

void FileController::getTrackMapSVG(BaseSession& session, const Request& request, std::int64_t trackConfigId)
{
    const std::optional<Model::TrackConfig> layout = usableLayout(trackConfigId);
    if (!layout) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    ControllerBase::responseFileRequest(session, request,
                                        Util::constructCacheTrackMapSVG(layout->track_name, layout->config_name));
}

void FileController::getCarLiveryPreview(BaseSession& session, const Request& request, std::string carName,
                                         std::string liveryName)
{
    if (!Util::isPlainPathComponent(carName) || !Util::isPlainPathComponent(liveryName)) {
        ControllerBase::responseNotFound(session, request);
        return;
    }
    fs::path path = Util::constructCarLiveryPreviewPathWithExtension(carName, liveryName, "png");
    if (!Util::isRegularFile(path)) {
        path = Util::constructCarLiveryPreviewPathWithExtension(carName, liveryName, "jpg");
    }
    ControllerBase::responseFileRequest(session, request, path);
}

} // namespace Velmora::HTTP
