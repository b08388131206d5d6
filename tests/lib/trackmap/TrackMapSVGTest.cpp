/*
 * Checks the SVG track map that TrackMapUtil::generateSVG writes into the cache's live-track-maps
 * folder from a layout's fast_lane.ai, pit_lane.ai and sections.ini. It also checks isObsoleteMap,
 * which decides whether a cached map must be drawn again, and the two escapers used for section
 * names. Each test builds lanes in memory with AiLane or SquareTrack, writes them into a GameTree,
 * generates a map, then reads the file back and compares it byte for byte or searches it for key
 * fragments. LogCapture counts the warnings that each missing input or bad lane produces. Inputs
 * that fail must leave no map file, so isObsoleteMap keeps asking for another try.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "support/AiLaneBuilder.hpp"
#include "support/ByteWriter.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/SquareTrack.hpp"
#include "trackmap/TrackMapSVG.hpp"
#include "util/Util.hpp"

using namespace Velmora;
using TestSupport::AiLane;
using TestSupport::GameTree;
using TestSupport::LogCapture;
namespace fs = std::filesystem;

namespace {

// A rectangle lap 1000 wide and 400 high with track edges on the racing line.
AiLane rectangleLap(bool clockwise)
{
    AiLane lane;
    // Both orders visit the same four corners, and the third value of each point rises 0, 1000,
    // 1400, 2400, the length walked along the edges so far. The clockwise lap starts at (0, 400)
    // and ends at (0, 0), the other starts at (0, 0) and ends at (0, 400), which is what
    // FinishLineTurnsWithTheLapDirection relies on.
    lane.points = clockwise ? std::vector<TestSupport::LanePoint>{{0, 400, 0}, {1000, 400, 1000}, {1000, 0, 1400},
                                                                  {0, 0, 2400}}
                            : std::vector<TestSupport::LanePoint>{{0, 0, 0}, {1000, 0, 1000}, {1000, 400, 1400},
                                                                  {0, 400, 2400}};
    // Zero offsets on both sides of every point put the side lanes on the racing line, so the
    // expected map repeats one polygon for fastlane, sidelane1 and sidelane2.
    lane.sides.assign(4, {0, 0});
    return lane;
}

fs::path mapFile(const GameTree& tree)
{
    // An empty layout still leaves the trailing underscore in the file name, map_rect_.svg.
    return tree.cache() / "live-track-maps/map_rect_.svg";
}

// Section 0's name holds an apostrophe, double quotes, an ampersand and angle brackets, to
// exercise both escapers. Section 1 has IN above OUT. SECTION_3 follows a gap with no SECTION_2,
// and the expected map shows it is never drawn.
const std::string SECTIONS = "[SECTION_0]\nIN=0.25\nOUT=0.5\nTEXT=Tom's \"Bend\" & <S>\n"
                             "[SECTION_1]\nIN=0.6\nOUT=0.4\nTEXT=Back\n"
                             "[SECTION_3]\nIN=0\nOUT=1\nTEXT=Never\n";

} // namespace

TEST(TrackMapSVGTest, SmallMapByteForByte)
{
    GameTree tree;
    tree.write("content/tracks/rect/ai/fast_lane.ai", rectangleLap(false).fastLaneBytes());
    tree.write("content/tracks/rect/data/sections.ini", SECTIONS);
    LogCapture log;
    TrackMapUtil::generateSVG(tree.roots(), "rect", "");

    // The lap spans 0..1000 by 0..400. A margin of 50 on each side moves it to 50..1050 by
    // 50..450, inside a 1100 by 500 viewBox.
    const std::string square = "points=\"50,50 1050,50 1050,450 50,450 \"";
    // The finish group is two 6-wide columns of five 6-high squares, 12 by 30 in all, rotated
    // about its centre (6, 15). Translating by (44, 35) puts that centre on the first lap point
    // (50, 50). The direction arrow shares the same transform.
    const std::string transform = "transform=\"translate(44 35) rotate(-90.0456 6 15)\"";
    std::string rects;
    // The rows alternate white-black and black-white to form the checkers, with y running 0, 6,
    // ..., 24.
    for (int row = 0; row < 5; ++row) {
        const char* a = row % 2 == 0 ? "white" : "black";
        const char* b = row % 2 == 0 ? "black" : "white";
        const std::string y = std::to_string(row * 6);
        rects += "<rect x=\"0\" y=\"" + y + "\" width=\"6\" height=\"6\" style=\"fill:" + a + "\"/>\n";
        rects += "<rect x=\"6\" y=\"" + y + "\" width=\"6\" height=\"6\" style=\"fill:" + b + "\"/>\n";
    }
    // data-scale 1.375 is 1100 / 800, because the width ratio to the 800 px maximum beats the
    // height ratio 500 / 650. Section 0 holds only the corner (1050, 50). Its tooltip argument
    // shows both escapes stacked: the apostrophe is backslashed for the script, then the quotes
    // and brackets are written as entities for the attribute. Section 1 gets an empty point list.
    const std::string expected =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" data-map-version=\"1.6\" data-x-offset=\"50\" "
        "data-scale=\"1.375\" data-y-offset=\"50\" "
        "style=\"max-width: 800px; max-height: 650px;\" viewBox=\"0 0 1100 500\">\n"
        "<polygon id=\"fastlane\" " + square + " style=\"fill:none; stroke:white; stroke-width:6\"/>\n"
        "<polygon id=\"sidelane1\" " + square + " style=\"fill:none; stroke:white; stroke-width:1\"/>\n"
        "<polygon id=\"sidelane2\" " + square + " style=\"fill:none; stroke:white; stroke-width:1\"/>\n"
        "<g id=\"finishline\" " + transform + ">\n" + rects + "</g>\n"
        "<polygon id=\"trackdirection\" " + transform + " points=\"18,0 30,3 18,6\" fill=\"white\"/>\n"
        "<polyline data-section-name=\"Tom's &quot;Bend&quot; &amp; &lt;S&gt;\" data-nsp-start=\"0.25\" "
        "data-nsp-end=\"0.5\" class=\"map-section\" style=\"fill:none; stroke:#36b0df; stroke-width:6;\" "
        "id=\"section-0\" points=\"1050,50 \" onmousemove=\"showMapSectionTooltip(evt, 'Tom\\'s &quot;Bend&quot; "
        "&amp; &lt;S&gt;');\" onmouseout=\"hideMapSectionTooltip();\"/>\n"
        "<polyline data-section-name=\"Back\" data-nsp-start=\"0.6\" data-nsp-end=\"0.4\" class=\"map-section\" "
        "style=\"fill:none; stroke:#36b0df; stroke-width:6;\" id=\"section-1\" points=\"\" "
        "onmousemove=\"showMapSectionTooltip(evt, 'Back');\" onmouseout=\"hideMapSectionTooltip();\"/>\n"
        "</svg>\n";
    EXPECT_EQ(TestSupport::readFile(mapFile(tree)), expected);
    // Without pit_lane.ai the map is still written, with no pitlane polyline, and a single warning
    // names the missing file.
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "pit_lane.ai file missing for track: rect() at: " +
                            (tree.content() / "tracks/rect/ai/pit_lane.ai").string() +
                            ", not generating pit lane in track map."),
              1U);
    // A map that this version has just written counts as current.
    EXPECT_FALSE(TrackMapUtil::isObsoleteMap(tree.roots(), "rect", ""));
}

TEST(TrackMapSVGTest, FinishLineTurnsWithTheLapDirection)
{
    GameTree tree;
    tree.write("content/tracks/rect/ai/fast_lane.ai", rectangleLap(true).fastLaneBytes());
    LogCapture log;
    TrackMapUtil::generateSVG(tree.roots(), "rect", "");
    const std::string svg = TestSupport::readFile(mapFile(tree));
    // First point (50, 450), last (50, 50): the line rises, so the angle is 360 - 90.0456.
    EXPECT_NE(svg.find("<g id=\"finishline\" transform=\"translate(44 435) rotate(-269.954 6 15)\">\n"),
              std::string::npos)
        << svg;
    // Without sections.ini no section polyline is written, and one warning names the file.
    EXPECT_EQ(svg.find("map-section"), std::string::npos);
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "sections.ini file missing for track: rect() at: " +
                            (tree.content() / "tracks/rect/data/sections.ini").string() +
                            ", not generating track sections in map."),
              1U);
}

TEST(TrackMapSVGTest, SquareTrackWithPitLane)
{
    GameTree tree;
    TestSupport::SquareTrack().writeInto(tree.game(), "square", "gp");
    LogCapture log;
    // No map file exists yet, so the map counts as obsolete.
    EXPECT_TRUE(TrackMapUtil::isObsoleteMap(tree.roots(), "square", "gp"));
    TrackMapUtil::generateSVG(tree.roots(), "square", "gp");
    const std::string svg = TestSupport::readFile(tree.cache() / "live-track-maps/map_square_gp.svg");
    // The centre line spans about 400 x 400 and the pit lane reaches y = -20:
    // margin 21, 442 x 462, scale 462 / 650. The trimmed pit lane starts at (85, -2.5).
    const std::string root = svg.substr(0, svg.find('\n'));
    // Here the height ratio 462 / 650 sets the scale, since 442 / 800 is smaller.
    EXPECT_NE(root.find("data-scale=\"0.710769\""), std::string::npos) << root;
    EXPECT_NE(root.find("viewBox=\"0 0 442 462\">"), std::string::npos) << root;
    EXPECT_NE(root.find("data-x-offset=\"21.005\""), std::string::npos) << root;
    // The pit lane polyline comes right after the root line, before the fastlane polygon, so it is
    // drawn beneath it. The next check confirms its red 2-wide stroke is followed directly by
    // fastlane.
    EXPECT_EQ(svg.find("<polyline id=\"pitlane\" points=\"106.005,38.5002 "), root.size() + 1) << svg;
    EXPECT_NE(svg.find("\" style=\"fill:none; stroke:#ff2a2a; stroke-width:2\"/>\n<polygon id=\"fastlane\""),
              std::string::npos);
    EXPECT_NE(svg.find("id=\"section-1\""), std::string::npos);
    // Generating the map also leaves the pit boundary file in the cache's tracks folder.
    EXPECT_TRUE(fs::is_regular_file(tree.cache() / "tracks/pit_boundary_square_gp.pb"));
    EXPECT_FALSE(TrackMapUtil::isObsoleteMap(tree.roots(), "square", "gp"));
}

// A kart track scales the map below 1: no line is drawn 0 wide.
TEST(TrackMapSVGTest, SmallTrackLinesAreAtLeastOneWide)
{
    GameTree tree;
    TestSupport::SquareTrackOptions kart;
    kart.side = 100;
    kart.spacing = 2.5f;
    kart.halfWidth = 1.5f;
    kart.pitOffset = 5;
    kart.pitSpacing = 2.5f;
    TestSupport::SquareTrack(kart).writeInto(tree.game(), "kart", "");
    LogCapture log;
    TrackMapUtil::generateSVG(tree.roots(), "kart", "");
    const std::string svg = TestSupport::readFile(tree.cache() / "live-track-maps/map_kart_.svg");
    const std::string root = svg.substr(0, svg.find('\n'));
    // Only the leading digits are checked, so any scale from 0.1 up to just under 0.2 passes.
    ASSERT_NE(root.find("data-scale=\"0.1"), std::string::npos) << root;
    for (const std::string lane : {"pitlane", "fastlane", "sidelane1"}) {
        const std::size_t at = svg.find("id=\"" + lane + "\"");
        ASSERT_NE(at, std::string::npos) << lane;
        // The search starts at the lane's id and could reach a later element, so the second check,
        // bounded to the lane's own line, makes sure that line carries no zero width.
        EXPECT_NE(svg.find("stroke-width:1\"/>", at), std::string::npos) << lane;
        EXPECT_EQ(svg.substr(at, svg.find('\n', at) - at).find("stroke-width:0"), std::string::npos) << lane;
    }
    // The finish squares shrink to 1 by 1 rather than to nothing.
    EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\""), std::string::npos) << svg;
}

TEST(TrackMapSVGTest, NothingWrittenWithoutFastLaneOrOnABadSection)
{
    GameTree tree;
    LogCapture log;
    // With no fast lane nothing is drawn, and one warning names the missing file.
    TrackMapUtil::generateSVG(tree.roots(), "rect", "");
    EXPECT_EQ(log.count(spdlog::level::warn, "fast_lane.ai file missing for track: rect() at: " +
                                                 (tree.content() / "tracks/rect/ai/fast_lane.ai").string() +
                                                 ", not generating track map."),
              1U);
    EXPECT_FALSE(fs::exists(mapFile(tree)));

    tree.write("content/tracks/rect/ai/fast_lane.ai", rectangleLap(false).fastLaneBytes());
    // A non-number IN, an OUT of 1e99 (beyond a float) and a section without TEXT each make
    // generation throw. Each must also leave the live-track-maps folder empty, with no
    // half-written map.
    for (const char* section : {"[SECTION_0]\nIN=x\nOUT=1\nTEXT=a\n", "[SECTION_0]\nIN=0\nOUT=1e99\nTEXT=a\n",
                                "[SECTION_0]\nIN=0\nOUT=1\n"}) {
        tree.write("content/tracks/rect/data/sections.ini", section);
        EXPECT_THROW(TrackMapUtil::generateSVG(tree.roots(), "rect", ""), std::exception) << section;
        EXPECT_TRUE(fs::is_empty(mapFile(tree).parent_path())) << "no partial map: " << section;
    }
    // A layout that climbs out of the track folder is refused with UnsafePathError.
    EXPECT_THROW(TrackMapUtil::generateSVG(tree.roots(), "rect", "../x"), Util::UnsafePathError);
}

TEST(TrackMapSVGTest, LanesWithoutAFiniteSizeGiveNoMap)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(AiLane&)> change;
    };
    // Each case spoils one value of an otherwise valid lap. 3e38 and -3e38 span 6e38, past the
    // float maximum of about 3.4e38. 1e10 is past the int maximum of about 2.1e9.
    const Case cases[] = {
        {"infinite x", [&](AiLane& l) { l.points[1].x = inf; }},
        {"NaN y", [](AiLane& l) { l.points[2].y = std::numeric_limits<float>::quiet_NaN(); }},
        {"width beyond a float", [](AiLane& l) { l.points[1].x = 3e38f, l.points[0].x = -3e38f; }},
        {"width beyond an int", [](AiLane& l) { l.points[1].x = 1e10f; }},
        {"infinite track edge", [&](AiLane& l) { l.sides[2].left = inf; }},
    };
    for (const Case& c : cases) {
        GameTree tree;
        AiLane lane = rectangleLap(false);
        c.change(lane);
        tree.write("content/tracks/rect/ai/fast_lane.ai", lane.fastLaneBytes());
        LogCapture log;
        TrackMapUtil::generateSVG(tree.roots(), "rect", "");
        EXPECT_FALSE(fs::exists(mapFile(tree))) << c.name << ": " << TestSupport::readFile(mapFile(tree));
        EXPECT_EQ(log.count(spdlog::level::warn, "Lane points of track: rect() are not finite or too far apart for a "
                                                 "map, not generating track map."),
                  1U)
            << c.name << "\n"
            << log.dump();
        // With no file left behind, isObsoleteMap keeps reporting true.
        EXPECT_TRUE(TrackMapUtil::isObsoleteMap(tree.roots(), "rect", "")) << "the next session tries again";
    }
}

TEST(TrackMapSVGTest, SectionNamesThatAreNotUtf8AreWrittenAsValidText)
{
    GameTree tree;
    tree.write("content/tracks/rect/ai/fast_lane.ai", rectangleLap(false).fastLaneBytes());
    // \xC9 and \xE9 are lone Latin-1 bytes, which are not valid UTF-8.
    tree.write("content/tracks/rect/data/sections.ini", "[SECTION_0]\nIN=0\nOUT=1\nTEXT=Virage Mirabeau \xC9t\xE9\n");
    LogCapture log;
    TrackMapUtil::generateSVG(tree.roots(), "rect", "");
    const std::string svg = TestSupport::readFile(mapFile(tree));
    // Each bad byte becomes the replacement character U+FFFD, encoded as EF BF BD.
    EXPECT_NE(svg.find("data-section-name=\"Virage Mirabeau \xEF\xBF\xBDt\xEF\xBF\xBD\""), std::string::npos) << svg;
    // Running the whole file through toValidUtf8 changes nothing, so no invalid byte is left
    // anywhere in the map.
    EXPECT_EQ(Util::toValidUtf8(svg), svg);
}

TEST(TrackMapSVGTest, ObsoleteMaps)
{
    struct Case {
        const char* name;
        std::string head;
        bool obsolete;
    };
    // Versions 1.2 and 1.4 with the SVG namespace stand. Older versions, the current version
    // without the namespace, a missing or unquoted tag, and a tag that starts past the first 100
    // bytes all call for a new map.
    const Case cases[] = {
        {"written by 0.11.1", "<svg data-map-version=\"0.11.1\" data-x-offset=\"1\">", true},
        {"written by 1.1", "<svg data-map-version=\"1.1\">", true},
        {"written by 1.2", "<svg xmlns=\"http://www.w3.org/2000/svg\" data-map-version=\"1.2\">", false},
        {"written by 1.4", "<svg xmlns=\"http://www.w3.org/2000/svg\" data-map-version=\"1.4\" data-scale=\"2\">",
         false},
        {"current version without the SVG namespace", "<svg data-map-version=\"1.6\" data-scale=\"2\">", true},
        {"no version tag", "<svg data-x-offset=\"1\">", true},
        {"tag after the first 100 bytes", "<svg style=\"" + std::string(100, ' ') + "\" data-map-version=\"1.4\">",
         true},
        {"tag without a quoted version", "<svg data-map-version", true},
    };
    GameTree tree;
    for (const Case& c : cases) {
        TestSupport::writeBinaryFile(mapFile(tree), c.head + "\n</svg>\n");
        EXPECT_EQ(TrackMapUtil::isObsoleteMap(tree.roots(), "rect", ""), c.obsolete) << c.name;
    }
    // A version that is not a number throws std::invalid_argument rather than counting as
    // obsolete.
    TestSupport::writeBinaryFile(mapFile(tree), "<svg data-map-version=\"x.y\">");
    EXPECT_THROW(TrackMapUtil::isObsoleteMap(tree.roots(), "rect", ""), std::invalid_argument);
    fs::remove(mapFile(tree));
    // Once the file is removed, the map is obsolete again.
    EXPECT_TRUE(TrackMapUtil::isObsoleteMap(tree.roots(), "rect", ""));
}

TEST(TrackMapSVGTest, Escaping)
{
    struct Case {
        std::string text;
        std::string attribute;
        std::string script;
    };
    // The columns are input, attribute form and script-string form. The attribute form escapes
    // quotes, ampersand and angle brackets, writes tab, newline and carriage return as character
    // references, and drops the bell byte. The script form backslashes apostrophes, backslashes,
    // newline and carriage return and passes the rest through, so a name such as the last one
    // cannot close the quoted tooltip argument.
    const Case cases[] = {
        {"Turn 1 - Sainte Dévote", "Turn 1 - Sainte Dévote", "Turn 1 - Sainte Dévote"},
        {"O'Brien's", "O'Brien's", "O\\'Brien\\'s"},
        {"a\"b&c<d>e", "a&quot;b&amp;c&lt;d&gt;e", "a\"b&c<d>e"},
        {"back\\slash", "back\\slash", "back\\\\slash"},
        {"tab\tline\ncr\rbell\x07", "tab&#9;line&#10;cr&#13;bell", "tab\tline\\ncr\\rbell\x07"},
        {"');alert(1);('", "');alert(1);('", "\\');alert(1);(\\'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrackMapUtil::escapeXmlAttribute(c.text), c.attribute) << c.text;
        EXPECT_EQ(TrackMapUtil::escapeScriptString(c.text), c.script) << c.text;
    }
}
