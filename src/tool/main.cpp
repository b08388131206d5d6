/*
 * Entry point of VelmoraTool. It copies the arguments that follow the program name, lets
 * answerProgramOptions answer help and version requests on standard output, and otherwise passes
 * the same arguments to runTrackTool, whose status becomes the exit status.
 */
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "TrackTool.hpp"
#include "program/CommandLine.hpp"

namespace {

constexpr const char* USAGE =
    "Usage: VelmoraTool [track folder [layout] | tracks folder]\n"
    "       VelmoraTool --help | --version\n"
    "\n"
    "Writes the pit-boundary files (pit_boundary_<track>_<layout>.pb) of a game's\n"
    "tracks into each track's folder, from its KN5 models and AI lanes.\n"
    "\n"
    "  (no argument)           the working directory, as one of the folders below\n"
    "  track folder            every layout of <game>/content/tracks/<track>\n"
    "  track folder layout     that layout only (a folder under <track>/ui)\n"
    "  tracks folder           every track of <game>/content/tracks\n"
    "  --help, -h              prints this text\n"
    "  --version               prints the version\n"
    "\n"
    "Copy the files into <app.server.cache.path>/tracks/ of the Velmora\n"
    "installation, so that it needs no KN5 model files.\n";

} // namespace

int main(int argc, char** argv)
{
    // Starting at argv + 1 skips the program name, so a bare run yields an empty list.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::optional<int> answered =
        Velmora::Util::answerProgramOptions(arguments, {"VelmoraTool", USAGE}, std::cout);
    // A status here means the request was answered, so no track is processed.
    if (answered) {
        return *answered;
    }
    return Velmora::runTrackTool(arguments);
}
