#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "config/Config.hpp"
#include "config/Configs.hpp"
#include "content/ContentRoots.hpp"
#include "model/Overrides.hpp"
#include "program/ProgramSettings.hpp"
#include "support/ConfigFixture.hpp"

using namespace Velmora;
using Velmora::TestSupport::ScopedConfig;

// The roots handed on hold what the readers give; a folder the settings lack
// fails only when it is used, with the reader's own message.
TEST(ProgramSettingsTest, ContentRootsKeepAMissingFolderForItsFirstUse)
{
    {
        ScopedConfig config("game.path = \"/opt/ac/server/\"\n");
        const Util::ContentRoots roots = ProgramSettings::getContentRoots("/srv/html");
        EXPECT_EQ(roots.game(), "/opt/ac/server/");
        EXPECT_EQ(roots.gameFolder(), "/opt/ac/server");
        EXPECT_EQ(roots.documentRoot(), "/srv/html");
        try {
            roots.cache();
            ADD_FAILURE() << "a missing cache folder must throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), Config::missingConfigMessage(CONFIGS::APP_SERVER_CACHE_PATH));
        }
    }
    const Util::ContentRoots before = ProgramSettings::getContentRoots();
    EXPECT_THROW(before.game(), std::runtime_error) << "no configuration installed";
}

// Overrides read once answer every name a dotted lookup of the configuration
// answers, and no other: nested tables (a car name with a dot), texts only.
TEST(ProgramSettingsTest, OverridesAnswerAsTheDottedKeysDo)
{
    ScopedConfig config(R"(
[overrides.car.class]
plain = "GT3"
number = 3
"quoted.dot" = "never found"
[overrides.car.class.ks]
bmw = "GT4"
[overrides.user.country]
"76561198000000001" = "DE"
"76561198000000002" = 7
)");
    const Model::Overrides overrides = ProgramSettings::getOverrides();
    for (const std::string car : {"plain", "number", "quoted.dot", "ks.bmw", "ks", "absent", ""}) {
        EXPECT_EQ(overrides.carClass(car), Config::getValPtr<std::string>(CONFIGS::OVERRIDES_CAR_CLASS + "." + car))
            << car;
    }
    EXPECT_EQ(overrides.carClass("ks.bmw"), "GT4");
    EXPECT_EQ(overrides.userCountry(76561198000000001), "DE");
    EXPECT_EQ(overrides.userCountry(76561198000000002), std::nullopt);
    EXPECT_EQ(overrides.userCountry(1), std::nullopt);
}
