#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "FileStreamBody.hpp"
#include "config/Config.hpp"
#include "support/ConfigFixture.hpp"
#include "support/Eventually.hpp"
#include "support/FifoSwapper.hpp"
#include "support/LogCapture.hpp"
#include "support/RandomBytes.hpp"
#include "support/TempDir.hpp"
#include "support/TestCertificate.hpp"
#include "support/http/ConcurrentFetch.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"

namespace {

using namespace std::chrono_literals;
using Velmora::Config;
using Velmora::HTTP::FileStreamBody;
using Velmora::TestSupport::ClientResponse;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::fetchTogether;
using Velmora::TestSupport::FifoSwapper;
using Velmora::TestSupport::HttpAnswer;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::makeTestCertificate;
using Velmora::TestSupport::randomBytes;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TlsClientOptions;
using Velmora::TestSupport::TlsFiles;
namespace fs = std::filesystem;

// The document root of this program, a folder the tests write into. The
// server resolves its document root once per process, so it is installed
// before any test runs (ScopedHttpConfig's own root is then not used).
TempDir& documentRoot()
{
    static TempDir root;
    return root;
}

class DocumentRootEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        Config::instance = std::make_unique<toml::table>(
            toml::parse("app.server.doc.root = " + Velmora::TestSupport::tomlString(documentRoot().path().string()) + "\n"));
        Config::getDocumentRoot();
        Config::instance.reset();
    }
};

const auto* const environment = testing::AddGlobalTestEnvironment(new DocumentRootEnvironment);

class StaticFileTest : public testing::Test {
protected:
    ScopedHttpConfig config;
    LogCapture log;
};

class PlainStaticFileTest : public StaticFileTest {
protected:
    RunningHttpServer server;
};

TEST_F(PlainStaticFileTest, AChangedFileIsServedFreshAndARemovedOne404)
{
    HttpClient client(server.port());
    struct Step {
        const char* what;
        std::string bytes; // empty: the file is removed
        bool replace;      // a new file moved over the old one, else written in place
    };
    const Step steps[] = {
        {"first", "first version", false},
        {"same size", "other version", false},
        {"longer", "a longer version of it", false},
        {"large", randomBytes(3 * FileStreamBody::PIECE_BYTES, 1), false},
        {"large, same size", randomBytes(3 * FileStreamBody::PIECE_BYTES, 2), false},
        {"replaced", randomBytes(3 * FileStreamBody::PIECE_BYTES, 3), true},
        {"small again", "small", true},
        {"removed", "", false},
        {"back", "back again", false},
    };
    for (const Step& step : steps) {
        const fs::path path = documentRoot().path() / "changing.txt";
        if (step.bytes.empty()) {
            fs::remove(path);
        } else if (step.replace) {
            fs::rename(documentRoot().write("changing.tmp", step.bytes), path);
        } else {
            documentRoot().write("changing.txt", step.bytes);
        }
        // Twice: the second answer may come from the kept file.
        for (int round = 0; round < 2; ++round) {
            const ClientResponse response = client.request("/changing.txt");
            if (step.bytes.empty()) {
                EXPECT_EQ(response.status, 404u) << step.what;
                continue;
            }
            EXPECT_EQ(response.status, 200u) << step.what;
            EXPECT_TRUE(response.body == step.bytes) << step.what << ": " << response.body.size() << " bytes";
        }
    }
}

// Sizes around the line between files held in memory and files sent from
// their descriptor, and one much larger than a socket's buffers.
TEST_F(PlainStaticFileTest, FilesOfEverySizeArriveByteExactWithGetHeadAndClose)
{
    const std::size_t sizes[] = {0, 1, 64 * 1024, 64 * 1024 + 1, 12 * 1024 * 1024 + 7};
    for (const std::size_t size : sizes) {
        const std::string name = "size" + std::to_string(size) + ".bin";
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        documentRoot().write(name, bytes);

        HttpClient client(server.port());
        for (int round = 0; round < 2; ++round) {
            client.send("/" + name, "HEAD");
            const ClientResponse head = client.read(true);
            EXPECT_EQ(head.status, 200u) << size;
            EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
            EXPECT_TRUE(head.body.empty());

            const ClientResponse get = client.request("/" + name);
            EXPECT_EQ(get.status, 200u) << size;
            EXPECT_EQ(get.header("Content-Type"), "application/text");
            EXPECT_EQ(get.header("Cache-Control"), "public, max-age=604800, immutable");
            EXPECT_FALSE(get.header("Last-Modified").empty());
            EXPECT_TRUE(get.keepAlive);
            EXPECT_TRUE(get.body == bytes) << size << ": " << get.body.size() << " bytes arrived";
        }
        const ClientResponse closing = client.request("/" + name, "GET", {{"Connection", "close"}});
        EXPECT_TRUE(closing.body == bytes) << size;
        EXPECT_FALSE(closing.keepAlive);
        EXPECT_TRUE(client.waitClosedByServer());
    }
}

// What is no regular file in the document root (links there are followed,
// as operators use them) is not found, and never holds up a thread: a FIFO
// nobody writes to would block an open that waits for a writer.
TEST_F(PlainStaticFileTest, WhatIsNoRegularFileInTheDocumentRootIsNotFound)
{
    documentRoot().write("steady.txt", "steady");
    documentRoot().write("linked/real.txt", "through a link");
    const auto linkTo = [](const std::string& target) {
        return [target](const fs::path& at) { return ::symlink(target.c_str(), at.c_str()); };
    };
    struct Case {
        std::string name;
        std::function<int(const fs::path&)> make;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0644); }, 404},
        {"folder", [](const fs::path& at) { return fs::create_directory(at) ? 0 : -1; }, 404},
        {"device", [](const fs::path& at) { return ::mknod(at.c_str(), S_IFCHR | 0644, makedev(1, 5)); }, 404},
        {"link-to-fifo", linkTo("planted-fifo"), 404},
        {"link-to-file", linkTo("linked/real.txt"), 200},
    };
    HttpClient client(server.port());
    for (const Case& c : cases) {
        const fs::path at = documentRoot().path() / ("planted-" + c.name);
        fs::remove_all(at); // left by an earlier repetition of the test
        ASSERT_EQ(c.make(at), 0) << c.name;
    }
    for (const Case& c : cases) {
        const ClientResponse response = client.request("/planted-" + c.name);
        EXPECT_EQ(response.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(response.body, "through a link");
        }
        EXPECT_EQ(client.request("/steady.txt").body, "steady") << c.name;
    }
}

// A file swapped between a regular file and a FIFO, as fast as can be, while
// clients fetch it: a FIFO met between a look at the path and the open never
// holds an I/O thread, so it and the other files keep being answered.
TEST_F(StaticFileTest, AFileSwappedWithAFifoNeverHoldsUpTheServer)
{
    documentRoot().write("steady.txt", "steady");
    FifoSwapper swapper(documentRoot().path() / "swapped.txt", "regular");
    RunningHttpServer::Options options;
    options.threads = 4;
    RunningHttpServer server(options);
    ASSERT_TRUE(eventually([&] { return swapper.fifosPlaced() > 0; }));
    const std::uint64_t placedBefore = swapper.fifosPlaced();
    const auto check = [](const std::string& target, const HttpAnswer& answer) {
        const bool swapped = target == "/swapped.txt";
        const bool right = (answer.status == 200 && answer.body == (swapped ? "regular" : "steady")) ||
                           (swapped && answer.status == 404);
        return right ? std::string() : "status " + std::to_string(answer.status) + ", body " + answer.body;
    };
    const std::vector<std::string> faults =
        fetchTogether(server.port(), {"/swapped.txt", "/steady.txt"}, 8, 200, check);
    EXPECT_GT(swapper.fifosPlaced(), placedBefore) << "the file was swapped while it was fetched";
    // Lets go what an open of a FIFO holds, so a server that fails here still stops.
    swapper.stop();
    EXPECT_EQ(swapper.failure(), "");
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
}

TEST_F(StaticFileTest, AReaderTooSlowForALargeFileIsCutOffAtTheDeadline)
{
    RunningHttpServer::Options options;
    options.requestTimeout = 1s;
    RunningHttpServer server(options);
    documentRoot().write("huge.bin", std::string(64 * 1024 * 1024, 'x'));
    HttpClient client(server.port());
    client.send("/huge.bin");
    // Nothing is read: the server's socket buffer fills and it waits for room.
    EXPECT_TRUE(eventually([&] { return log.contains("The socket was closed due to a timeout"); })) << log.dump();
    EXPECT_TRUE(client.waitClosedByServer());
}

TEST_F(StaticFileTest, LargeFilesArriveWholeOverTls)
{
    TempDir keys;
    const TlsFiles files = makeTestCertificate(keys, "");
    RunningHttpServer::Options options;
    options.ssl = true;
    options.certificateFile = files.cert;
    options.keyFile = files.key;
    RunningHttpServer server(options);
    const std::string bytes = randomBytes(3 * 1024 * 1024 + 5, 7);
    documentRoot().write("tls.bin", bytes);
    HttpClient client(server.port(), TlsClientOptions{});
    for (int round = 0; round < 2; ++round) {
        const ClientResponse response = client.request("/tls.bin");
        EXPECT_EQ(response.status, 200u);
        EXPECT_TRUE(response.body == bytes) << response.body.size() << " bytes arrived";
    }
}

} // namespace
