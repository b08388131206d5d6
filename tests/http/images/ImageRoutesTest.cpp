#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BeastMessages.hpp"
#include "ControllerBase.hpp"
#include "Router.hpp"
#include "ThreadConnection.hpp"
#include "model/Car.hpp"
#include "model/TrackConfig.hpp"
#include "support/ByteWriter.hpp"
#include "support/Eventually.hpp"
#include "support/FifoSwapper.hpp"
#include "support/OrdinaryUserRights.hpp"
#include "support/GameTree.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/http/ConcurrentFetch.hpp"
#include "support/http/HttpAnswer.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"
#include "util/LogRateLimiter.hpp"

namespace {

namespace fs = std::filesystem;

using Velmora::HTTP::ControllerBase;
using Velmora::HTTP::PathValues;
using Velmora::HTTP::Router;
using Velmora::HTTP::ThreadConnection;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::fetchTogether;
using Velmora::TestSupport::FifoSwapper;
using Velmora::TestSupport::OrdinaryUserRights;
using Velmora::TestSupport::GameTree;
using Velmora::TestSupport::HttpAnswer;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::httpTestConnectionSettings;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::makeRequest;
using Velmora::TestSupport::readFile;
using Velmora::TestSupport::RecordedAnswer;
using Velmora::TestSupport::RecordingSession;
using Velmora::TestSupport::routeRequest;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::TestDatabase;
using Velmora::TestSupport::writeBinaryFile;

const std::string NOT_FOUND = R"({"error":"not_found"})";

std::size_t entriesIn(const fs::path& folder)
{
    if (!fs::exists(folder)) {
        return 0;
    }
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Bytes no test writes by accident: a stand-in for a real image of `size` bytes.
std::string imageBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// A generated game folder and cache, a private database, and the handlers
// pointed at all three.
class ImageRoutesTest : public testing::Test {
protected:
    // Each test counts its own lines: earlier tests' lines no longer take the
    // allowance of the minute.
    void SetUp() override { Router::errorLines().flushAll(); }

    GameTree tree;
    TestDatabase database;
    ScopedHttpConfig config{&database, tree.configToml()};

    std::string carBadgeTarget(const std::string& carName)
    {
        Velmora::Model::Car car(0, "Display", carName, "Maker", "GT3");
        car.save(ControllerBase::getConnection());
        EXPECT_NE(car.car_id, 0) << carName;
        return "/images/ac/car/" + std::to_string(car.car_id) + "/badge";
    }

    // The id of a new track_config row.
    std::string layoutId(const std::string& track, const std::string& layout)
    {
        Velmora::Model::TrackConfig record(0, track, layout, "Display", "Country", "City", 1000);
        record.save(ControllerBase::getConnection());
        EXPECT_NE(record.track_config_id, 0) << track << "/" << layout;
        return std::to_string(record.track_config_id);
    }

    // Content files below the race server's content folder.
    fs::path content(const fs::path& relative, const std::string& bytes)
    {
        return tree.write(fs::path("content") / relative, bytes);
    }
};

// --- badges and previews: copied on first request ----------------------------------

TEST_F(ImageRoutesTest, BadgeIsCopiedOnFirstRequestThenServedFromTheCache)
{
    const std::string bytes = imageBytes(4096, 1);
    const fs::path source = content("cars/ks_car/ui/badge.png", bytes);
    const std::string target = carBadgeTarget("ks_car");
    const fs::path cached = tree.cache() / "cars/badge_ks_car.png";
    {
        LogCapture log;
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, bytes);
        EXPECT_EQ(answer.header("Content-Type"), "image/png");
        EXPECT_EQ(readFile(cached), bytes);
        EXPECT_EQ(log.count(spdlog::level::info, source.string() + " file cached to " + cached.string()), 1u)
            << log.dump();
    }
    // A changed image in the content is not picked up: the copy stays.
    content("cars/ks_car/ui/badge.png", "changed");
    LogCapture log;
    const RecordedAnswer again = routeRequest(target);
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.body, bytes);
    EXPECT_EQ(log.countContaining(spdlog::level::info, "file cached to"), 0u) << log.dump();
    EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 0u) << log.dump();
    EXPECT_EQ(entriesIn(tree.cache() / "cars"), 1u);
}

TEST_F(ImageRoutesTest, PreviewIsCopiedFromTheLayoutOutlineWithOrWithoutLayoutName)
{
    struct Case {
        std::string track;
        std::string layout;
        std::string source;
        std::string cached;
    };
    const std::vector<Case> cases = {
        {"ks_vallelunga", "club", "tracks/ks_vallelunga/ui/club/outline.png", "tracks/preview_ks_vallelunga_club.png"},
        {"magione", "", "tracks/magione/ui/outline.png", "tracks/preview_magione_.png"},
    };
    for (const Case& c : cases) {
        const std::string bytes = "outline of " + c.track;
        content(c.source, bytes);
        const std::string target = "/images/ac/track/" + layoutId(c.track, c.layout) + "/preview";
        LogCapture log;
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 200u) << target;
        EXPECT_EQ(answer.body, bytes) << target;
        EXPECT_EQ(answer.header("Content-Type"), "image/png");
        EXPECT_EQ(readFile(tree.cache() / c.cached), bytes) << c.cached;
        EXPECT_EQ(log.countContaining(spdlog::level::info, "file cached to " + (tree.cache() / c.cached).string()), 1u)
            << log.dump();

        content(c.source, "changed");
        EXPECT_EQ(routeRequest(target).body, bytes) << "served from the cache: " << target;
    }
}

TEST_F(ImageRoutesTest, ImageMissingFromTheContentIsNotFoundWithAFewLinesAMinute)
{
    for (const std::string& target :
         {carBadgeTarget("no_badge"), "/images/ac/track/" + layoutId("no_outline", "gp") + "/preview"}) {
        LogCapture log;
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 404u) << target;
        EXPECT_EQ(answer.body, NOT_FOUND) << target;
        // The line names where the file was looked for first and the key the content folders follow.
        EXPECT_EQ(log.countContaining(spdlog::level::warn,
                                      "Cannot find file in server content folder: " + tree.content().string() + "/"),
                  1u)
            << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "\"game.path\""), 1u) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << "nothing is copied, so nothing else is said\n" << log.dump();
    }
    EXPECT_EQ(entriesIn(tree.cache() / "cars"), 0u) << "no copy, no temporary file left";
    EXPECT_EQ(entriesIn(tree.cache() / "tracks"), 0u);

    // A flood of such requests: a few lines in full, the rest counted.
    const std::string target = carBadgeTarget("no_badge_either");
    LogCapture log;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(routeRequest(target).status, 404u);
    }
    EXPECT_LE(log.lines().size(), Velmora::Util::LogRateLimiter::DEFAULT_LINES_PER_WINDOW) << log.dump();
}

TEST_F(ImageRoutesTest, ImageThatCannotBeCachedIsServedFromTheContent)
{
    const std::string bytes = imageBytes(2048, 7);
    content("cars/ks_car/ui/badge.png", bytes);
    content("tracks/ks_monza/ui/gp/outline.png", "outline");
    // A file where the cache's folders should be: every copy fails, as on a
    // full or read-only disk (and for root as well).
    writeBinaryFile(tree.cache() / "cars", "in the way");
    writeBinaryFile(tree.cache() / "tracks", "in the way");
    struct Case {
        std::string target;
        std::string body;
    };
    const std::vector<Case> cases = {
        {carBadgeTarget("ks_car"), bytes},
        {"/images/ac/track/" + layoutId("ks_monza", "gp") + "/preview", "outline"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const RecordedAnswer answer = routeRequest(c.target);
        EXPECT_EQ(answer.status, 200u) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
        EXPECT_EQ(answer.header("Content-Type"), "image/png") << c.target;
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "; serving it from the content folder"), 1u)
            << log.dump();
    }
}

// A copy that is in the cache but may not be read (an earlier version copied
// the content file's mode, readable by the race server's group alone) is
// answered as a copy the cache cannot take: from the content file, with a
// warning; the copy is left as it is.
TEST_F(ImageRoutesTest, ACachedCopyThatCannotBeOpenedIsServedFromTheContent)
{
    content("cars/ks_car/ui/badge.png", "badge");
    content("tracks/ks_monza/ui/gp/outline.png", "outline");
    struct Case {
        std::string target;
        fs::path cached;
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {carBadgeTarget("ks_car"), "cars/badge_ks_car.png", 200, "badge"},
        {"/images/ac/track/" + layoutId("ks_monza", "gp") + "/preview", "tracks/preview_ks_monza_gp.png", 200,
         "outline"},
        // Neither a readable copy nor a content file: as for a missing copy.
        {carBadgeTarget("gone_car"), "cars/badge_gone_car.png", 404, NOT_FOUND},
    };
    for (const Case& c : cases) {
        const fs::path cached = tree.cache() / c.cached;
        writeBinaryFile(cached, "the earlier copy");
        fs::permissions(cached, fs::perms::none);
        LogCapture log;
        RecordedAnswer answer;
        {
            const OrdinaryUserRights ordinary;
            answer = routeRequest(c.target);
        }
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
        const std::size_t served = c.status == 200 ? 1 : 0;
        EXPECT_EQ(log.count(spdlog::level::warn, "Cannot open cached file " + cached.string() +
                                                     ": Permission denied; serving it from the content folder"),
                  served)
            << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::err, ""), 0u) << log.dump();
        fs::permissions(cached, fs::perms::owner_read);
        EXPECT_EQ(readFile(cached), "the earlier copy") << "never replaced";
    }
}

// --- what the writer's account can put into the cache ---------------------------------

// What the web server's account keeps from the writer's: its settings with
// the database password, its TLS key.
const std::string SECRET = "password = \"web-account-secret\"";
const std::string LINK_REFUSED = "it is a symbolic link, which is not followed there";
const std::string NOT_REGULAR = "it is not a regular file";

// The cache is the writer's account's folder. Nothing found there is
// followed or served but a regular file: a link (to a secret of the web
// server's, to another image, to nothing, to a device), a FIFO, a folder or
// a device in a copy's place is a copy that cannot be opened. A badge is then
// answered from its content file with a warning (404 without one), a track
// map 404 with a warning; what was there is left as it is.
TEST_F(ImageRoutesTest, NothingPlantedInTheCacheIsFollowedOrServedButARegularFile)
{
    const fs::path secret = tree.root() / "http.toml";
    writeBinaryFile(secret, SECRET);
    const fs::path otherImage = tree.root() / "other.png";
    writeBinaryFile(otherImage, "another image");
    struct Planting {
        std::string what;
        std::function<int(const fs::path&)> plant;
        std::string reason;
    };
    const auto linkTo = [](const fs::path& target) {
        return [target](const fs::path& at) {
            fs::create_symlink(target, at);
            return 0;
        };
    };
    const std::vector<Planting> plantings = {
        {"a link to the web server's settings", linkTo(secret), LINK_REFUSED},
        {"a link to a regular file", linkTo(otherImage), LINK_REFUSED},
        {"a dangling link", linkTo(tree.root() / "nowhere"), LINK_REFUSED},
        {"a link to a device", linkTo("/dev/zero"), LINK_REFUSED},
        {"a FIFO", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0644); }, NOT_REGULAR},
        {"a folder", [](const fs::path& at) { return fs::create_directory(at) ? 0 : -1; }, NOT_REGULAR},
        {"a device", [](const fs::path& at) { return ::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 5)); },
         NOT_REGULAR},
    };
    fs::create_directories(tree.cache() / "cars");
    fs::create_directories(tree.cache() / "live-track-maps");
    for (std::size_t i = 0; i < plantings.size(); ++i) {
        const Planting& planting = plantings[i];
        SCOPED_TRACE(planting.what);
        const std::string n = std::to_string(i);
        const std::string badgeBytes = "content badge " + n;
        content("cars/car" + n + "/ui/badge.png", badgeBytes);
        const fs::path badge = tree.cache() / ("cars/badge_car" + n + ".png");
        const fs::path bareBadge = tree.cache() / ("cars/badge_bare" + n + ".png");
        const fs::path map = tree.cache() / ("live-track-maps/map_t" + n + "_gp.svg");
        for (const fs::path& at : {badge, bareBadge, map}) {
            ASSERT_EQ(planting.plant(at), 0) << at;
        }
        const auto planted = fs::symlink_status(badge).type();

        struct Ask {
            std::string target;
            unsigned status;
            std::string body;
        };
        const std::vector<Ask> asks = {
            {carBadgeTarget("car" + n), 200, badgeBytes},
            {carBadgeTarget("bare" + n), 404, NOT_FOUND},
            {"/images/ac/track/" + layoutId("t" + n, "gp") + "/map", 404, NOT_FOUND},
        };
        Router::errorLines().flushAll();
        LogCapture log;
        for (const Ask& ask : asks) {
            const RecordedAnswer answer = routeRequest(ask.target);
            EXPECT_EQ(answer.status, ask.status) << ask.target;
            EXPECT_EQ(answer.body, ask.body) << ask.target;
        }
        EXPECT_EQ(log.count(spdlog::level::warn, "Cannot open cached file " + badge.string() + ": " +
                                                     planting.reason + "; serving it from the content folder"),
                  1u)
            << log.dump();
        EXPECT_EQ(log.count(spdlog::level::warn, "Cannot open cached file " + map.string() + ": " + planting.reason),
                  1u)
            << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::warn, "Cannot find file in server content folder"), 1u)
            << "the bare badge has no content file\n" << log.dump();
        EXPECT_EQ(fs::symlink_status(badge).type(), planted) << "never replaced";
    }
}

// A folder inside the cache replaced by a link (to one that holds a secret
// under an image's name) is not followed either, nor is a copy made through
// it. The cache folder itself is the operator's to place, through a link.
TEST_F(ImageRoutesTest, ALinkAtAStepInsideTheCacheIsNotFollowedThoughTheCacheFolderMayBeOne)
{
    const fs::path placed = tree.root() / "placed-cache";
    fs::create_directories(placed);
    fs::create_symlink(placed, tree.cache());
    const fs::path elsewhere = tree.root() / "elsewhere";
    writeBinaryFile(elsewhere / "preview_ks_monza_gp.png", SECRET);
    writeBinaryFile(elsewhere / "map_ks_monza_gp.svg", SECRET);
    fs::create_symlink(elsewhere, tree.cache() / "tracks");
    fs::create_symlink(elsewhere, tree.cache() / "live-track-maps");
    content("tracks/ks_monza/ui/gp/outline.png", "outline");
    content("tracks/ks_monza/ui/club/outline.png", "club outline");
    content("cars/ks_car/ui/badge.png", "badge");
    const std::string gp = layoutId("ks_monza", "gp");

    struct Ask {
        std::string target;
        unsigned status;
        std::string body;
        std::string warning;
    };
    const std::vector<Ask> asks = {
        {"/images/ac/track/" + gp + "/preview", 200, "outline",
         "Cannot open cached file " + (tree.cache() / "tracks/preview_ks_monza_gp.png").string() + ": " +
             LINK_REFUSED + "; serving it from the content folder"},
        {"/images/ac/track/" + layoutId("ks_monza", "club") + "/preview", 200, "club outline",
         "Cannot open cached file " + (tree.cache() / "tracks/preview_ks_monza_club.png").string() + ": " +
             LINK_REFUSED + "; serving it from the content folder"},
        {"/images/ac/track/" + gp + "/map", 404, NOT_FOUND,
         "Cannot open cached file " + (tree.cache() / "live-track-maps/map_ks_monza_gp.svg").string() + ": " +
             LINK_REFUSED},
        // Through the cache folder's own link: copied, then served from the copy.
        {carBadgeTarget("ks_car"), 200, "badge", ""},
    };
    for (const Ask& ask : asks) {
        LogCapture log;
        const RecordedAnswer answer = routeRequest(ask.target);
        EXPECT_EQ(answer.status, ask.status) << ask.target;
        EXPECT_EQ(answer.body, ask.body) << ask.target;
        if (ask.warning.empty()) {
            EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 0u) << log.dump();
        } else {
            EXPECT_EQ(log.count(spdlog::level::warn, ask.warning), 1u) << log.dump();
        }
    }
    EXPECT_EQ(entriesIn(elsewhere), 2u) << "no copy made through the link";
    EXPECT_EQ(readFile(placed / "cars/badge_ks_car.png"), "badge");
    LogCapture log;
    EXPECT_EQ(routeRequest(asks.back().target).body, "badge");
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// The writer's account swaps a cached badge between a copy and a FIFO, as
// fast as it can, while clients fetch it: a FIFO met between a look at the
// path and the open never holds an I/O thread, so the badge and the pages
// keep being answered.
TEST_F(ImageRoutesTest, ABadgeSwappedWithAFifoNeverHoldsUpTheServer)
{
    content("cars/ks_car/ui/badge.png", "content badge");
    const std::string badge = carBadgeTarget("ks_car");
    FifoSwapper swapper(tree.cache() / "cars/badge_ks_car.png", "cached badge");
    RunningHttpServer::Options options;
    options.threads = 4;
    RunningHttpServer server(options);
    ASSERT_TRUE(eventually([&] { return swapper.fifosPlaced() > 0; }));
    const std::uint64_t placedBefore = swapper.fifosPlaced();
    const auto check = [&](const std::string& target, const HttpAnswer& answer) {
        const bool right = target != badge || answer.body == "cached badge" || answer.body == "content badge";
        if (answer.status == 200 && right) {
            return std::string();
        }
        return "status " + std::to_string(answer.status) + ", body " + answer.body;
    };
    const std::vector<std::string> faults = fetchTogether(server.port(), {badge, "/bestlap"}, 8, 200, check);
    EXPECT_GT(swapper.fifosPlaced(), placedBefore) << "the badge was swapped while it was fetched";
    // Lets go what an open of a FIFO holds, so a server that fails here still stops.
    swapper.stop();
    EXPECT_EQ(swapper.failure(), "");
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
}

TEST_F(ImageRoutesTest, CachedImagesNeedNoDatabaseOnceTheirNamesAreKnown)
{
    content("cars/ks_car/ui/badge.png", "badge");
    writeBinaryFile(tree.cache() / "live-track-maps/map_ks_monza_gp.svg", "<svg>map</svg>");
    const std::string badge = carBadgeTarget("ks_car");
    const std::string map = "/images/ac/track/" + layoutId("ks_monza", "gp") + "/map";
    const std::string unseen = carBadgeTarget("ks_other");
    ASSERT_EQ(routeRequest(badge).body, "badge");
    ASSERT_EQ(routeRequest(map).body, "<svg>map</svg>");

    // As on an I/O thread: what needs no database is answered, the rest is left alone.
    struct Case {
        std::string target;
        bool answered;
    };
    const std::vector<Case> cases = {
        {badge, true}, {map, true}, {"/images/ac/car/ks_car/livery/x/preview", true}, {"/index.html", true},
        {unseen, false}, {"/api/ac/events", false}, {"/analysis", false},
    };
    for (const Case& c : cases) {
        RecordingSession session;
        EXPECT_EQ(Router::routeWithoutDatabase(session, makeRequest(c.target)), c.answered) << c.target;
        EXPECT_EQ(session.answers.size(), c.answered ? 1u : 0u) << c.target;
    }
}

TEST_F(ImageRoutesTest, UnknownIdIsNotFoundWithoutTouchingFiles)
{
    // An empty name would otherwise copy cars/ui/badge.png or tracks/ui/outline.png.
    content("cars/ui/badge.png", "not a badge");
    content("tracks/ui/outline.png", "not an outline");
    writeBinaryFile(tree.cache() / "live-track-maps/map__.svg", "<svg/>");
    for (const std::string target : {"/images/ac/car/404/badge", "/images/ac/track/404/preview",
                                     "/images/ac/track/404/map", "/images/ac/car/0/badge"}) {
        LogCapture log;
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 404u) << target;
        EXPECT_EQ(answer.body, NOT_FOUND) << target;
        EXPECT_EQ(log.countContaining(spdlog::level::warn, ""), 0u) << target << "\n" << log.dump();
    }
    EXPECT_FALSE(fs::exists(tree.cache() / "cars"));
    EXPECT_FALSE(fs::exists(tree.cache() / "tracks"));
}

// --- track maps: served from the cache only -----------------------------------------

TEST_F(ImageRoutesTest, TrackMapIsServedOnlyOnceTheWriterHasGeneratedIt)
{
    const std::string target = "/images/ac/track/" + layoutId("ks_brands_hatch", "indy") + "/map";
    const fs::path map = tree.cache() / "live-track-maps/map_ks_brands_hatch_indy.svg";
    // Nothing is generated or copied from the content folders.
    content("tracks/ks_brands_hatch/ui/indy/outline.png", "outline");
    content("tracks/ks_brands_hatch/indy/map.png", "map");

    RecordedAnswer answer = routeRequest(target);
    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(answer.body, NOT_FOUND);
    EXPECT_FALSE(fs::exists(tree.cache() / "live-track-maps"));

    writeBinaryFile(map, "<svg>map</svg>");
    answer = routeRequest(target);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "<svg>map</svg>");
    EXPECT_EQ(answer.header("Content-Type"), "image/svg+xml");

    const std::string unnamed = "/images/ac/track/" + layoutId("magione", "") + "/map";
    writeBinaryFile(tree.cache() / "live-track-maps/map_magione_.svg", "<svg>magione</svg>");
    EXPECT_EQ(routeRequest(unnamed).body, "<svg>magione</svg>");
}

// --- livery previews: straight from the content folders -------------------------------

TEST_F(ImageRoutesTest, LiveryPreviewPrefersPngThenJpgInEitherContentFolder)
{
    content("cars/ks_car/skins/both/preview.png", "png");
    content("cars/ks_car/skins/both/preview.jpg", "jpg");
    content("cars/ks_car/skins/jpg_only/preview.jpg", "jpg only");
    writeBinaryFile(tree.root() / "content/cars/ks_car/skins/full_install/preview.jpg", "from the game");
    content("cars/ks_car/skins/Amethyst Black/preview.png", "with a space");
    content("cars/ks_car/skins/my%20skin/preview.png", "literal name");
    content("cars/ks car/skins/red/preview.png", "car with a space");

    struct Case {
        std::string car;
        std::string livery;
        unsigned status;
        std::string body;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"ks_car", "both", 200, "png", "image/png"},
        {"ks_car", "jpg_only", 200, "jpg only", "image/jpeg"},
        {"ks_car", "full_install", 200, "from the game", "image/jpeg"},
        // Names are percent-decoded once, as a browser encodes them.
        {"ks_car", "Amethyst%20Black", 200, "with a space", "image/png"},
        {"ks%20car", "red", 200, "car with a space", "image/png"},
        {"ks_car", "my%2520skin", 200, "literal name", "image/png"},
        {"ks_car", "my%20skin", 404, NOT_FOUND, "application/json"},
        {"ks_car", "Amethyst%2", 404, NOT_FOUND, "application/json"},
        {"ks_car", "%zz", 404, NOT_FOUND, "application/json"},
        {"ks_car", "none", 404, NOT_FOUND, "application/json"},
    };
    for (const Case& c : cases) {
        const std::string target = "/images/ac/car/" + c.car + "/livery/" + c.livery + "/preview";
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, c.status) << target;
        EXPECT_EQ(answer.body, c.body) << target;
        EXPECT_EQ(answer.header("Content-Type"), c.type) << target;
    }
    EXPECT_FALSE(fs::exists(tree.cache())) << "livery previews are never cached";
}

// --- names that are not one plain folder name --------------------------------------------

TEST_F(ImageRoutesTest, UnsafeLiveryNamesAreNotFoundEvenWhereAFileWouldBeReached)
{
    // The files each refused name would reach if it were joined into the path.
    content("skins/s/preview.png", "above the cars folder");
    content("cars/skins/s/preview.png", "in the cars folder");
    content("cars/c/skins/preview.png", "in the skins folder");
    content("cars/c/preview.png", "in the car folder");
    content("cars/c/skins/s/preview.png", "the real preview");
    content("cars/c\\x/skins/s/preview.png", "backslash folder");

    struct Case {
        std::string car;
        std::string livery;
    };
    const std::vector<Case> cases = {
        {"..", "s"},  {".", "s"},     {"c", "."},           {"c", ".."},
        {"", "s"},    {"c", ""},      {"c/skins", "s"},     {"c", "s/.."},
        {"c\\x", "s"}, {"c", "s\\"},  {std::string("c\0x", 3), "s"}, {"c", std::string("s\0", 2)},
    };
    for (const Case& c : cases) {
        RecordingSession session;
        Router::getCarLiveryPreview(session, makeRequest("/images"), PathValues{c.car, c.livery});
        ASSERT_EQ(session.answers.size(), 1u);
        EXPECT_EQ(session.answers[0].status, 404u) << c.car << " / " << c.livery;
        EXPECT_EQ(session.answers[0].body, NOT_FOUND) << c.car << " / " << c.livery;
    }

    // Through the router: ".." is refused before matching; escaped names are
    // decoded once and then refused like the plain ones.
    EXPECT_EQ(routeRequest("/images/ac/car/../livery/s/preview").status, 400u);
    for (const std::string target : {"/images/ac/car/%2e%2e/livery/s/preview", "/images/ac/car/c%2Fskins/livery/s/preview",
                                     "/images/ac/car/c/livery/%2e/preview", "/images/ac/car/c%00/livery/s/preview",
                                     "/images/ac/car/c%5Cx/livery/s/preview"}) {
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 404u) << target;
        EXPECT_EQ(answer.body, NOT_FOUND) << target;
    }
    EXPECT_EQ(routeRequest("/images/ac/car/c/livery/s/preview").body, "the real preview");
}

TEST_F(ImageRoutesTest, UnsafeNamesFromTheDatabaseAreNotFoundAndNothingIsCopied)
{
    content("ui/badge.png", "reached through ..");
    content("cars/ui/badge.png", "reached through .");
    content("cars/a\\b/ui/badge.png", "backslash folder");
    content("ui/outline.png", "reached through ..");
    content("tracks/ui/outline.png", "reached through .");
    content("tracks/t/outline.png", "reached through ..");
    content("tracks/t/ui/outline.png", "reached through .");

    std::vector<std::string> targets;
    for (const std::string name : {"..", ".", "a/b", "a\\b", "../../x"}) {
        targets.push_back(carBadgeTarget(name));
    }
    struct Layout {
        std::string track;
        std::string layout;
    };
    for (const Layout& l : std::vector<Layout>{{"..", ""}, {".", ""}, {"t", ".."}, {"t", "."}, {"a/b", "c"},
                                               {"t", "x\\y"}, {"../live-track-maps/..", ""}}) {
        const std::string id = layoutId(l.track, l.layout);
        targets.push_back("/images/ac/track/" + id + "/preview");
        targets.push_back("/images/ac/track/" + id + "/map");
    }
    for (const std::string& target : targets) {
        const RecordedAnswer answer = routeRequest(target);
        EXPECT_EQ(answer.status, 404u) << target;
        EXPECT_EQ(answer.body, NOT_FOUND) << target;
    }
    EXPECT_FALSE(fs::exists(tree.cache() / "cars"));
    EXPECT_FALSE(fs::exists(tree.cache() / "tracks"));
}

// --- values the routes captured ----------------------------------------------------------

TEST_F(ImageRoutesTest, CapturedValuesAreCheckedBeforeAnyLookUp)
{
    struct Case {
        std::string target;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"/images/ac/car/12x/badge", 400},
        {"/images/ac/car/-1/badge", 400},
        {"/images/ac/car/+1/badge", 400},
        {"/images/ac/track/abc/preview", 400},
        {"/images/ac/track/1.5/map", 400},
        {"/images/ac/track/1x/map?x=2", 400},
        // The query string ends the path: /images/ac/track/1 names no route and no file.
        {"/images/ac/track/1?x=2/map", 404},
        // No id at all, like one that is not all digits.
        {"/images/ac/car//badge", 400},
        {"/images/ac/track//preview", 400},
        // Digits only, but no 64-bit number: the conversion fails.
        {"/images/ac/track/99999999999999999999/map", 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(routeRequest(c.target).status, c.status) << c.target;
    }

    using Handler = Router::Handler;
    struct CountCase {
        Handler handler;
        PathValues values;
    };
    const std::vector<CountCase> counts = {
        {Router::getCarBadge, {}},          {Router::getCarBadge, {"1", "2"}},
        {Router::getTrackPreview, {}},      {Router::getTrackMapSVG, {"1", "2"}},
        {Router::getCarLiveryPreview, {"c"}}, {Router::getCarLiveryPreview, {"c", "s", "x"}},
    };
    for (const CountCase& c : counts) {
        RecordingSession session;
        c.handler(session, makeRequest("/images"), c.values);
        ASSERT_EQ(session.answers.size(), 1u);
        EXPECT_EQ(session.answers[0].status, 400u) << c.values.size() << " values";
    }
}

TEST_F(ImageRoutesTest, HeadAndConditionalRequestsOfACachedImage)
{
    content("cars/ks_car/ui/badge.png", "badge");
    const std::string target = carBadgeTarget("ks_car");
    const RecordedAnswer head = routeRequest(target, "HEAD");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.bodyKind, RecordedAnswer::BodyKind::EMPTY);
    EXPECT_EQ(head.header("Content-Length"), "5");
    EXPECT_EQ(readFile(tree.cache() / "cars/badge_ks_car.png"), "badge") << "HEAD copies too";

    const RecordedAnswer get = routeRequest(target);
    const RecordedAnswer notModified =
        routeRequest(target, "GET", {{"If-Modified-Since", get.header("Last-Modified")}});
    EXPECT_EQ(notModified.status, 304u);
}

// --- concurrent first requests -------------------------------------------------------------

// Runs `clients` threads: each calls prepare(i), then all are released
// together to call request(i), which returns that client's answer.
template <class Prepare, class Request>
std::vector<HttpAnswer> requestTogether(int clients, Prepare prepare, Request request)
{
    std::vector<HttpAnswer> answers(static_cast<std::size_t>(clients));
    std::latch start(clients);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&, i] {
            prepare(i);
            start.arrive_and_wait();
            answers[i] = request(i);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return answers;
}

class ConcurrentImageTest : public ImageRoutesTest {
protected:
    static constexpr int CLIENTS = 16;
    // A few rounds, each with an image of its own, so that a copy that could
    // be seen half-written would be caught even on a quiet machine.
    static constexpr int ROUNDS = 3;

    // For each round: a new 4 MB preview whose target `requestAll` asks for
    // from every client at once; every answer and the cache are checked.
    template <class RequestAll>
    void firstRequestRounds(RequestAll requestAll)
    {
        for (int round = 0; round < ROUNDS; ++round) {
            const std::string layout = "gp" + std::to_string(round);
            const std::string bytes = imageBytes(4 << 20, static_cast<unsigned>(round));
            content("tracks/ks_monza/ui/" + layout + "/outline.png", bytes);
            const std::string target = "/images/ac/track/" + layoutId("ks_monza", layout) + "/preview";

            LogCapture log;
            const std::vector<HttpAnswer> answers = requestAll(target);
            for (std::size_t i = 0; i < answers.size(); ++i) {
                EXPECT_EQ(answers[i].status, 200u) << "client " << i;
                EXPECT_TRUE(answers[i].body == bytes) << "client " << i << " got " << answers[i].body.size() << " bytes";
            }
            const fs::path cached = tree.cache() / ("tracks/preview_ks_monza_" + layout + ".png");
            EXPECT_TRUE(readFile(cached) == bytes) << cached;
            EXPECT_EQ(entriesIn(cached.parent_path()), static_cast<std::size_t>(round) + 1)
                << "one copy each, no temporary file left";
            EXPECT_EQ(log.countContaining(spdlog::level::info, "file cached to"), 1u) << log.dump();
            EXPECT_EQ(log.countContaining(spdlog::level::warn, "Cannot cache file"), 0u) << log.dump();
        }
    }
};

TEST_F(ConcurrentImageTest, FirstRequestsRoutedTogetherAllGetTheWholeFileAndTheCacheOneCopy)
{
    firstRequestRounds([](const std::string& target) {
        return requestTogether(
            CLIENTS,
            // Each thread opens its own database connection before the start,
            // as each I/O thread does: the requests then reach the cache together.
            [settings = httpTestConnectionSettings()](std::size_t) {
                ThreadConnection::use(settings);
                ControllerBase::getConnection();
            },
            [&target](std::size_t) -> HttpAnswer {
                RecordingSession session;
                Router::route(session, makeRequest(target));
                ControllerBase::closeConnection();
                EXPECT_EQ(session.answers.size(), 1u);
                return session.answers.empty() ? HttpAnswer{} : session.answers.front();
            });
    });
}

TEST_F(ConcurrentImageTest, FirstRequestsOverSocketsAllGetTheWholeFileAndTheCacheOneCopy)
{
    RunningHttpServer::Options options;
    options.threads = 8;
    RunningHttpServer server(options);
    firstRequestRounds([&server](const std::string& target) {
        std::vector<std::unique_ptr<HttpClient>> clients(CLIENTS);
        return requestTogether(
            CLIENTS, [&](std::size_t i) { clients[i] = std::make_unique<HttpClient>(server.port()); },
            [&](std::size_t i) { return clients[i]->request(target); });
    });
}

} // namespace
