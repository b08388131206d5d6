/*
 * Builds KN5 models in memory with the test builder and runs them through two parsing routes.
 * parseFile opens a path and keeps only the meshes whose names pass the filters.
 * parseInitialMetadata followed by parseObject3D on one stream returns the whole node tree; the
 * metadata call must come first so parseObject3D starts at the root node. Corrupt, truncated or
 * too deeply nested input must end in exceptions, and peak heap use must stay below the file size.
 * MeshOutlines and Object3D::getContainingChildAndEdge are checked on hand-built containers for
 * the outline edge a segment crosses.
 */
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "kn5/KN5Parser.hpp"
#include "kn5/MeshOutlines.hpp"
#include "support/HeapPeak.hpp"
#include "support/Kn5Builder.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "util/BinaryStreamReader.hpp"

using namespace Velmora;
using KN5::KN5Parser;
using KN5::Object3D;
using TestSupport::Kn5Model;
using TestSupport::Kn5Node;
namespace fs = std::filesystem;

namespace {

// One triangle over the ground points (0,0), (10,0), (0,10).
Kn5Node triangle(const std::string& name, int type = 2)
{
    // Positions have three components, and the parser keeps the first and third as the
    // ground-plane point, so {10, 2, 0} becomes (10, 0).
    Kn5Node node = Kn5Node::mesh(name, {{0, 1, 0}, {10, 2, 0}, {0, 3, 10}}, {0, 1, 2});
    // type is the node kind written to the file; with the default 2 the node parses as KN5::Mesh.
    node.type = type;
    return node;
}

// Child names in stored order, so a test can check both which meshes were selected and the order
// they were selected in.
std::vector<std::string> names(const Object3D& container)
{
    std::vector<std::string> out;
    for (const Object3D& child : container.children) {
        out.push_back(child.name);
    }
    return out;
}

struct ModelFile {
    // dir is declared before path because members are built in declaration order and path's
    // initializer writes into dir. The file lasts as long as this object.
    TestSupport::TempDir dir;
    fs::path path;

    explicit ModelFile(const Kn5Model& model)
        : path(dir.write("model.kn5", model.bytes()))
    {
    }
    explicit ModelFile(const std::string& bytes)
        : path(dir.write("model.kn5", bytes))
    {
    }
};

Kn5Model modelWith(Kn5Node root, int version = 6)
{
    Kn5Model model;
    model.version = version;
    model.root = std::move(root);
    return model;
}

} // namespace

TEST(KN5ParserTest, HeaderOfEachVersionIsConsumed)
{
    // The same tree sits behind headers of versions 4, 5 and 6, with textures of different sizes
    // and materials to skip. The single selected mesh must still come out, so each header layout
    // has to be read to its end.
    for (int version : {4, 5, 6}) {
        Kn5Model model = modelWith(Kn5Node::transform("root", {triangle("1PIT")}), version);
        model.textures = {{"a.dds", 100, {}}, {"b.dds", 70000, {}}};
        model.materials = {TestSupport::Kn5Material{"m1", "s1", 3, 2}, TestSupport::Kn5Material{"m2", "s2", 0, 0}};
        ModelFile file(model);
        const Object3D meshes = KN5Parser::parseFile(file.path, {"PIT"});
        ASSERT_EQ(names(meshes), std::vector<std::string>{"1PIT"}) << "version " << version;
        // parseFile returns an unnamed container without geometry whose children are the selected
        // meshes.
        EXPECT_TRUE(meshes.name.empty());
        EXPECT_TRUE(meshes.vertices.empty());
    }
}

TEST(KN5ParserTest, WholeTreeKeepsGroundPlanePositionsAndIndices)
{
    // A skinned mesh is projected the same way, so {1, 9, 2} gives (1, 2).
    Kn5Node skinned = Kn5Node::skinnedMesh("skin", {{1, 9, 2}, {3, 9, 4}, {5, 9, 6}}, {2, 1, 0}, 3);
    const Kn5Model model = modelWith(Kn5Node::transform(
        "root", {triangle("a"), Kn5Node::ofType(9, "light", {triangle("under-light")}), skinned}));
    std::istringstream in(model.bytes());
    TestSupport::LogCapture log;
    KN5Parser::parseInitialMetadata(in);
    const Object3D root = KN5Parser::parseObject3D(in);

    ASSERT_EQ(root.children.size(), 3U);
    const Object3D& mesh = root.children[0];
    EXPECT_EQ(mesh.type, KN5::Mesh);
    const std::vector<Geometry::Point> expected{{0, 0}, {10, 0}, {0, 10}};
    EXPECT_EQ(mesh.vertices, expected);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(root.children[1].children.at(0).name, "under-light");
    const Object3D& skin = root.children[2];
    EXPECT_EQ(skin.vertices, (std::vector<Geometry::Point>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(skin.indices, (std::vector<std::uint64_t>{2, 1, 0}));
    EXPECT_EQ(log.count(spdlog::level::info, "Unknow object type 9 in parsing KN5"), 1U);
    // The whole-tree route must consume every byte, so a peek afterwards returns eof.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(KN5ParserTest, OnlyMeshesReachedThroughTransformsAreSelected)
{
    Kn5Node meshWithChild = triangle("1PIT_A");
    meshWithChild.children = {triangle("1PIT_UNDER_MESH")};
    const Kn5Model model = modelWith(Kn5Node::transform(
        "root", {Kn5Node::transform("t1", {Kn5Node::transform("t2", {triangle("2PIT_DEEP")})}), meshWithChild,
                 Kn5Node::skinnedMesh("1PIT_SKIN", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2}),
                 Kn5Node::ofType(5, "other", {triangle("1PIT_UNDER_UNKNOWN")}), triangle("1ROAD")}));
    ModelFile file(model);
    TestSupport::LogCapture log;
    const Object3D meshes = KN5Parser::parseFile(file.path, {"PIT"});
    // Selection is depth-first, so the mesh under t1 and t2 comes before 1PIT_A. A mesh under a
    // mesh, a mesh under an unknown node, the skinned mesh, and 1ROAD (which fails the filter) are
    // not selected.
    EXPECT_EQ(names(meshes), (std::vector<std::string>{"2PIT_DEEP", "1PIT_A"}));
    ASSERT_EQ(meshes.children[1].children.size(), 1U); // the copy keeps its own children
    EXPECT_EQ(log.count(spdlog::level::info,
                        "Parsing file " + file.path.string() + " with mesh filter PIT"),
              1U);

    // The same selection from the whole tree.
    std::istringstream in(model.bytes());
    KN5Parser::parseInitialMetadata(in);
    std::vector<Object3D> selected;
    // recurseFilterMesh appends its matches to the given vector and must pick the same meshes as
    // parseFile.
    KN5Parser::parseObject3D(in).recurseFilterMesh({"PIT"}, selected);
    ASSERT_EQ(selected.size(), 2U);
    EXPECT_EQ(selected[0].name, "2PIT_DEEP");
    EXPECT_EQ(selected[1].vertices, meshes.children[1].vertices);
}

TEST(KN5ParserTest, MeshNameMatching)
{
    struct Case {
        std::string name;
        std::vector<std::string> filters;
        bool matches;
    };
    // Per the cases, a name must start with digits whose value is above zero: 01 and 10 pass,
    // while 0 and 00 fail. An empty filter list or an empty filter never matches, and any one of
    // several filters is enough. The filter PIT accepts 1pit but not 1Pit, and the filter pit
    // rejects 1PITLANE.
    const Case cases[] = {
        {"1PIT", {"PIT"}, true},         {"2PIT_EXIT", {"PIT"}, true},   {"01PIT", {"PIT"}, true},
        {"1pit", {"PIT"}, true},         {"PIT", {"PIT"}, false},        {"0PIT", {"PIT"}, false},
        {"A1PIT", {"PIT"}, false},       {"1Pit", {"PIT"}, false},       {"1PIT", {}, false},
        {"1PIT", {""}, false},           {"1PIT_X", {"1PIT"}, true},     {"1ROAD", {"GRASS", "ROAD"}, true},
        {"10PIT", {"GRASS", "PIT"}, true}, {"1PITLANE", {"pit"}, false}, {"00PIT", {"PIT"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Object3D::nameMatchesFilters(c.name, c.filters), c.matches) << c.name;
    }
    // A leading number too big for the integer conversion throws std::out_of_range instead of
    // being rejected, and parseFile lets the exception through.
    EXPECT_THROW(Object3D::nameMatchesFilters("99999999999PIT", {"PIT"}), std::out_of_range);

    ModelFile file(modelWith(Kn5Node::transform("root", {triangle("99999999999PIT")})));
    EXPECT_THROW(KN5Parser::parseFile(file.path, {"PIT"}), std::out_of_range);
}

TEST(KN5ParserTest, UnreadableFilesFailWithTheirMessages)
{
    TestSupport::TempDir dir;
    try {
        KN5Parser::parseFile(dir.path() / "none.kn5", {"PIT"});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file: " + (dir.path() / "none.kn5").string());
    }
    // Two inputs fail the magic check with the same message: a valid file with byte 5 changed, and
    // a four-byte file.
    std::string wrongMagic = modelWith(Kn5Node::transform("root")).bytes();
    wrongMagic[5] = '8';
    for (const std::string& bytes : {wrongMagic, std::string("sc69")}) {
        ModelFile file(bytes);
        try {
            KN5Parser::parseFile(file.path, {"PIT"});
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Magic number not found in the file. Corrupt KN5 file");
        }
    }
}

TEST(KN5ParserTest, CorruptModelsEndInParseErrors)
{
    // The stored* members write a count or length that disagrees with the content that follows.
    // big is the largest int32.
    const auto big = std::numeric_limits<std::int32_t>::max();
    auto withNode = [](auto change) {
        Kn5Node node = triangle("1PIT");
        change(node);
        return modelWith(Kn5Node::transform("root", {node}));
    };
    struct Case {
        const char* name;
        Kn5Model model;
    };
    std::vector<Case> cases{
        {"negative name length", withNode([](Kn5Node& n) { n.storedNameLength = -4; })},
        {"name longer than the file", withNode([&](Kn5Node& n) { n.storedNameLength = big; })},
        {"negative vertex count", withNode([](Kn5Node& n) { n.storedVertexCount = -1; })},
        {"vertex count beyond the file", withNode([&](Kn5Node& n) { n.storedVertexCount = big; })},
        {"negative index count", withNode([](Kn5Node& n) { n.storedIndexCount = -3; })},
        {"index count beyond the file", withNode([&](Kn5Node& n) { n.storedIndexCount = big; })},
        {"vertex index out of range", withNode([](Kn5Node& n) { n.indices = {0, 1, 3}; })},
        {"child count beyond the file", withNode([&](Kn5Node& n) { n.storedChildCount = big; })},
        {"index out of range in an unselected mesh", withNode([](Kn5Node& n) {
             // Index 7 is past the three vertices. This mesh fails the PIT filter but must still
             // be rejected, so validation does not depend on selection.
             n.name = "1ROAD";
             n.indices = {0, 7, 1};
         })},
    };
    Kn5Model negativeTexture = modelWith(Kn5Node::transform("root"));
    negativeTexture.textures = {{"a.dds", 0, -20}};
    cases.push_back({"negative texture size", negativeTexture});
    Kn5Model hugeTexture = modelWith(Kn5Node::transform("root"));
    hugeTexture.textures = {{"a.dds", 10, big}};
    cases.push_back({"texture size beyond the file", hugeTexture});
    Kn5Node deep = triangle("1PIT");
    // 256 transforms over the mesh make 257 levels, one past the limit. The loop further down uses
    // 255 transforms, which gives exactly 256 levels and must parse.
    for (int i = 0; i < 256; ++i) {
        deep = Kn5Node::transform("t", {deep});
    }
    cases.push_back({"nesting deeper than 256", modelWith(deep)});

    for (const Case& c : cases) {
        ModelFile file(c.model);
        EXPECT_THROW(KN5Parser::parseFile(file.path, {"PIT"}), Util::BinaryFormatError) << c.name;
        std::istringstream in(c.model.bytes());
        // The whole-tree route must reject every case too, so both routes validate alike.
        EXPECT_THROW(
            {
                KN5Parser::parseInitialMetadata(in);
                KN5Parser::parseObject3D(in);
            },
            Util::BinaryFormatError)
            << c.name;
    }

    Kn5Node deepest = triangle("1PIT");
    for (int i = 0; i < 255; ++i) {
        deepest = Kn5Node::transform("t", {deepest});
    }
    ModelFile file(modelWith(deepest));
    EXPECT_EQ(KN5Parser::parseFile(file.path, {"PIT"}).children.size(), 1U) << "256 levels are allowed";
}

TEST(KN5ParserTest, AnnouncedChildCountsReserveNothingAhead)
{
    if (!TestSupport::HeapPeak::available()) {
        GTEST_SKIP() << "counting heap use needs the address sanitizer";
    }
    // Mesh nodes nested as deep as allowed, each announcing as many children
    // as 4 MiB of padding could hold at 13 bytes a node; the padding is no
    // node at all, so the deepest level fails on its first child.
    constexpr std::int32_t ANNOUNCED = 300000;
    constexpr std::size_t PADDING = 4 << 20;
    Kn5Node chain = triangle("1PIT");
    chain.storedChildCount = ANNOUNCED;
    // Together with the root transform and the innermost node, this loop gives MAX_NODE_DEPTH
    // levels, the deepest allowed. The failure therefore comes from the padding and not from
    // depth.
    for (int level = 0; level < KN5Parser::MAX_NODE_DEPTH - 2; ++level) {
        Kn5Node parent = triangle("1PIT");
        parent.children = {std::move(chain)};
        parent.storedChildCount = ANNOUNCED;
        chain = std::move(parent);
    }
    const std::string bytes = modelWith(Kn5Node::transform("root", {chain})).bytes() + std::string(PADDING, '\xFF');
    ModelFile file(bytes);
    std::istringstream in(bytes);

    for (const bool wholeTree : {false, true}) {
        SCOPED_TRACE(wholeTree ? "parseObject3D" : "parseFile");
        // Resetting the error flags and position makes the whole-tree pass read from the first
        // byte.
        in.clear();
        in.seekg(0);
        const TestSupport::HeapPeak heap;
        if (wholeTree) {
            KN5Parser::parseInitialMetadata(in);
            EXPECT_THROW(KN5Parser::parseObject3D(in), Util::BinaryFormatError);
        } else {
            EXPECT_THROW(KN5Parser::parseFile(file.path, {"PIT"}), Util::BinaryFormatError);
        }
        // Staying under the file size shows that no vector was sized from the announced counts,
        // which together would be far larger.
        EXPECT_LT(heap.peakBytes(), bytes.size()) << "the file is " << bytes.size() << " bytes";
    }
}

TEST(KN5ParserTest, EveryTruncationIsACleanError)
{
    Kn5Model model = modelWith(Kn5Node::transform(
        "root", {triangle("1PIT"), Kn5Node::skinnedMesh("skin", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2}),
                 Kn5Node::ofType(8, "x", {triangle("1ROAD")})}));
    model.textures = {{"a.dds", 40, {}}};
    const std::string bytes = model.bytes();
    TestSupport::LogCapture quiet;
    // Every prefix, from the empty file up to one byte short of the whole, must throw.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ModelFile file(bytes.substr(0, length));
        EXPECT_THROW(KN5Parser::parseFile(file.path, {"PIT"}), std::runtime_error) << "cut at " << length;
    }
}

TEST(KN5ParserTest, SeekOffsetRefusesBackwardMoves)
{
    std::istringstream in("0123456789");
    // The offset is relative to the current position: from 0, skipping 4 leaves '4' as the next
    // character.
    KN5::seekOffset(in, 4);
    EXPECT_EQ(in.get(), '4');
    EXPECT_THROW(KN5::seekOffset(in, -2), Util::BinaryFormatError);
}

TEST(KN5OutlineTest, SharedEdgesAreNotOutline)
{
    // Triangles (0,1,2) and (2,1,3) over the corners of the square (0,0)-(10,10);
    // the diagonal 1-2 is shared.
    Object3D square;
    square.type = KN5::Mesh;
    square.vertices = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    square.indices = {0, 1, 2, 2, 1, 3};
    Object3D container;
    container.children = {Object3D{}, square};
    // The empty first mesh makes the square child 1, so results must carry the real child index.
    container.children[0].type = KN5::Mesh; // a first mesh without triangles

    const KN5::MeshOutlines outlines(container);
    // Of the five distinct edges, the diagonal 1-2 belongs to both triangles, which leaves 4
    // outline edges.
    EXPECT_EQ(outlines.edgeCount(1), 4U);
    struct Case {
        const char* name;
        Geometry::Segment segment;
        KN5::ChildEdgeRef expected;
    };
    // A reference is {child index, {lower vertex index, higher vertex index}}. Touching an edge
    // with an end point counts, and crossing only an inner edge gives EMPTY.
    const Case cases[] = {
        {"crosses the bottom edge", {{5, -5}, {5, 2}}, {1, {0, 1}}},
        {"crosses the right edge", {{12, 5}, {8, 6}}, {1, {1, 3}}},
        {"touches the top edge with its end", {{3, 15}, {3, 10}}, {1, {2, 3}}},
        {"crosses only the shared diagonal", {{4, 4}, {6, 6}}, KN5::ChildEdgeRef::EMPTY},
        {"far away", {{40, 40}, {50, 50}}, KN5::ChildEdgeRef::EMPTY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outlines.findCrossing(c.segment), c.expected) << c.name;
        EXPECT_EQ(container.getContainingChildAndEdge(c.segment), c.expected) << c.name;
    }

    // Vertex 4 repeats vertex 1's position: the edge 2-4 is still the shared inner edge.
    square.vertices.push_back({10, 0});
    // Edges are matched by position, so 2-4 pairs with 1-2 and stays inner. The right edge is now
    // reported through vertex 4, as {3, 4}.
    square.indices = {0, 1, 2, 2, 4, 3};
    container.children = {square};
    EXPECT_EQ(KN5::MeshOutlines(container).edgeCount(0), 4U);
    EXPECT_EQ(container.getContainingChildAndEdge({{4, 4}, {6, 6}}), KN5::ChildEdgeRef::EMPTY);
    EXPECT_EQ(container.getContainingChildAndEdge({{12, 5}, {8, 6}}), (KN5::ChildEdgeRef{0, {3, 4}}));

    // Index 9 is past the five vertices, so building the outlines throws std::out_of_range.
    container.children[0].indices = {0, 1, 9};
    EXPECT_THROW(KN5::MeshOutlines{container}, std::out_of_range);
}

TEST(KN5OutlineTest, EdgeReferenceText)
{
    EXPECT_EQ((KN5::ChildEdgeRef{3, {10, 11}}).toString(), "(id: 3, Edge: (x: 10, y: 11))");
    // EMPTY holds the largest std::uint64_t, 2^64 - 1, in all three fields.
    EXPECT_EQ(KN5::ChildEdgeRef::EMPTY.toString(),
              "(id: 18446744073709551615, Edge: (x: 18446744073709551615, y: 18446744073709551615))");
}
