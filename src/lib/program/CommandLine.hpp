#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Velmora::Util {

// What a program says about itself when asked on its command line.
struct ProgramUsage {
    std::string_view program; // "VelmoraWriter"
    std::string_view text;    // the usage text, lines ended, starting with "Usage: "
};

// Answers the options every program knows before its arguments mean anything
// else: "--help" (or "-h") prints the usage text, "--version" prints
// "<program> <version>"; both end the program with status 0. Any other
// argument starting with '-' is refused with "Unknown option: <argument>" and
// the usage text (status 1), so it is never taken as a file or a folder.
// Everything goes to `out`. Empty when the program should go on with
// `arguments` (the ones after the program name).
std::optional<int> answerProgramOptions(const std::vector<std::string>& arguments, const ProgramUsage& usage,
                                        std::ostream& out);

} // namespace Velmora::Util
