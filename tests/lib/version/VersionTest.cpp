#include <gtest/gtest.h>

#include "version/Version.hpp"

using Velmora::Version;

TEST(VersionTest, TextFormsAndOrder)
{
    struct Case {
        const char* text;
        Version version;
        const char* written;
    };
    const Case cases[] = {
        {"1.4", {1, 4, 0}, "1.4"},   {"1.4.0", {1, 4, 0}, "1.4"}, {"0.9.1", {0, 9, 1}, "0.9.1"},
        {"0.10", {0, 10, 0}, "0.10"}, {"", {0, 0, 0}, "0.0"},      {"2", {2, 0, 0}, "2.0"},
        {"257.1", {1, 1, 0}, "1.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Version::fromString(c.text), c.version) << c.text;
        EXPECT_EQ(c.version.toString(), c.written) << c.text;
    }
    EXPECT_EQ(Version::CURRENT_VERSION.toString(), "1.4");
    EXPECT_LT(Version::fromString("0.9"), Version::fromString("0.10"));
    EXPECT_LT(Version::fromString("1.2"), Version::fromString("1.2.1"));
    EXPECT_THROW(Version::fromString("1.2.3.4"), std::runtime_error);
    EXPECT_THROW(Version::fromString("x.1"), std::invalid_argument);
    EXPECT_THROW(Version::fromString("1."), std::invalid_argument);
}
