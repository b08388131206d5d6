// A small file the server holds in memory is answered from the thread's
// prepared files, with header bytes written out once and no message built.
// Those answers must be byte for byte the answers built as messages, for
// every kind of request, and a file changed on disk must be seen at once.
// Either way, an answer chosen by Accept-Encoding says so in Vary.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "FileCache.hpp"
#include "FileLookup.hpp"
#include "HttpDate.hpp"
#include "PreparedFile.hpp"
#include "PreparedFiles.hpp"
#include "config/Config.hpp"
#include "support/Eventually.hpp"
#include "support/LogCapture.hpp"
#include "support/RandomBytes.hpp"
#include "support/TempDir.hpp"
#include "support/http/HttpClient.hpp"
#include "support/http/RouteTestSupport.hpp"
#include "support/http/RunningHttpServer.hpp"

namespace {

// The identity of `path` as the server finds it: a regular file, links followed.
std::optional<Velmora::HTTP::FileIdentity> examined(const std::filesystem::path& path)
{
    std::error_code ignored;
    return Velmora::HTTP::FileLookup().examine(path.c_str(), ignored);
}


using namespace std::chrono_literals;
using Velmora::Config;
using Velmora::HTTP::FileCache;
using Velmora::HTTP::FileIdentity;
using Velmora::HTTP::formatHttpDate;
using Velmora::HTTP::parseHttpDate;
using Velmora::HTTP::PreparedFile;
using Velmora::HTTP::PreparedFiles;
using Velmora::HTTP::ServedFile;
using Velmora::TestSupport::eventually;
using Velmora::TestSupport::HttpClient;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::randomBytes;
using Velmora::TestSupport::RunningHttpServer;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::TempDir;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Below the document root this test program's files share.
fs::path folder()
{
    return fs::path(Config::getDocumentRoot()) / "prepared";
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the file in place until a stat tells it from what was there: a
// rewrite within the file system's clock tick, of the same size, looks like
// no change to anyone who stats (which is why the server lets files settle).
void rewriteVisibly(const fs::path& path, const std::string& bytes)
{
    const std::optional<FileIdentity> before = examined(path);
    ASSERT_TRUE(eventually([&] {
        writeFile(path, bytes);
        return !before || !(*examined(path) == *before);
    }));
}

// A new file moved over the old one.
void replace(const fs::path& path, const std::string& bytes)
{
    fs::path next = path;
    next += ".next";
    writeFile(next, bytes);
    fs::rename(next, path);
}

// The answer with its Date value (checked to be a date) replaced by a mark,
// so answers written in different seconds compare.
std::string withoutDate(const std::string& raw)
{
    const std::size_t start = raw.find("\r\nDate: ");
    if (start == std::string::npos) {
        ADD_FAILURE() << "no Date in " << raw.substr(0, raw.find("\r\n\r\n"));
        return raw;
    }
    const std::size_t value = start + 8;
    const std::size_t end = raw.find("\r\n", value);
    EXPECT_TRUE(parseHttpDate(raw.substr(value, end - value))) << raw.substr(value, end - value);
    return raw.substr(0, value) + "(date)" + raw.substr(end);
}

std::string bodyOf(const std::string& raw)
{
    return raw.substr(raw.find("\r\n\r\n") + 4);
}

std::string request(const std::string& method, const std::string& target, const std::string& version = "HTTP/1.1",
                    const std::string& fields = "")
{
    return method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

RunningHttpServer::Options settlingAfter(std::chrono::milliseconds settleTime)
{
    RunningHttpServer::Options options;
    options.fileCacheLimits.settleTime = settleTime;
    return options;
}

// Two servers on the same files: one where every file settles at once, so a
// small one is prepared at its first request; one that never keeps a file,
// so every answer is built anew as a message.
class PreparedFileTest : public testing::Test {
protected:
    ScopedHttpConfig config;
    LogCapture log;
    RunningHttpServer preparing{settlingAfter(0ms)};
    RunningHttpServer building{settlingAfter(std::chrono::hours(1))};
};

struct Case {
    std::string name;
    std::string request;
    bool head = false;
    // The server closes the connection after the answer.
    bool closes = false;
};

// The answer to `c` on a new connection; where the connection stays open the
// request is sent again (its answer then comes from the prepared file) and
// must get the same answer.
std::string ask(const RunningHttpServer& server, const Case& c)
try {
    HttpClient client(server.port());
    client.sendRaw(c.request);
    const std::string first = client.readRaw(c.head);
    if (c.closes) {
        EXPECT_TRUE(client.waitClosedByServer()) << c.name << ": left open";
        return first;
    }
    client.sendRaw(c.request);
    EXPECT_EQ(withoutDate(client.readRaw(c.head)), withoutDate(first)) << c.name << ": asked again";
    return first;
} catch (const std::exception& e) {
    ADD_FAILURE() << c.name << ": " << e.what();
    return "";
}

TEST_F(PreparedFileTest, AnswersArePreparedByteForByteAsTheyAreBuilt)
{
    writeFile(folder() / "page.html", "<html><body>results</body></html>\n");
    writeFile(folder() / "index.html", "<html>index</html>");
    writeFile(folder() / "app.js", "console.log('plain');\n");
    writeFile(folder() / "app.js.gz", randomBytes(700, 1));
    writeFile(folder() / "empty.txt", "");
    writeFile(folder() / "large.bin", randomBytes(70 * 1024, 2)); // beyond what is held in memory
    const std::string page = "/prepared/page.html";
    const std::chrono::sys_seconds modified = examined(folder() / "page.html")->modifiedSeconds();
    const std::string gzip = "Accept-Encoding: gzip, deflate, br\r\n";

    const std::vector<Case> cases = {
        {"GET", request("GET", page)},
        {"GET, close", request("GET", page, "HTTP/1.1", "Connection: close\r\n"), false, true},
        {"HTTP/1.0", request("GET", page, "HTTP/1.0"), false, true},
        {"HTTP/1.0, keep-alive", request("GET", page, "HTTP/1.0", "Connection: keep-alive\r\n")},
        {"HEAD", request("HEAD", page), true},
        {"HEAD, close", request("HEAD", page, "HTTP/1.1", "Connection: close\r\n"), true, true},
        {"HEAD, HTTP/1.0 keep-alive", request("HEAD", page, "HTTP/1.0", "Connection: keep-alive\r\n"), true},
        {"gzip sibling", request("GET", "/prepared/app.js", "HTTP/1.1", gzip)},
        {"gzip sibling, HEAD", request("HEAD", "/prepared/app.js", "HTTP/1.1", gzip), true},
        {"gzip not taken", request("GET", "/prepared/app.js")},
        {"the sibling itself", request("GET", "/prepared/app.js.gz", "HTTP/1.1", gzip)},
        {"empty file", request("GET", "/prepared/empty.txt")},
        {"file sent from its descriptor", request("GET", "/prepared/large.bin")},
        {"folder index", request("GET", "/prepared/")},
        {"query string", request("GET", page + "?v=2")},
        {"not modified", request("GET", page, "HTTP/1.1", "If-Modified-Since: " + formatHttpDate(modified) + "\r\n")},
        {"modified since",
         request("GET", page, "HTTP/1.1", "If-Modified-Since: " + formatHttpDate(modified - 1s) + "\r\n")},
        {"unreadable If-Modified-Since", request("GET", page, "HTTP/1.1", "If-Modified-Since: yesterday\r\n")},
        {"If-None-Match", request("GET", page, "HTTP/1.1", "If-None-Match: \"v1\"\r\n")},
        {"missing", request("GET", "/prepared/missing.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string built = ask(building, c);
        EXPECT_EQ(withoutDate(ask(preparing, c)), withoutDate(built));
    }
}

TEST_F(PreparedFileTest, AFileChangedOnDiskIsAnsweredAfresh)
{
    enum class Change { IN_PLACE, REPLACED, REMOVED };
    struct Step {
        const char* what;
        Change change;
        std::string bytes;
    };
    const std::vector<Step> steps = {
        {"first", Change::IN_PLACE, "first version"},
        {"same size", Change::IN_PLACE, "other version"},
        {"longer", Change::IN_PLACE, "a longer version of it"},
        {"replaced, same size", Change::REPLACED, "a longer version of IT"},
        {"larger than held in memory", Change::REPLACED, randomBytes(70 * 1024, 3)},
        {"small again", Change::IN_PLACE, "small"},
        {"removed", Change::REMOVED, ""},
        {"back", Change::IN_PLACE, "back again"},
    };
    const fs::path path = folder() / "changing.txt";
    const Case get{"changing", request("GET", "/prepared/changing.txt")};
    HttpClient toPreparing(preparing.port());
    HttpClient toBuilding(building.port());
    for (const Step& step : steps) {
        switch (step.change) {
        case Change::IN_PLACE: rewriteVisibly(path, step.bytes); break;
        case Change::REPLACED: replace(path, step.bytes); break;
        case Change::REMOVED: fs::remove(path); break;
        }
        // Twice: the second answer comes from the prepared file.
        for (int round = 0; round < 2; ++round) {
            toBuilding.sendRaw(get.request);
            toPreparing.sendRaw(get.request);
            const std::string built = toBuilding.readRaw();
            const std::string prepared = toPreparing.readRaw();
            EXPECT_EQ(withoutDate(prepared), withoutDate(built)) << step.what;
            if (step.change != Change::REMOVED) {
                EXPECT_TRUE(bodyOf(prepared) == step.bytes) << step.what << ": " << bodyOf(prepared).size() << " bytes";
            }
        }
    }
}

// A file with a gzip sibling is answered by what the request's
// Accept-Encoding takes, so a shared cache in front must keep one answer per
// encoding: every answer for such a file names Accept-Encoding in Vary,
// however it goes out (built as a message, from the prepared copy, by
// sendfile, to HEAD, as 304, and as the 404 of a sibling alone). An answer
// that is the same for every client says nothing of the kind.
TEST_F(PreparedFileTest, AnswersChosenByAcceptEncodingSaySoInVary)
{
    const fs::path files = folder() / "encoding";
    writeFile(files / "app.js", "console.log('plain');\n");
    writeFile(files / "app.js.gz", randomBytes(600, 6));
    writeFile(files / "large.bin", randomBytes(70 * 1024, 7)); // beyond what is held in memory: sent by sendfile
    writeFile(files / "large.bin.gz", randomBytes(70 * 1024, 8));
    writeFile(files / "only.css.gz", randomBytes(300, 9));
    writeFile(files / "plain.txt", "the same for everyone");
    const auto since = [&](const std::string& name) {
        return "If-Modified-Since: " + formatHttpDate(examined(files / name)->modifiedSeconds()) + "\r\n";
    };
    const std::string gzip = "Accept-Encoding: gzip, deflate, br\r\n";

    struct VaryCase {
        Case asked;
        unsigned status;
        bool varies;
    };
    const std::vector<VaryCase> cases = {
        {{"sibling served", request("GET", "/prepared/encoding/app.js", "HTTP/1.1", gzip)}, 200, true},
        {{"sibling not taken", request("GET", "/prepared/encoding/app.js")}, 200, true},
        {{"HEAD, sibling served", request("HEAD", "/prepared/encoding/app.js", "HTTP/1.1", gzip), true}, 200, true},
        {{"HEAD, sibling not taken", request("HEAD", "/prepared/encoding/app.js"), true}, 200, true},
        {{"not modified", request("GET", "/prepared/encoding/app.js", "HTTP/1.1", since("app.js"))}, 304, true},
        {{"not modified, sibling served",
          request("GET", "/prepared/encoding/app.js", "HTTP/1.1", gzip + since("app.js.gz"))},
         304, true},
        {{"large, sibling served", request("GET", "/prepared/encoding/large.bin", "HTTP/1.1", gzip)}, 200, true},
        {{"large, sibling not taken", request("GET", "/prepared/encoding/large.bin")}, 200, true},
        {{"sibling alone, served", request("GET", "/prepared/encoding/only.css", "HTTP/1.1", gzip)}, 200, true},
        {{"sibling alone, not taken", request("GET", "/prepared/encoding/only.css")}, 404, true},
        {{"no sibling", request("GET", "/prepared/encoding/plain.txt", "HTTP/1.1", gzip)}, 200, false},
        {{"the sibling itself", request("GET", "/prepared/encoding/app.js.gz", "HTTP/1.1", gzip)}, 200, false},
        {{"missing", request("GET", "/prepared/encoding/missing.js", "HTTP/1.1", gzip)}, 404, false},
    };
    for (const RunningHttpServer* server : {&preparing, &building}) {
        HttpClient client(server->port());
        for (const VaryCase& c : cases) {
            // Twice: the second answer comes from the prepared copy where there is one.
            for (int round = 0; round < 2; ++round) {
                client.sendRaw(c.asked.request);
                const std::string raw = client.readRaw(c.asked.head);
                const std::string header = raw.substr(0, raw.find("\r\n\r\n") + 2);
                EXPECT_EQ(header.substr(9, 3), std::to_string(c.status)) << c.asked.name;
                EXPECT_EQ(header.find("\r\nVary: Accept-Encoding\r\n") != std::string::npos, c.varies)
                    << c.asked.name << ", round " << round << "\n" << header;
            }
        }
    }
}

// A sibling that comes or goes after a file was prepared changes its answer's
// header: the prepared copy is not used with the header of before.
TEST_F(PreparedFileTest, ASiblingThatComesOrGoesIsSeenInVary)
{
    const fs::path path = folder() / "sibling" / "app.js";
    fs::path sibling = path;
    sibling += ".gz";
    writeFile(path, "console.log('plain');\n");
    struct Step {
        const char* what;
        bool siblingThere;
    };
    const std::vector<Step> steps = {
        {"without a sibling", false}, {"sibling added", true}, {"sibling removed", false}, {"back", true}};
    HttpClient client(preparing.port());
    for (const Step& step : steps) {
        if (step.siblingThere) {
            writeFile(sibling, randomBytes(200, 10));
        } else {
            fs::remove(sibling);
        }
        // Twice: the second answer comes from the prepared copy.
        for (int round = 0; round < 2; ++round) {
            const auto answer = client.request("/prepared/sibling/app.js");
            EXPECT_EQ(answer.body, "console.log('plain');\n") << step.what;
            EXPECT_EQ(answer.header("Vary"), step.siblingThere ? "Accept-Encoding" : "") << step.what;
        }
    }
}

// An answer far larger than the sockets' buffers waits for room while its
// file is replaced and the thread's prepared copy forgotten: it still sends
// the file it started with, whole. One thread, so the copy the waiting answer
// was prepared from is the one forgotten.
TEST_F(PreparedFileTest, AnAnswerWaitingForRoomKeepsItsFileWhenTheFileChanges)
{
    RunningHttpServer::Options options = settlingAfter(0ms);
    options.threads = 1;
    options.fileCacheLimits.memoryFileBytes = 16 * 1024 * 1024;
    const RunningHttpServer server(options);
    const fs::path path = folder() / "waiting.bin";
    const std::string before = randomBytes(8 * 1024 * 1024, 4);
    const std::string after = randomBytes(1024, 5);
    writeFile(path, before);
    const Case get{"waiting", request("GET", "/prepared/waiting.bin")};
    ask(server, get); // prepares it

    // Only the start of the answer is read: the rest cannot all be on its way.
    asio::io_context context;
    tcp::socket reader(context);
    reader.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    const timeval deadline{10, 0};
    ::setsockopt(reader.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    asio::write(reader, asio::buffer(get.request));
    std::string received(64 * 1024, '\0');
    asio::read(reader, asio::buffer(received));

    replace(path, after);
    HttpClient other(server.port());
    EXPECT_TRUE(other.request("/prepared/waiting.bin").body == after);

    const std::size_t headerSize = received.find("\r\n\r\n") + 4;
    received.resize(headerSize + before.size());
    asio::read(reader, asio::buffer(received.data() + 64 * 1024, received.size() - 64 * 1024));
    EXPECT_TRUE(bodyOf(received) == before) << "the waiting answer changed on its way";
}

TEST(PreparedFilesTest, AThreadsPreparedFilesHoldNoMoreThanTheCache)
{
    TempDir files;
    FileCache::Limits limits;
    limits.settleTime = 0ms;
    FileCache cache(limits);
    const fs::path path = files.write("a.txt", "first");
    const auto prepare = [&] {
        const std::optional<FileIdentity> identity = examined(path);
        std::error_code ec;
        bool kept = false;
        auto file = cache.open(path, *identity, ec, kept);
        EXPECT_TRUE(kept && !ec);
        PreparedFiles::forThisThread(cache).keep(
            path.native(), false, std::make_shared<const PreparedFile>(ServedFile{file, "text/plain", false}));
        return *identity;
    };

    const FileIdentity first = prepare();
    PreparedFiles& prepared = PreparedFiles::forThisThread(cache);
    EXPECT_NE(prepared.find(path.native(), false, first), nullptr);
    EXPECT_EQ(prepared.find(path.native(), true, first), nullptr) << "prepared as its own file, not as a sibling";

    rewriteVisibly(path, "second");
    const std::optional<FileIdentity> second = examined(path);
    EXPECT_EQ(prepared.find(path.native(), false, *second), nullptr) << "a changed file is not the prepared one";
    // Opening the changed file drops the old one from the cache; the thread lets go of its copy.
    std::error_code ec;
    EXPECT_TRUE(cache.open(path, *second, ec));
    EXPECT_EQ(PreparedFiles::forThisThread(cache).size(), 0u);

    prepare();
    EXPECT_EQ(PreparedFiles::forThisThread(cache).size(), 1u);
    const FileCache other;
    EXPECT_EQ(PreparedFiles::forThisThread(other).size(), 0u) << "kept for another cache";
}

} // namespace
