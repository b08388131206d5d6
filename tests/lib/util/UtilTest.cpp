/*
 * Tests for the Util helpers: content and cache path builders, content lookup across two content
 * folders, copying files into the cache, text and number helpers, SQL timestamps, and config
 * warnings. GameTree gives each test a fresh set of roots (a game folder, the installation root
 * above it, and a cache folder), and every Util call takes those roots. LogCapture collects the
 * spdlog lines written while it is alive, so warnings and info lines are counted exactly. The
 * cache tests share a Util::LogRateLimiter across calls where repeated warnings must be folded
 * into a count.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "content/ContentPaths.hpp"
#include "support/ByteWriter.hpp"
#include "support/ConfigFixture.hpp"
#include "support/GameTree.hpp"
#include "support/FileMode.hpp"
#include "support/LogCapture.hpp"
#include "support/OrdinaryUserRights.hpp"
#include "support/ScopedUmask.hpp"
#include "support/TempDir.hpp"
#include "util/Error.hpp"
#include "util/LogRateLimiter.hpp"
#include "util/Util.hpp"

using namespace Velmora;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::octalMode;
using Velmora::TestSupport::GameTree;
using Velmora::TestSupport::ScopedConfig;
using Velmora::TestSupport::TempDir;
namespace fs = std::filesystem;


// Neither content folder exists, so every content path uses the server's folder. An empty layout
// drops its component from content paths ("tracks/t/ai/pit_lane.ai" rather than
// "tracks/t/c/ai/..."), while cache file names keep the underscore, giving "pit_boundary_t_.pb".
TEST(UtilPathTest, BuildersWithAndWithoutLayout)
{
    GameTree tree;
    // Neither content folder exists: content paths are those of the server's.
    const fs::path fallback = tree.content();
    struct Case {
        fs::path actual;
        fs::path expected;
    };
    // Each builder is called once per row, and a row pairs its result with the path it must equal,
    // so a failing row prints both paths.
    const Case cases[] = {
        {Util::constructServerConfigPath(tree.roots()), tree.game() / "cfg/server_cfg.ini"},
        {Util::constructTrackPitLanePath(tree.roots(), "t", "c"), fallback / "tracks/t/c/ai/pit_lane.ai"},
        {Util::constructTrackFastLanePath(tree.roots(), "t", "c"), fallback / "tracks/t/c/ai/fast_lane.ai"},
        {Util::constructTrackConfigPath(tree.roots(), "t", "c"), fallback / "tracks/t/ui/c/ui_track.json"},
        {Util::constructTrackPitLanePath(tree.roots(), "t", ""), fallback / "tracks/t/ai/pit_lane.ai"},
        {Util::constructTrackFastLanePath(tree.roots(), "t", ""), fallback / "tracks/t/ai/fast_lane.ai"},
        {Util::constructTrackConfigPath(tree.roots(), "t", ""), fallback / "tracks/t/ui/ui_track.json"},
        {Util::constructCachePitBoundaryPath(tree.roots(), "t", "c"), tree.cache() / "tracks/pit_boundary_t_c.pb"},
        {Util::constructCacheTrackMapSVG(tree.roots(), "t", "c"), tree.cache() / "live-track-maps/map_t_c.svg"},
        {Util::constructCachePitBoundaryPath(tree.roots(), "t", ""), tree.cache() / "tracks/pit_boundary_t_.pb"},
        {Util::constructCacheTrackMapSVG(tree.roots(), "t", ""), tree.cache() / "live-track-maps/map_t_.svg"},
        {Util::constructCacheTrackPreviewPath(tree.roots(), "t", "c"), tree.cache() / "tracks/preview_t_c.png"},
        {Util::constructCacheTrackPreviewPath(tree.roots(), "t", ""), tree.cache() / "tracks/preview_t_.png"},
        {Util::constructCacheCarBadgePath(tree.roots(), "k"), tree.cache() / "cars/badge_k.png"},
        {Util::constructCarLiveryPreviewPathWithExtension(tree.roots(), "k", "s", "jpg"),
         fallback / "cars/k/skins/s/preview.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(UtilPathTest, ContentLookupPrefersTheServerFolder)
{
    GameTree tree;
    // The y layout exists in the server's folder (under tree.game()), so the lookup returns it
    // there and logs nothing.
    tree.write("content/tracks/x/ui/y/outline.png", "server");
    // The z layout exists only in the installation's content folder under tree.root(), so its
    // lookup must fall through to the main folder.
    TestSupport::writeBinaryFile(tree.root() / "content/tracks/x/ui/z/outline.png", "game");
    {
        LogCapture log;
        EXPECT_EQ(Util::getContentFromServerContentOrGameContent(tree.roots(), "tracks/x/ui/y/outline.png"),
                  tree.game() / "content/tracks/x/ui/y/outline.png");
        EXPECT_TRUE(log.lines().empty());
    }
    // A name longer than a file name may be is a file that is not there, not an error
    // (where the folder above it exists, the file system itself says so).
    tree.write("content/cars/other/ui/badge.png", "badge");
    // 300 characters make one path component longer than a file name may be; it must be treated as
    // missing rather than raise an error.
    const std::string tooLong = "cars/" + std::string(300, 'x') + "/ui/badge.png";
    // Only the last warning ends with this note, which names the "game.path" setting both folders
    // are derived from.
    const std::string missingTail = " (both content folders come from \"game.path\": " + tree.game().string() + ")";
    for (const std::string& relative : {std::string("tracks/x/ui/z/outline.png"),
                                        std::string("tracks/none/ui/outline.png"), tooLong}) {
        SCOPED_TRACE(relative.substr(0, 30));
        std::error_code noSuchName;
        // The error_code overload keeps the too-long name from throwing. The result decides both
        // the expected return path and whether the second warning is logged: for the z layout it
        // is true, so the installation path is returned and no second warning appears.
        const bool inInstallation = fs::exists(tree.root() / "content" / relative, noSuchName);
        LogCapture log;
        // Missing from both: the path in the server's folder, which holds the content here.
        EXPECT_EQ(Util::getContentFromServerContentOrGameContent(tree.roots(), relative),
                  (inInstallation ? tree.root() : tree.game()) / "content" / relative);
        // Whether or not the installation has the file, exactly one warning names the server
        // folder's path, followed by one info line about trying the main folder.
        EXPECT_EQ(log.count(spdlog::level::warn, "Cannot find file in server content folder: " +
                                                      (tree.game() / "content" / relative).string()),
                  1U);
        EXPECT_EQ(log.count(spdlog::level::info, "Will look into main content folder assuming full AC installation"),
                  1U);
        // This warning is logged only when the file is missing from both folders; the dump shows
        // every captured line if the count is wrong.
        EXPECT_EQ(log.count(spdlog::level::warn, "Cannot find it in the main content folder either: " +
                                                      (tree.root() / "content" / relative).string() + missingTail),
                  inInstallation ? 0U : 1U)
            << log.dump();
    }
}

// A file in neither content folder is reported in the folder the installation
// keeps its content in, so that the message sends the operator there.
TEST(UtilPathTest, MissingContentIsReportedWhereTheContentIsKept)
{
    struct Case {
        const char* name;
        bool serverContent;       // <game>/content exists
        bool installationContent; // <game>/../content exists
        bool reportedInServer;
    };
    // The missing file is reported in the installation's folder only when that folder alone
    // exists. With both, or with neither, it is reported in the server's folder.
    const Case cases[] = {
        {"the server's content", true, false, true},
        {"a full installation's content", false, true, false},
        {"both", true, true, true},
        {"neither", false, false, true},
    };
    const fs::path relative = "tracks/t/ui/c/ui_track.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameTree tree;
        if (c.serverContent) {
            // A "cars" subfolder makes the content folder exist without creating the looked-up
            // file.
            fs::create_directories(tree.content() / "cars");
        }
        if (c.installationContent) {
            fs::create_directories(tree.root() / "content" / "cars");
        }
        const fs::path expected = (c.reportedInServer ? tree.content() : tree.root() / "content") / relative;
        // missingContentPath and the lookup must agree on the reported path for every case.
        EXPECT_EQ(Util::missingContentPath(tree.roots(), relative), expected);
        LogCapture log;
        EXPECT_EQ(Util::getContentFromServerContentOrGameContent(tree.roots(), relative), expected);
        // The message always names both folders and the "game.path" note, whichever folder is
        // reported.
        EXPECT_EQ(Util::missingContentMessage(tree.roots(), relative),
                  "Cannot find file in server content folder: " + (tree.content() / relative).string() +
                      ", nor in the main content folder: " + (tree.root() / "content" / relative).string() +
                      " (both content folders come from \"game.path\": " + tree.game().string() + ")");
    }
}

TEST(UtilPathTest, NamesThatAreNotOnePlainComponentAreRefused)
{
    GameTree tree;
    // The NUL case is built with an explicit length of 3, because a plain literal would end at the
    // NUL. A backslash counts as a separator, and an empty name is refused.
    for (const std::string& bad : std::vector<std::string>{"..", ".", "a/b", "a\\b", std::string("a\0b", 3), ""}) {
        // Each builder that takes a track, car or skin name must throw UnsafePathError instead of
        // building a path with a separator or a dot component.
        EXPECT_THROW(Util::constructTrackFastLanePath(tree.roots(), bad, "c"), Util::UnsafePathError) << bad;
        EXPECT_THROW(Util::constructCacheTrackMapSVG(tree.roots(), bad, "c"), Util::UnsafePathError) << bad;
        EXPECT_THROW(Util::constructCacheTrackPreviewPath(tree.roots(), bad, "c"), Util::UnsafePathError) << bad;
        EXPECT_THROW(Util::constructCacheCarBadgePath(tree.roots(), bad), Util::UnsafePathError) << bad;
        EXPECT_THROW(Util::constructCarLiveryPreviewPathWithExtension(tree.roots(), bad, "s", "png"),
                     Util::UnsafePathError)
            << bad;
        EXPECT_THROW(Util::constructCarLiveryPreviewPathWithExtension(tree.roots(), "k", bad, "png"),
                     Util::UnsafePathError)
            << bad;
        // The layout argument may be empty (the builder test shows empty layouts succeed), so only
        // the non-empty bad names are checked against the layout parameter.
        if (!bad.empty()) {
            EXPECT_THROW(Util::constructCachePitBoundaryPath(tree.roots(), "t", bad), Util::UnsafePathError) << bad;
            EXPECT_THROW(Util::constructTrackConfigPath(tree.roots(), "t", bad), Util::UnsafePathError) << bad;
        }
    }
    EXPECT_TRUE(Util::isPlainPathComponent("ks_nordschleife"));
    // Only exact "." and ".." are refused; a name that merely starts with dots is plain.
    EXPECT_TRUE(Util::isPlainPathComponent("..a"));
    // The second argument allows the empty name, as layout parameters need.
    EXPECT_TRUE(Util::isPlainPathComponent("", true));
    EXPECT_FALSE(Util::isPlainPathComponent(""));

    LogCapture log;
    Util::LogRateLimiter lines;
    // The cache function reports an unsafe track name as a warning instead of throwing, and
    // creates no cache folder before refusing.
    Util::cacheTrackPreviewFile(tree.roots(), "../../etc", "c", lines);
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Track preview not cached"), 1U);
    EXPECT_FALSE(fs::exists(tree.cache()));
}

TEST(UtilCacheTest, CopiesOnceAndNeverReplaces)
{
    GameTree tree;
    tree.write("content/tracks/t/ui/c/outline.png", "png-bytes");
    const fs::path destination = tree.cache() / "tracks/preview_t_c.png";
    Util::LogRateLimiter lines;
    {
        LogCapture log;
        // The first call copies the source and logs one info line naming both the source and the
        // destination.
        Util::cacheTrackPreviewFile(tree.roots(), "t", "c", lines);
        EXPECT_EQ(TestSupport::readFile(destination), "png-bytes");
        EXPECT_EQ(log.count(spdlog::level::info, (tree.game() / "content/tracks/t/ui/c/outline.png").string() +
                                                     " file cached to " + destination.string()),
                  1U);
    }
    // Changing the source does not matter: the second call sees the destination already present,
    // keeps the old bytes and logs nothing.
    tree.write("content/tracks/t/ui/c/outline.png", "changed");
    {
        LogCapture log;
        Util::cacheTrackPreviewFile(tree.roots(), "t", "c", lines);
        EXPECT_EQ(TestSupport::readFile(destination), "png-bytes");
        EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
    // Nothing but the copy is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()), 1);
}

// A car without a badge, or a layout without a preview, comes up at every
// join or session: each time one warning at once (no retry brings the file),
// the first few a minute in full, then a count.
TEST(UtilCacheTest, AMissingImageIsOneRateLimitedWarningAtOnce)
{
    GameTree tree;
    const fs::path game = tree.game() / "content";
    const fs::path full = tree.root() / "content";
    const std::string gamePathNote = " (both content folders come from \"game.path\": " + tree.game().string() + ")";
    struct Case {
        const char* name;
        std::function<void(Util::LogRateLimiter&)> cache;
        std::string warning;
        fs::path cacheFolder;
    };
    // Two rows cover files missing from both content folders, whose warnings name both paths and
    // the game.path note. The third covers a direct source path, whose warning names only that
    // path.
    const Case cases[] = {
        {"a badge in neither content folder",
         [&](Util::LogRateLimiter& lines) { Util::cacheCarBadgeFile(tree.roots(), "nobadge", lines); },
         "Cannot cache file " + (game / "cars/nobadge/ui/badge.png").string() + ": there is no such file, nor " +
             (full / "cars/nobadge/ui/badge.png").string() + gamePathNote,
         tree.cache() / "cars"},
        {"a preview in neither content folder",
         [&](Util::LogRateLimiter& lines) { Util::cacheTrackPreviewFile(tree.roots(), "t", "nopreview", lines); },
         "Cannot cache file " + (game / "tracks/t/ui/nopreview/outline.png").string() +
             ": there is no such file, nor " + (full / "tracks/t/ui/nopreview/outline.png").string() + gamePathNote,
         tree.cache() / "tracks"},
        {"a source that is no file",
         [&](Util::LogRateLimiter& lines) {
             // The arguments are the source, the cache folder, and a destination inside that cache
             // folder.
             Util::cacheFileForHTTPProcess(tree.root() / "absent.png", tree.cache(), tree.cache() / "x/x.png", lines);
         },
         "Cannot cache file " + (tree.root() / "absent.png").string() + ": there is no such file", tree.cache() / "x"},
    };
    // Twenty calls are enough to exceed the limiter's full-line allowance, so some calls must be
    // folded into the count.
    constexpr std::size_t CALLS = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        {
            // The limiter lives only for the loop, so the summary line counted below is expected
            // by the time the limiter is gone.
            Util::LogRateLimiter lines;
            for (std::size_t call = 0; call < CALLS; ++call) {
                c.cache(lines);
            }
        }
        // With N lines logged in full, the summary must read "20 − N more like this".
        const std::size_t inFull = Util::LogRateLimiter::DEFAULT_LINES_PER_WINDOW;
        EXPECT_EQ(log.count(spdlog::level::warn, c.warning), inFull) << log.dump();
        EXPECT_EQ(log.countContaining(spdlog::level::warn,
                                      "Cannot cache file: " + std::to_string(CALLS - inFull) + " more like this"),
                  1U)
            << log.dump();
        // N full warnings plus one summary, and nothing else: no info line and no retry warnings
        // for a missing file.
        EXPECT_EQ(log.lines().size(), inFull + 1) << log.dump();
        // A failed cache attempt may leave the cache folder absent or empty, but never holding a
        // partial file.
        EXPECT_TRUE(!fs::exists(c.cacheFolder) || fs::is_empty(c.cacheFolder));
    }
}

// A copy that fails for a reason another try may mend is tried three times,
// and said once.
TEST(UtilCacheTest, AFailedCopyIsTriedThreeTimesAndSaidOnce)
{
    TempDir dir;
    dir.write("badge.png", "png-bytes");
    // A regular file named "cache" sits where the cache folder must be, so making the
    // destination's folders fails the same way on every try.
    dir.write("cache", "a file where the cache folder belongs");
    LogCapture log;
    Util::LogRateLimiter lines;
    Util::cacheFileForHTTPProcess(dir.path() / "badge.png", dir.path() / "cache", dir.path() / "cache/cars/badge.png",
                                  lines);
    // All three tries end in one warning with the try count, not one warning per try.
    EXPECT_EQ(log.countContaining(spdlog::level::warn, "Cannot cache file " + (dir.path() / "badge.png").string() +
                                                           " (3 tries): "),
              1U)
        << log.dump();
    EXPECT_EQ(log.lines().size(), 1U) << log.dump();
    // Error text from the filesystem may contain newlines; each logged line must stay on a single
    // line.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
    }
}

TEST(UtilCacheTest, AtomicWriteReplacesWholeFile)
{
    TempDir dir;
    const fs::path path = dir.path() / "maps/map.svg";
    // The first write must also create the missing "maps" folder.
    Util::writeFileAtomically(path, "first");
    Util::writeFileAtomically(path, "second version");
    EXPECT_EQ(TestSupport::readFile(path), "second version");
    // After the replacement, only the target file remains; no temporary file is left in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

// The web server reads the cache through the cache folder's group: every file
// the programs put there is readable by that group, whatever the source's mode
// (content readable by the race server's own user or group only) and the
// umask, and every folder they make lets the group in and keeps the setgid
// bit that hands the group down.
TEST(UtilCacheTest, CacheFilesAndFoldersAreReadableThroughTheGroup)
{
    TempDir dir;
    const fs::path cache = dir.path() / "cache";
    fs::create_directory(cache);
    // This gives the cache folder mode 2750: the group can list and enter it, and setgid hands the
    // cache's group down to what is made inside.
    fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::set_gid);
    // Umask 077 would strip every group bit, so the expected 0640 and 2050 results show that the
    // modes are set by the code and not left to the umask.
    const TestSupport::ScopedUmask umask(077);
    // Masking with only the group read, group exec and setgid bits checks what the web server's
    // group needs, ignoring the owner's bits.
    const fs::perms groupEnters = fs::perms::group_read | fs::perms::group_exec | fs::perms::set_gid;

    struct Case {
        const char* what;
        fs::path file;
        std::function<void(const fs::path&)> write;
    };
    // Each returned writer makes a source with the given mode and copies it in; the references it
    // captures stay valid because the cases run within this test.
    const auto copyWithMode = [&](fs::perms mode) {
        return [&dir, &cache, mode](const fs::path& file) {
            const fs::path source = dir.write("content/" + file.filename().string(), "image");
            fs::permissions(source, mode);
            EXPECT_EQ(Util::copyIntoCache(source, cache, file), Util::CacheCopy::COPIED);
        };
    };
    const auto writeTwice = [](const fs::path& file) {
        Util::writeFileAtomically(file, "first");
        Util::writeFileAtomically(file, "second");
    };
    // The source modes range from owner-read only to all bits, yet every copy must come out 0640.
    // This shows the source's mode is not carried over, and an executable bit is dropped.
    const Case cases[] = {
        {"a copy of a file its owner alone reads", cache / "cars/badge_a.png", copyWithMode(fs::perms::owner_read)},
        {"a copy of a file its group reads", cache / "cars/badge_b.png",
         copyWithMode(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)},
        {"a copy of an executable file", cache / "tracks/preview_c_.png", copyWithMode(fs::perms::all)},
        {"a track map, replaced", cache / "live-track-maps/map_t_c.svg", writeTwice},
        {"a file in folders made at once", cache / "a/b/c/pit_boundary_t_c.pb", writeTwice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.write(c.file);
        // Each written file must be owner read-write and group read, with nothing for others.
        EXPECT_EQ(octalMode(fs::status(c.file).permissions()), "0640");
        // Every folder made between the file and the cache is checked, so the three levels made at
        // once for "a/b/c" must each keep group entry and setgid.
        for (fs::path folder = c.file.parent_path(); folder != cache; folder = folder.parent_path()) {
            EXPECT_EQ(octalMode(fs::status(folder).permissions() & groupEnters), "2050") << folder;
        }
    }
}

// The web server reads the cache with its own account, which another account
// (the writer's) fills: a copy made into it never goes through a link below
// the cache folder, nor replaces whatever is in its place, so a link planted
// there cannot make the copier write, or later serve, a file elsewhere. The
// cache folder itself may be reached through a link, as an operator places it.
TEST(UtilCacheTest, ACopyIntoTheCacheFollowsNoLinkBelowTheCacheFolder)
{
    TempDir dir;
    const fs::path source = dir.write("content/badge.png", "badge");
    const fs::path cache = dir.path() / "cache";
    const fs::path elsewhere = dir.path() / "elsewhere";
    const fs::path existing = dir.write("elsewhere/existing.png", "existing");
    fs::create_directories(cache / "tracks");
    // "cars" is replaced by a link to a folder outside the cache.
    fs::create_symlink(elsewhere, cache / "cars");
    // This link points to a file that does not exist, so following it would create "planted.png"
    // outside the cache.
    fs::create_symlink(elsewhere / "planted.png", cache / "tracks/dangling.png");
    fs::create_symlink(existing, cache / "tracks/linked.png");
    ASSERT_EQ(::mkfifo((cache / "tracks/fifo.png").c_str(), 0644), 0);
    // The operator-placed link to the cache folder itself, which copying through must still work.
    fs::create_symlink(cache, dir.path() / "cache-link");

    struct Case {
        const char* what;
        fs::path cacheFolder;
        fs::path destination;
        std::optional<Util::CacheCopy> expected; // none: refused
    };
    // A destination whose place is already taken by a link or a FIFO gives PRESENT without
    // following or replacing it. A linked folder below the cache, or a destination outside the
    // cache folder, throws. The cache folder reached through a link copies normally.
    const Case cases[] = {
        {"a folder of the cache replaced by a link", cache, cache / "cars/badge_a.png", std::nullopt},
        {"a dangling link in the copy's place", cache, cache / "tracks/dangling.png", Util::CacheCopy::PRESENT},
        {"a link to a file in the copy's place", cache, cache / "tracks/linked.png", Util::CacheCopy::PRESENT},
        {"a FIFO in the copy's place", cache, cache / "tracks/fifo.png", Util::CacheCopy::PRESENT},
        {"the cache folder reached through a link", dir.path() / "cache-link",
         dir.path() / "cache-link/maps/map.png", Util::CacheCopy::COPIED},
        {"a destination outside the cache folder", cache, dir.path() / "outside.png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.expected) {
            EXPECT_EQ(Util::copyIntoCache(source, c.cacheFolder, c.destination), *c.expected);
        } else {
            EXPECT_THROW(Util::copyIntoCache(source, c.cacheFolder, c.destination), fs::filesystem_error);
        }
    }
    // "elsewhere" still holds only existing.png, so the dangling link created nothing there.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1) << "nothing made there";
    EXPECT_EQ(TestSupport::readFile(existing), "existing");
    // The dangling link and the FIFO are left as they were, not replaced by a copy.
    EXPECT_EQ(fs::symlink_status(cache / "tracks/dangling.png").type(), fs::file_type::symlink);
    EXPECT_EQ(fs::symlink_status(cache / "tracks/fifo.png").type(), fs::file_type::fifo);
    // The copy made through cache-link landed in the real cache folder.
    EXPECT_EQ(TestSupport::readFile(cache / "maps/map.png"), "badge");
    EXPECT_FALSE(fs::exists(dir.path() / "outside.png"));

    // A source that is no regular file is refused at once: a FIFO never holds the copy up.
    const fs::path fifoSource = dir.path() / "content/fifo.png";
    ASSERT_EQ(::mkfifo(fifoSource.c_str(), 0644), 0);
    // The FIFO source has no writer, so an open that waited for one would hang; the copy must
    // instead throw at once and create no destination.
    EXPECT_THROW(Util::copyIntoCache(fifoSource, cache, cache / "maps/from-fifo.png"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(cache / "maps/from-fifo.png"));
}

// Under the installed unit the writer is not in the cache's group (the web
// server's): a folder it makes takes the cache's group and setgid bit from
// the cache, and must keep them, so the files in it are the web server's
// group's to read. Changing the folder's mode would lose the bit (the kernel
// takes it from a process outside the group), so under the unit's umask,
// which lets the group in already, nothing is changed.
TEST(UtilCacheTest, AFolderMadeOutsideTheCachesGroupKeepsTheGroupForItsFiles)
{
    // Changing a folder's group to one the process is not in requires root, so the test skips
    // otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give the cache folder a group the test is not in";
    }
    TempDir dir;
    const fs::path cache = dir.path() / "cache";
    fs::create_directory(cache);
    // An id offset from the process's own group, so the cache's group differs from the writer's.
    const gid_t webGroup = ::getegid() + 4242;
    ASSERT_EQ(::chown(cache.c_str(), ::geteuid(), webGroup), 0);
    fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::set_gid);
    const fs::path map = cache / "live-track-maps/map_t_c.svg";
    {
        // Both guards hold only for the write, so the stat calls below run with the test's own
        // umask and rights.
        const TestSupport::ScopedUmask umask(027);
        const TestSupport::OrdinaryUserRights ordinary;
        Util::writeFileAtomically(map, "<svg/>");
    }
    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::stat(map.parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(map.c_str(), &file), 0);
    // Under umask 027 the new folder is already 0750. It keeps the setgid bit inherited from the
    // cache, because its mode is not changed afterwards.
    EXPECT_EQ(octalMode(static_cast<fs::perms>(folder.st_mode)), "2750");
    EXPECT_EQ(folder.st_gid, webGroup);
    // The file inherits the web group through the folder's setgid bit, and its 0640 mode lets that
    // group read it.
    EXPECT_EQ(octalMode(static_cast<fs::perms>(file.st_mode)), "0640");
    EXPECT_EQ(file.st_gid, webGroup);
}

TEST(UtilTextTest, SplitJoinAndNumbers)
{
    using V = std::vector<std::string>;
    struct SplitCase {
        std::string text;
        V expected;
    };
    // An empty text gives no fields, not one empty field. A separator at either end yields an
    // empty field, so ";" gives two.
    for (const SplitCase& c : {SplitCase{"", V{}}, SplitCase{"a", V{"a"}}, SplitCase{"a;;b", V{"a", "", "b"}},
                               SplitCase{";a", V{"", "a"}}, SplitCase{"a;", V{"a", ""}}, SplitCase{";", V{"", ""}}}) {
        EXPECT_EQ(Util::stringSplit(c.text, ';'), c.expected) << c.text;
    }
    // join uses a comma with no spaces, keeps empty items, and gives "" for an empty list.
    EXPECT_EQ(Util::join({}), "");
    EXPECT_EQ(Util::join({"a"}), "a");
    EXPECT_EQ(Util::join({"a", "b"}), "a,b");
    EXPECT_EQ(Util::join({"a b", "", "c"}), "a b,,c");

    struct NumberCase {
        const char* text;
        bool expected;
    };
    // Only digits count as a number, and the empty string counts too. Signs, points, spaces and
    // letters do not.
    for (const NumberCase& c : {NumberCase{"", true}, NumberCase{"0123", true}, NumberCase{"-1", false},
                                NumberCase{"1.5", false}, NumberCase{" 1", false}, NumberCase{"1a", false}}) {
        EXPECT_EQ(Util::isNumber(c.text), c.expected) << c.text;
    }
    // toInt32 reads a leading number and ignores trailing text, so "42abc" gives 42.
    EXPECT_EQ(Util::toInt32("42abc"), 42);
    EXPECT_EQ(Util::toInt32("-7"), -7);
    EXPECT_EQ(Util::toInt64("9000000000"), 9000000000LL);
    // The empty string, a non-number, and a value above the 32-bit maximum of 2147483647 all throw
    // a runtime_error whose text is "stoi".
    for (const char* bad : {"", "abc", "3000000000"}) {
        try {
            Util::toInt32(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "stoi");
        }
    }
    EXPECT_THROW(Util::toInt64("x"), std::runtime_error);
}

TEST(UtilTextTest, Utf32Conversions)
{
    struct Case {
        std::u32string text;
        std::string utf8;
    };
    // One row per UTF-8 length, from one to four bytes, up to the highest code point U+10FFFF.
    const Case cases[] = {
        {U"", ""},
        {U"abc", "abc"},
        {U"\u00E9", "\xC3\xA9"},
        {U"\u20AC", "\xE2\x82\xAC"},
        {U"\U0001F3CE", "\xF0\x9F\x8F\x8E"},
        {U"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u32string(1, char32_t{0xD800}), "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::utf32toUtf8String(c.text), c.utf8);
    }
    try {
        // 0x110000 is above the Unicode range, and the conversion throws a range_error with the
        // message checked below.
        Util::utf32toUtf8String(std::u32string(1, char32_t{0x110000}));
        FAIL() << "expected a range error";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "wstring_convert::to_bytes");
    }
    // utf32ToString keeps only the low byte of each code point, so é stays 0xE9 and U+20AC becomes
    // 0xAC.
    EXPECT_EQ(Util::utf32ToString(U"\u00E9"), "\xE9");
    EXPECT_EQ(Util::utf32ToString(U"a\u20AC"), "a\xAC");
}

TEST(UtilTextTest, TruncatesAtCharacterBoundaries)
{
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The limit counts bytes, but a multi-byte character is never split. In "ab" plus a two-byte é
    // with a limit of 3, é would need bytes 3 and 4, so it is dropped and the result is "ab". A
    // four-byte character under a limit of 3 gives "".
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"ab\xC3\xA9", 3, "ab"},
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"\xF0\x9F\x8F\x8E", 3, ""},
        {"a\xF0\x9F\x8F\x8E", 4, "a"},
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::truncateUtf8(c.text, c.max), c.expected) << c.text << " " << c.max;
    }
}

TEST(UtilTextTest, CountsAndCutsCharactersAsAUtf8mb4ColumnDoes)
{
    struct Case {
        std::string text;
        std::size_t max;
        std::size_t characters;
        std::string cut;
    };
    // Characters are code points, whatever their byte length. In "étè"-style text with a limit of
    // 2, the first two characters are kept: a two-byte é and "t", three bytes in all. A four-byte
    // character followed by a three-byte one counts as 2.
    const Case cases[] = {
        {"", 0, 0, ""},
        {"abc", 5, 3, "abc"},
        {"abcdef", 3, 6, "abc"},
        {"\xC3\xA9t\xC3\xA9", 2, 3, "\xC3\xA9t"},
        {"\xF0\x9F\x8F\x8E\xE2\x82\xAC", 1, 2, "\xF0\x9F\x8F\x8E"},
        {"\xF0\x9F\x8F\x8E\xE2\x82\xAC", 2, 2, "\xF0\x9F\x8F\x8E\xE2\x82\xAC"},
        {"a\xC3\xA9", 0, 2, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::characterCount(c.text), c.characters) << c.text;
        EXPECT_EQ(Util::truncateUtf8Characters(c.text, c.max), c.cut) << c.text << " " << c.max;
    }
}

// A logged text is one line in any log reader: what ends a line, or hides or
// forges one, is escaped; every other character, of any length, stays as it is.
TEST(UtilTextTest, LogSafeTextEscapesWhatBreaksALine)
{
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb\rc\td", "a\\nb\\rc\td"},
        {std::string("\x00\x1B[31m\x7F", 7), "\\x00\\x1B[31m\\x7F"},
        {"nel\xC2\x85" "csi\xC2\x9B" "nbsp\xC2\xA0", "nel\\u0085csi\\u009Bnbsp\xC2\xA0"},
        {"line\xE2\x80\xA8" "paragraph\xE2\x80\xA9" "end", "line\\u2028paragraph\\u2029end"},
        // Their neighbours are ordinary text.
        {"\xE2\x80\xA7\xE2\x80\xAA\xE2\x82\xAC", "\xE2\x80\xA7\xE2\x80\xAA\xE2\x82\xAC"},
        {"\xF0\x9F\x8F\x8E \xC3\xA9", "\xF0\x9F\x8F\x8E \xC3\xA9"},
        // Made valid first: a cut-off separator is no separator.
        {"cut\xE2\x80", "cut\xEF\xBF\xBD"},
        {"bad\xFF\n", "bad\xEF\xBF\xBD\\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::toLogSafeText(c.text), c.logged) << c.text;
    }
}

TEST(UtilTextTest, GeneralNotation)
{
    struct Case {
        double value;
        const char* expected;
    };
    // This is %g-style output with six significant digits: -123.456789 rounds to -123.457, and
    // 1234567 becomes 1.23457e+06. Exponent form also starts below 1e-4, so 0.0001 stays plain and
    // 0.00001 becomes 1e-05.
    for (const Case& c : {Case{0, "0"}, Case{1.5, "1.5"}, Case{-123.456789, "-123.457"}, Case{1234567, "1.23457e+06"},
                          Case{0.0001, "0.0001"}, Case{0.00001, "1e-05"}, Case{100, "100"}}) {
        EXPECT_EQ(Util::formatGeneral(c.value), c.expected);
    }
}

TEST(UtilTimeTest, SqlTimestampsInMicroseconds)
{
    const auto now = Util::currentSqlTimestamp();
    // The round trip only holds if the current timestamp carries no finer precision than the six
    // fraction digits written.
    EXPECT_EQ(Util::parseSqlTimestamp(Util::formatSqlTimestamp(now)), now);

    const Util::TimePoint epoch{};
    EXPECT_EQ(Util::formatSqlTimestamp(epoch), "1970-01-01 00:00:00.000000");
    // 1700000000 seconds past the epoch plus 123456 microseconds, a value whose text form is given
    // just below.
    const auto t = epoch + std::chrono::seconds(1700000000) + std::chrono::microseconds(123456);
    EXPECT_EQ(Util::formatSqlTimestamp(t), "2023-11-14 22:13:20.123456");
    EXPECT_EQ(Util::parseSqlTimestamp("2023-11-14 22:13:20.123456"), t);
    // A short fraction is read as leading digits: ".1" is 100000 µs, that is t minus 23456 µs. A
    // missing fraction is zero.
    EXPECT_EQ(Util::parseSqlTimestamp("2023-11-14 22:13:20.1"), t - std::chrono::microseconds(23456));
    EXPECT_EQ(Util::parseSqlTimestamp("2023-11-14 22:13:20"), t - std::chrono::microseconds(123456));
    // A month of 13, a day past the month's end, trailing text, or no timestamp at all give
    // nullopt instead of throwing.
    for (const char* bad : {"", "yesterday", "2023-13-01 00:00:00", "2023-11-14 22:13:20x", "2023-02-30 00:00:00"}) {
        EXPECT_EQ(Util::parseSqlTimestamp(bad), std::nullopt) << bad;
    }
}

TEST(UtilErrorTest, MissingAttributeWarnings)
{
    LogCapture log;
    // Each helper logs one warning naming the config kind, the attribute in quotes, and the file
    // path, in the exact texts counted below.
    Error::warnCarMissingJsonConfigAttribute("class", "/c/ui_car.json");
    Error::warnTrackMissingJsonConfigAttribute("length", "/t/ui_track.json");
    EXPECT_EQ(log.count(spdlog::level::warn, "Bad car config: Missing 'class' attribute in config at: /c/ui_car.json"),
              1U);
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "Bad track config: Missing 'length' attribute in config at: /t/ui_track.json"),
              1U);
}
