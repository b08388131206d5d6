/*
 * Pins down how Version reads, prints and compares its text form: up to three dot-separated
 * numbers read as stoi reads them, a patch printed only when it is not zero, and numeric rather
 * than textual ordering.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "version/Version.hpp"

using Velmora::Version;

TEST(VersionTest, ReadsTheTextForm)
{
    struct Case {
        const char* text;
        Version expected;
    };
    // Missing parts count as zero, so the empty string gives 0.0.0 and "1" gives 1.0.0, and "0.10"
    // keeps a minor of ten.
    const Case cases[] = {
        {"1.4", {1, 4, 0}},  {"0.9.1", {0, 9, 1}}, {"1", {1, 0, 0}},   {"", {0, 0, 0}},
        {"1.300", {1, 44, 0}}, // only the low byte is kept
        {"0.10", {0, 10, 0}}, {" 2.1x", {2, 1, 0}}, // blanks before and garbage after a number, as stoi reads it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version::fromString(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(VersionTest, RefusesWhatIsNoVersion)
{
    try {
        // Four parts are refused by the parser itself, with its own message. A non-numeric part,
        // an empty part or a number too large for int fails inside stoi and raises its standard
        // exceptions.
        Version::fromString("1.2.3.4");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid version string");
    }
    EXPECT_THROW(Version::fromString("1.x"), std::invalid_argument);
    EXPECT_THROW(Version::fromString("1."), std::invalid_argument);
    EXPECT_THROW(Version::fromString("1.99999999999"), std::out_of_range);
}

TEST(VersionTest, PrintsPatchOnlyWhenNotZero)
{
    EXPECT_EQ(Version(1, 4, 0).toString(), "1.4");
    EXPECT_EQ(Version(1, 1, 2).toString(), "1.1.2");
    EXPECT_EQ(Version(0, 10, 0).toString(), "0.10");
    EXPECT_EQ(Version::CURRENT_VERSION.toString(), "1.6");
    EXPECT_EQ(fmt::format("v{}", Version(0, 9, 1)), "v0.9.1");
}

TEST(VersionTest, OrdersNumerically)
{
    // 0.9 before 0.10 shows the fields compare as numbers, and 0.12 before 1.0 shows major is
    // compared first.
    EXPECT_LT(Version(0, 9), Version(0, 10));
    EXPECT_LT(Version(0, 12), Version(1, 0));
    EXPECT_LT(Version(1, 2, 0), Version(1, 2, 1));
    EXPECT_EQ(Version::fromString("1.2.0"), Version(1, 2));
    EXPECT_NE(Version(1, 2, 1), Version(1, 2));
}
