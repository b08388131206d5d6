// KN5 parsing throughput and the cost of a whole pit-boundary computation on
// a generated track whose model has about 2 million triangles (200,000 of them
// in the pit-lane meshes) and a pit lane of 300 points; a half-size track
// shows how the computation grows with the mesh.
//
//   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF
//   cmake --build build/release --target bench_TrackGeometry && build/release/bench/bench_TrackGeometry

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <spdlog/spdlog.h>

#include "kn5/KN5Parser.hpp"
#include "support/GameTree.hpp"
#include "support/SquareTrack.hpp"
#include "trackmap/PitLaneBoundary.hpp"
#include "trackmap/TrackMap.hpp"

using namespace Velmora;
namespace fs = std::filesystem;

namespace {

// One generated layout in its own game folder; `percent` scales every mesh.
struct GeneratedTrack {
    TestSupport::GameTree tree;
    fs::path model;
    std::vector<TrackMap::TrackPoint> pitLane;
    std::int64_t modelBytes = 0;

    explicit GeneratedTrack(int percent)
    {
        TestSupport::SquareTrackOptions o;
        o.side = 3000;
        o.pitSpacing = 0.8f * o.side / 300; // 300 pit-lane points
        o.pitMeshRows = 4;
        o.pitMeshColumns = 25000 * percent / 100;      // 200,000 triangles at 100 %
        o.roadMeshRows = 900;
        o.roadMeshColumns = 1000 * percent / 100;      // 1,800,000 triangles at 100 %
        o.textureSize = std::size_t{16} << 20;          // skipped, never read
        const TestSupport::SquareTrack layout(o);
        layout.writeInto(tree.game(), "square", "");
        model = tree.trackFolder("square") / o.modelFile;
        modelBytes = static_cast<std::int64_t>(fs::file_size(model));
        pitLane = TrackMap(tree.roots(), "square", "", false).pitLane;
    }
};

// The full-size track for the parse benchmarks, generated once.
GeneratedTrack& fullTrack()
{
    static GeneratedTrack track(100);
    return track;
}

void BM_ParseFileWithPitFilter(benchmark::State& state)
{
    GeneratedTrack& t = fullTrack();
    for (auto _ : state) {
        KN5::Object3D meshes = KN5::KN5Parser::parseFile(t.model, {"PIT"});
        benchmark::DoNotOptimize(meshes.children.data());
    }
    state.SetBytesProcessed(state.iterations() * t.modelBytes);
}

void BM_ParseWholeModel(benchmark::State& state)
{
    GeneratedTrack& t = fullTrack();
    for (auto _ : state) {
        std::ifstream in(t.model, std::ios::binary);
        KN5::KN5Parser::parseInitialMetadata(in);
        KN5::Object3D root = KN5::KN5Parser::parseObject3D(in);
        benchmark::DoNotOptimize(root.children.data());
    }
    state.SetBytesProcessed(state.iterations() * t.modelBytes);
}

void BM_PitBoundary(benchmark::State& state)
{
    const int percent = static_cast<int>(state.range(0));
    // Its own game tree, installed as the configuration while it lives.
    GeneratedTrack t(percent);
    for (auto _ : state) {
        const PitBoundary boundary = TrackMapUtil::generatePitLaneBoundary(
            t.tree.roots(), "square", "", t.pitLane, TrackMap::PIT_LINE_MIN_HALF_LENGTH);
        if (!boundary.hasEntry()) {
            state.SkipWithError("no pit boundary found");
        }
    }
    state.counters["triangles"] = static_cast<double>(percent) * 20000;
    state.counters["model_MB"] = static_cast<double>(t.modelBytes) / 1e6;
}

} // namespace

BENCHMARK(BM_ParseFileWithPitFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWholeModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitBoundary)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
