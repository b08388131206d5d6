/*
 * Keeps each configured folder either as a path or as the error text that explains why it is
 * missing. Every accessor throws that text as std::runtime_error when it is used. The source label
 * of the game folder travels with the roots, for use in messages.
 */
#include "content/ContentRoots.hpp"

#include <stdexcept>
#include <utility>

#include "config/Configs.hpp"
#include "util/FileUtil.hpp"

namespace Velmora::Util {

namespace {

constexpr const char* UNSET_MESSAGE = "Content folders are not set";

const std::filesystem::path& folderOrThrow(const ContentRoots::Folder& folder)
{
    if (const auto* path = std::get_if<std::filesystem::path>(&folder)) {
        return *path;
    }
    // A Folder holds the text whenever it holds no path, so this get cannot fail.
    throw std::runtime_error(std::get<std::string>(folder));
}

} // namespace

std::filesystem::path ContentRoots::normalised(const std::filesystem::path& path)
{
    return absoluteNormalPath(path);
}

// Both folders share one message, so using either one before configuration throws the same text.
ContentRoots::ContentRoots() : ContentRoots(std::string(UNSET_MESSAGE), std::string(UNSET_MESSAGE)) {}

ContentRoots::ContentRoots(Folder game, Folder cache, std::filesystem::path documentRoot)
    : game_(std::move(game))
    , cache_(std::move(cache))
    , documentRoot_(std::move(documentRoot))
    , gameSource_("\"" + CONFIGS::GAME_PATH + "\"")
{
}

ContentRoots ContentRoots::withGameSource(std::string source) const
{
    // Works on a copy, so the roots it is called on keep their own label.
    ContentRoots roots = *this;
    roots.gameSource_ = std::move(source);
    return roots;
}

const std::filesystem::path& ContentRoots::game() const
{
    return folderOrThrow(game_);
}

std::filesystem::path ContentRoots::gameFolder() const
{
    std::filesystem::path folder = game();
    // A root such as "/" has no filename and no relative path, so it is kept as is rather than
    // losing its root.
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path(); // "/srv/server/": the parent is /srv, not /srv/server
    }
    return folder;
}

const std::filesystem::path& ContentRoots::cache() const
{
    return folderOrThrow(cache_);
}

} // namespace Velmora::Util
