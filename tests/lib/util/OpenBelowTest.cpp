#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileMode.hpp"
#include "support/ScopedUmask.hpp"
#include "support/TempDir.hpp"
#include "util/OpenBelow.hpp"

namespace {

namespace fs = std::filesystem;
using Velmora::TestSupport::octalMode;
using Velmora::TestSupport::TempDir;
using Velmora::Util::FileDescriptor;

using Open = FileDescriptor (*)(int folder, const fs::path& relative, int flags, std::error_code& ec);

// A folder with links that lead out of it, to a folder in it and to a file in
// it, a FIFO, a file in a folder, and a secret beside it; and a link to the
// folder itself, as an operator may place one.
class OpenBelowTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir.write("secret.txt", "secret");
        dir.write("folder/sub/file.txt", "file");
        fs::create_symlink("../secret.txt", folder() / "link-out");
        fs::create_symlink("sub", folder() / "link-to-sub");
        fs::create_symlink("sub/file.txt", folder() / "link-to-file");
        fs::create_symlink("folder", dir.path() / "link-to-folder");
        ASSERT_EQ(::mkfifo((folder() / "fifo").c_str(), 0644), 0);
    }

    fs::path folder() const { return dir.path() / "folder"; }

    TempDir dir;
};

// The kernel's way (openat2) and the step-by-step one it falls back on give
// the same answers: no link below the folder is followed, at any step.
TEST_F(OpenBelowTest, NoLinkBelowTheFolderIsFollowedEitherWay)
{
    struct Case {
        fs::path relative;
        int flags;
        std::errc expected; // std::errc() when the open succeeds
    };
    const std::vector<Case> cases = {
        {"sub/file.txt", O_RDONLY, std::errc()},
        {"./sub/./file.txt", O_RDONLY, std::errc()},
        {"sub", O_PATH | O_DIRECTORY, std::errc()},
        // Never waits for a writer.
        {"fifo", O_RDONLY | O_NONBLOCK, std::errc()},
        {"fifo", O_PATH, std::errc()},
        {"link-out", O_RDONLY, std::errc::too_many_symbolic_link_levels},
        {"link-out", O_PATH, std::errc::too_many_symbolic_link_levels},
        {"link-to-file", O_RDONLY, std::errc::too_many_symbolic_link_levels},
        {"link-to-sub/file.txt", O_RDONLY, std::errc::too_many_symbolic_link_levels},
        {"link-to-sub/file.txt", O_PATH, std::errc::too_many_symbolic_link_levels},
        {"link-to-sub", O_PATH | O_DIRECTORY, std::errc::too_many_symbolic_link_levels},
        {"sub/file.txt/below", O_RDONLY, std::errc::not_a_directory},
        {"missing/file.txt", O_RDONLY, std::errc::no_such_file_or_directory},
        {"", O_RDONLY, std::errc::no_such_file_or_directory},
        {"../secret.txt", O_RDONLY, std::errc::cross_device_link},
        {"sub/../sub/file.txt", O_RDONLY, std::errc::cross_device_link},
        {dir.path() / "secret.txt", O_RDONLY, std::errc::cross_device_link},
    };
    struct Way {
        const char* name;
        Open open;
    };
    const Way ways[] = {{"openat2", Velmora::Util::openBelow}, {"step by step", Velmora::Util::openBelowStepByStep}};
    for (const Way& way : ways) {
        // The folder itself may be reached through a link.
        std::error_code ec;
        const FileDescriptor top = Velmora::Util::openFolder(dir.path() / "link-to-folder", ec);
        ASSERT_FALSE(ec) << ec.message();
        for (const Case& c : cases) {
            const FileDescriptor opened = way.open(top.get(), c.relative, c.flags, ec);
            const bool opens = c.expected == std::errc();
            EXPECT_TRUE(opens ? !ec : ec == c.expected) << way.name << ": " << c.relative << ": " << ec.message();
            EXPECT_EQ(opened.valid(), opens) << way.name << ": " << c.relative;
        }
    }
}

// Folders made below the folder let the group list and enter them, whatever
// the umask; a link on the way is not followed, and nothing is made behind it.
TEST_F(OpenBelowTest, FoldersAreMadeBelowTheFolderButNeverThroughALink)
{
    const Velmora::TestSupport::ScopedUmask umask(077);
    std::error_code ec;
    const FileDescriptor top = Velmora::Util::openFolder(folder(), ec);
    ASSERT_FALSE(ec) << ec.message();

    const FileDescriptor made = Velmora::Util::makeFoldersBelow(top.get(), "a/b", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(made.valid());
    for (const fs::path& madeFolder : {folder() / "a", folder() / "a/b"}) {
        EXPECT_EQ(octalMode(fs::status(madeFolder).permissions()), "0750") << madeFolder;
    }
    EXPECT_TRUE(Velmora::Util::makeFoldersBelow(top.get(), "", ec).valid()) << ec.message();

    const FileDescriptor refused = Velmora::Util::makeFoldersBelow(top.get(), "link-to-sub/c", ec);
    EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels) << ec.message();
    EXPECT_FALSE(refused.valid());
    EXPECT_FALSE(fs::exists(folder() / "sub/c"));
}

} // namespace
