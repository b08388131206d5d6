#pragma once

#include <string>
#include <vector>

namespace Velmora {

// One run of VelmoraTool with the command-line arguments that follow the
// program name: none (the working directory), a track or tracks folder, or a
// track folder and one of its layouts. Logs to the default console logger and
// returns the exit status: 0 when every track and layout asked for got its
// pit-boundary file (or kept one), 1 after a bad command line or any failure;
// failed tracks and layouts do not stop the others.
int runTrackTool(const std::vector<std::string>& arguments);

} // namespace Velmora
