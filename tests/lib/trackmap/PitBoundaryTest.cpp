/*
 * Tests PitBoundary. The default boundary has track and config "na" and eight zeros. The text form
 * holds eight numbers in general notation, each followed by a space, and reads back to the same
 * text. save replaces the file, creates missing folders and leaves no other file behind.
 */
#include <gtest/gtest.h>

#include "support/TempDir.hpp"
#include "trackmap/PitBoundary.hpp"

using namespace Velmora;
namespace fs = std::filesystem;

TEST(PitBoundaryTest, DefaultMeansNoBoundary)
{
    const PitBoundary boundary;
    EXPECT_EQ(boundary.track, "na");
    EXPECT_EQ(boundary.config, "na");
    EXPECT_FALSE(boundary.hasEntry());
    EXPECT_EQ(boundary.toFileText(), "0 0 0 0 0 0 0 0 ");
}

TEST(PitBoundaryTest, FileTextInGeneralNotation)
{
    struct Case {
        PitBoundary boundary;
        const char* text;
    };
    // Six significant digits: 1234.5678 prints as 1234.57, -1234567 as -1.23457e+06, and negative
    // zero keeps its sign.
    const Case cases[] = {
        {{"t", "c", {{10.5f, -3}, {12.25f, -3.5f}}, {{100, 200.125f}, {101, 199}}},
         "10.5 -3 12.25 -3.5 100 200.125 101 199 "},
        {{"t", "c", {{1234.5678f, 123.4567f}, {0.5f, 1.5e6f}}, {{-1234567, -0.0f}, {1e-5f, 0}}},
         "1234.57 123.457 0.5 1.5e+06 -1.23457e+06 -0 1e-05 0 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.boundary.toFileText(), c.text);
        const PitBoundary back = PitBoundary::fromFileText(c.text, "t", "c");
        EXPECT_EQ(back.toFileText(), c.text) << "reads back to the same text";
    }
    // Reading the rounded text gives the float nearest 1234.57, not the original 1234.5678.
    EXPECT_EQ(PitBoundary::fromFileText("1234.57 0 0 0 0 0 0 0", "t", "c").entry.x.x, 1234.57f);
}

TEST(PitBoundaryTest, SaveReplacesTheFileAndCreatesFolders)
{
    TestSupport::TempDir dir;
    const fs::path path = dir.path() / "a/b/pit_boundary_t_c.pb";
    PitBoundary boundary("t", "c", {{1, 2}, {3, 4}}, {{5, 6}, {7, 8}});
    boundary.save(path);
    EXPECT_EQ(TestSupport::readFile(path), "1 2 3 4 5 6 7 8 ");
    boundary.entry.x.x = -1.5f;
    boundary.save(path);
    EXPECT_EQ(TestSupport::readFile(path), "-1.5 2 3 4 5 6 7 8 ");
    // Exactly one entry in the folder shows that the replacing write left no temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left";

    // A folder at the target path makes the write fail, with that path in the message.
    fs::create_directories(dir.path() / "folder.pb");
    try {
        boundary.save(dir.path() / "folder.pb");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write to file: " + (dir.path() / "folder.pb").string());
    }
}
