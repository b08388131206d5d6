#pragma once

#include <string_view>

// Log texts shared by more than one place, with fmt placeholders.
namespace Velmora::Message {

inline constexpr std::string_view CAR_CLASS_OVERRIDEN = "Car class overriden to '{}' for car {}";
inline constexpr std::string_view CAR_NAME_AS_DISPLAY_NAME = "Using '{}' as display name for car {}";
inline constexpr std::string_view CHANGE_SMALLER_CAR_CLASS =
    "To make car class smaller just change in config and restart writer process";
inline constexpr std::string_view TRACK_NAME_AS_DISPLAY_NAME =
    "Using '{}:{}' as display name for track: {} config: {}";

} // namespace Velmora::Message
