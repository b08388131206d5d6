// VelmoraTool over a generated tracks folder: 20 tracks with 2 layouts each,
// every track with a KN5 model of 1,000,000 triangles (10,000 of them in the
// pit-lane meshes) that both layouts list, and a pit lane of 300 points.
// Runs the built program over the whole folder several times and reports the
// wall time of the run, the time per layout (as the tool logs it), and, as the
// peer on this shared machine, the time to read every byte of the folder once.
//
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/release --target bench_TrackTool VelmoraTool
//   taskset -c 0,1 build/release/bench/bench_TrackTool [RUNS]
//
// A plain program, not a Google Benchmark: each run is one whole tool run.
// The folder (about 600 MB) lives in a temporary folder removed at the end.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/SquareTrack.hpp"
#include "support/TempDir.hpp"
#include "trackmap/PitBoundary.hpp"

namespace fs = std::filesystem;
using namespace Velmora;

namespace {

constexpr int TRACKS = 20;
constexpr int LAYOUTS_PER_TRACK = 2;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TestSupport::SquareTrackOptions millionTriangles()
{
    TestSupport::SquareTrackOptions o;
    o.side = 3000;
    o.pitSpacing = 0.8f * o.side / 300; // 300 pit-lane points
    o.pitMeshRows = 5;
    o.pitMeshColumns = 1000;  // 10,000 triangles
    o.roadMeshRows = 500;
    o.roadMeshColumns = 990;  // 990,000 triangles
    o.textureSize = std::size_t{1} << 20; // skipped by the reader, never read
    return o;
}

// Writes the tracks folder below `game`. Both layouts of a track list the same
// model file (written again by the second layout, with the same bytes).
void generate(const fs::path& game)
{
    const TestSupport::SquareTrack layout(millionTriangles());
    for (int t = 0; t < TRACKS; ++t) {
        for (int l = 0; l < LAYOUTS_PER_TRACK; ++l) {
            layout.writeInto(game, "track" + std::to_string(t), "layout" + std::to_string(l));
        }
    }
}

// The peer: every byte of the folder read once, in 1 MiB pieces.
double readEverything(const fs::path& folder, std::uintmax_t& bytes)
{
    std::vector<char> buffer(std::size_t{1} << 20);
    bytes = 0;
    const auto start = Clock::now();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            bytes += static_cast<std::uintmax_t>(in.gcount());
        }
    }
    return secondsSince(start);
}

// The per-layout times the tool logged, in seconds.
std::vector<double> layoutTimes(const std::string& output)
{
    static const std::regex line(R"(Processed track layout \([^)]*\) in ([0-9.]+) s)");
    std::vector<double> times;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        times.push_back(std::stod((*it)[1]));
    }
    return times;
}

// The first pit-boundary file that is missing or holds no boundary; empty when all hold one.
std::string layoutWithoutBoundary(const fs::path& tracks)
{
    for (int t = 0; t < TRACKS; ++t) {
        for (int l = 0; l < LAYOUTS_PER_TRACK; ++l) {
            const std::string track = "track" + std::to_string(t);
            const fs::path file = tracks / track / ("pit_boundary_" + track + "_layout" + std::to_string(l) + ".pb");
            const std::string text = TestSupport::readFile(file);
            if (!PitBoundary::fromFileText(text, track, "").hasEntry()) {
                return file.string();
            }
            fs::remove(file);
        }
    }
    return {};
}

int cpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        TestSupport::TempDir dir;
        const fs::path game = dir.path() / "game";
        const fs::path tracks = game / "content" / "tracks";
        const auto generating = Clock::now();
        generate(game);
        std::uintmax_t bytes = 0;
        readEverything(tracks, bytes); // also warms the page cache
        std::printf("generated %d tracks x %d layouts (%.0f MB) in %.1f s; CPUs allowed: %d\n", TRACKS,
                    LAYOUTS_PER_TRACK, static_cast<double>(bytes) / 1e6, secondsSince(generating), cpuCount());

        std::printf("%-4s %10s %12s %12s %12s %10s\n", "run", "total s", "layout avg", "layout max", "read peer s",
                    "ratio");
        for (int r = 1; r <= runs; ++r) {
            const auto start = Clock::now();
            const TestSupport::ProgramResult result = TestSupport::runProgram(VELMORA_TOOL_BINARY, {tracks.string()},
                                                                               dir.path(), std::chrono::seconds(300));
            const double total = secondsSince(start);
            if (result.status != 0) {
                std::printf("VelmoraTool ended with status %d:\n%s\n", result.status, result.out.c_str());
                return 1;
            }
            if (const std::string missing = layoutWithoutBoundary(tracks); !missing.empty()) {
                std::printf("no pit boundary written for %s\n", missing.c_str());
                return 1;
            }
            const std::vector<double> times = layoutTimes(result.out);
            if (times.size() != TRACKS * LAYOUTS_PER_TRACK) {
                std::printf("expected %d layouts, the tool logged %zu\n", TRACKS * LAYOUTS_PER_TRACK, times.size());
                return 1;
            }
            double sum = 0;
            for (double t : times) {
                sum += t;
            }
            const double peer = readEverything(tracks, bytes);
            std::printf("%-4d %10.3f %9.1f ms %9.1f ms %12.3f %10.2f\n", r, total,
                        1000 * sum / static_cast<double>(times.size()),
                        1000 * *std::max_element(times.begin(), times.end()), peer, total / peer);
        }
        return 0;
    } catch (const std::exception& e) {
        std::printf("bench_TrackTool: %s\n", e.what());
        return 1;
    }
}
