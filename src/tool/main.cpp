#include <string>
#include <vector>

#include "TrackTool.hpp"

int main(int argc, char** argv)
{
    return Velmora::runTrackTool(std::vector<std::string>(argv + 1, argv + argc));
}
