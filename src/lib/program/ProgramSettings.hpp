#pragma once

#include <filesystem>

#include "content/ContentRoots.hpp"
#include "model/Overrides.hpp"

// The settings the programs' start-ups read from the installed configuration
// (Config) into the values they hand their components: the content folders
// and the operator's overrides. Read once at start-up; each call reads the
// configuration again.
namespace Velmora::ProgramSettings {

// The game and cache folders (Config::getAbsoluteGamePath,
// Config::getAbsoluteCachePath) as read now, with `documentRoot`; a folder
// whose key fails keeps that error for its first use.
Util::ContentRoots getContentRoots(const std::filesystem::path& documentRoot = {});

// The text values under `overrides.car.class` and `overrides.user.country`
// as read now.
Model::Overrides getOverrides();

} // namespace Velmora::ProgramSettings
