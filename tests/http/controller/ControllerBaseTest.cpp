/*
 * Tests how ControllerBase builds answers, each run on a RecordingSession through answerOf.
 * Success envelopes are raw-deflated with a full flush and no final block, while error answers and
 * redirects go out uncompressed. Further cases cover MIME types by extension, and file answers
 * with gzip siblings, If-Modified-Since and HEAD, all served from a FileAnswerTest temporary
 * directory whose files get fixed modification times. The last tests check that each thread gets
 * its own database connection, set up through ScopedHttpConfig and ThreadConnection::use, and that
 * a failed first connect is retried.
 */
#include "ControllerBase.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/error.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "BeastMessages.hpp"
#include "Router.hpp"
#include "db/Connection.hpp"
#include "db/Statement.hpp"
#include "support/LogCapture.hpp"
#include "support/PositionalReading.hpp"
#include "support/TempDir.hpp"
#include "support/TestDatabase.hpp"
#include "support/http/RouteTestSupport.hpp"

namespace {

namespace fs = std::filesystem;
using Velmora::HTTP::ControllerBase;
using Velmora::TestSupport::inflateRaw;
using Velmora::TestSupport::LogCapture;
using Velmora::TestSupport::makeRequest;
using Velmora::TestSupport::RecordedAnswer;
using Velmora::TestSupport::RecordingSession;
using Velmora::TestSupport::ScopedHttpConfig;
using Velmora::TestSupport::TempDir;
using Velmora::TestSupport::TestDatabase;
using Fields = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// Runs one ControllerBase answer on a recording session.
template <class Answer>
RecordedAnswer answerOf(Answer&& answer)
{
    // Every ControllerBase answer is a static call that writes into the session, so the recorder
    // is where the result lands.
    RecordingSession session;
    answer(session);
    EXPECT_EQ(session.answers.size(), 1u);
    // Exactly one answer is expected; on any other count the test has already failed, and a
    // default RecordedAnswer stands in so the caller's checks fail instead of reading past an
    // empty vector.
    return session.answers.empty() ? RecordedAnswer{} : session.answers.front();
}

// What a raw inflater meets in `compressed`: whether a block marked final
// came, and whether the stream ended with the full flush's empty stored block.
struct DeflateShape {
    // True only when inflate returned Z_STREAM_END, which it does once it has decoded a block with
    // the final bit set.
    bool finalBlock;
    // True when the last four bytes are 00 00 FF FF, the LEN and NLEN of the empty stored block
    // that a full or sync flush writes.
    bool endsWithFullFlush;
};

// Decodes the whole body into a 1 MiB buffer, 1,048,576 bytes, which is enough for the largest
// text used here (500,000 bytes). Only the returned status and the body's tail are looked at; the
// inflated bytes themselves are thrown away.
DeflateShape shapeOf(const std::string& compressed)
{
    z_stream stream{};
    // A window of -15 means raw deflate: no zlib or gzip header or trailer is expected, matching
    // what the answers send.
    inflateInit2(&stream, -15);
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // With Z_SYNC_FLUSH, an input that ends without a final block leaves inflate short of
    // Z_STREAM_END, and that is exactly the case these tests want.
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    inflateEnd(&stream);
    return {status == Z_STREAM_END,
            compressed.size() >= 4 && compressed.substr(compressed.size() - 4) == std::string("\x00\x00\xFF\xFF", 4)};
}

// --- JSON envelope --------------------------------------------------------------------

TEST(ControllerBaseTest, SuccessAnswerIsTheEnvelopeRawDeflatedWithoutFinalBlock)
{
    const auto request = makeRequest("/api/ac/events");
    const RecordedAnswer answer =
        answerOf([&](auto& session) { ControllerBase::responseOkRequest(session, request, "events", "[]"); });
    EXPECT_EQ(answer.status, 200u);
    // The header order is asserted exactly, so adding or reordering a header in the success answer
    // breaks this test.
    EXPECT_EQ(answer.headerNames(), (Names{"Server", "Content-Type", "Content-Encoding", "Content-Length"}));
    EXPECT_EQ(answer.header("Server"), "boost-beast");
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.header("Content-Encoding"), "deflate");
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size()));
    // The envelope has a space after the comma, and the data is inserted under the given key as
    // raw JSON, not quoted.
    EXPECT_EQ(inflateRaw(answer.body), R"({"status":"success", "events":[]})");
    const DeflateShape shape = shapeOf(answer.body);
    // No final block means a client's inflater stays open after the body; the trailing flush block
    // still lets it emit every byte.
    EXPECT_FALSE(shape.finalBlock);
    EXPECT_TRUE(shape.endsWithFullFlush);
    EXPECT_TRUE(answer.keepAlive);
}

// Covers empty, one-byte, random (incompressible) and highly repetitive inputs, which together
// reach both ends of the compressor's output size.
TEST(ControllerBaseTest, CompressionRoundTripsLargeAndBinaryTextsWithinItsBound)
{
    std::mt19937 random(7);
    std::string noise(300000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    const std::string repetitive(500000, 'a');
    for (const std::string& input : {std::string(), std::string("x"), noise, repetitive}) {
        boost::system::error_code ec;
        const std::string compressed = ControllerBase::getDeflateCompressedOutput(input, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(inflateRaw(compressed), input);
        const std::size_t n = input.size();
        // The bound is n + ceil(n/8) + ceil(n/64) + 11. For the 300,000-byte noise that is 300000
        // + 37500 + 4688 + 11 = 342199; for the empty text it is 11.
        EXPECT_LE(compressed.size(), n + (n + 7) / 8 + (n + 63) / 64 + 11);
        EXPECT_FALSE(shapeOf(compressed).finalBlock);
    }
}

// --- error answers and redirect ---------------------------------------------------------

TEST(ControllerBaseTest, ErrorAnswersCarryTheirJsonBodyUncompressed)
{
    struct Case {
        // A plain function pointer works because each error answer is a static member taking only
        // the session and the request.
        void (*answer)(Velmora::HTTP::BaseSession&, const Velmora::HTTP::Request&);
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {&ControllerBase::responseBadRequest, 400, R"({"error":"bad_request"})"},
        {&ControllerBase::responseNotFound, 404, R"({"error":"not_found"})"},
        {&ControllerBase::responseServerError, 500, R"({"error":"server_error"})"},
    };
    const auto request = makeRequest("/x");
    for (const Case& c : cases) {
        const RecordedAnswer answer = answerOf([&](auto& session) { c.answer(session, request); });
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        // There is no Content-Encoding header, so the JSON body is sent as written and its byte
        // count is the Content-Length.
        EXPECT_EQ(answer.headerNames(), (Names{"Server", "Content-Type", "Content-Length"}));
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.body.size()));
    }
}

TEST(ControllerBaseTest, AnswersFollowTheRequestsVersionAndKeepAlive)
{
    struct Case {
        unsigned version;
        Fields fields;
        bool keepAlive;
        Names headers;
    };
    // Version 11 is HTTP/1.1, which defaults to keep-alive; 10 is HTTP/1.0, which defaults to
    // close. A Connection header appears only when the request asks for the opposite of its
    // version's default.
    const std::vector<Case> cases = {
        {11, {}, true, {"Server", "Content-Type", "Content-Length"}},
        {11, {{"Connection", "close"}}, false, {"Server", "Content-Type", "Connection", "Content-Length"}},
        {10, {}, false, {"Server", "Content-Type", "Content-Length"}},
        {10, {{"Connection", "keep-alive"}}, true, {"Server", "Content-Type", "Connection", "Content-Length"}},
    };
    for (const Case& c : cases) {
        const auto request = makeRequest("/x", "GET", c.fields, c.version);
        const RecordedAnswer answer =
            answerOf([&](auto& session) { ControllerBase::responseNotFound(session, request); });
        EXPECT_EQ(answer.version, c.version);
        EXPECT_EQ(answer.keepAlive, c.keepAlive) << c.version;
        EXPECT_EQ(answer.headerNames(), c.headers) << c.version;
    }
}

TEST(ControllerBaseTest, RedirectHasTheLocationAsGivenAndAnEmptyBody)
{
    const auto request = makeRequest("/result");
    const RecordedAnswer answer = answerOf(
        [&](auto& session) { ControllerBase::responseRedirectRequest(session, request, "/ac/event/5/result?a=b c"); });
    EXPECT_EQ(answer.status, 302u);
    EXPECT_EQ(answer.headerNames(), (Names{"Server", "Content-Type", "Location", "Content-Length"}));
    EXPECT_EQ(answer.header("Location"), "/ac/event/5/result?a=b c");
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.header("Content-Length"), "0");
    EXPECT_TRUE(answer.body.empty());
}

// The extension is taken from the last path component and matched without regard to case. Names
// with no known extension, including .gz archives, a leading-dot name and a dotted folder, fall
// back to application/text.
TEST(ControllerBaseTest, MimeTypeFollowsTheExtensionIgnoringCase)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"INDEX.HTML", "text/html"},
        {"a/b/style.css", "text/css"},
        {"notes.txt", "text/plain"},
        {"app.Js", "application/javascript"},
        {"data.json", "application/json"},
        {"feed.xml", "application/xml"},
        {"f.otf", "font/otf"},
        {"f.ttf", "font/ttf"},
        {"f.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"p.png", "image/png"},
        {"a.JPE", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.jpg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.bmp", "image/bmp"},
        {"a.tif", "image/tiff"},
        {"a.tiff", "image/tiff"},
        {"map.svg", "image/svg+xml"},
        {"map.svgz", "image/svg+xml"},
        {"archive.tar.gz", "application/text"},
        {"README", "application/text"},
        {".htaccess", "application/text"},
        {"dir.html/file", "application/text"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(ControllerBase::mimeType(path), type) << path;
    }
}

// --- file answers -----------------------------------------------------------------------

// Tue, 05 Mar 2024 10:20:30 GMT
const auto FILE_TIME = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours(10) +
                       std::chrono::minutes(20) + std::chrono::seconds(30);
// FILE_TIME written in the HTTP date form expected in Last-Modified and accepted in
// If-Modified-Since.
const std::string FILE_TIME_TEXT = "Tue, 05 Mar 2024 10:20:30 GMT";
const std::string SCRIPT = "console.log('plain');\n";
// The tests only ever compare this body byte for byte; it is never inflated.
const std::string SCRIPT_GZ = std::string("\x1f\x8b compressed stand-in", 21);
const std::string PAGE = "<!doctype html><title>page</title>\n";

class FileAnswerTest : public testing::Test {
protected:
    FileAnswerTest()
    {
        setTime(dir.write("app.js", SCRIPT), FILE_TIME);
        setTime(dir.write("page.html", PAGE), FILE_TIME);
        // One hour later, so that Last-Modified shows which of the two files was sent (11:20:30
        // against 10:20:30).
        setTime(dir.write("app.js.gz", SCRIPT_GZ), FILE_TIME + std::chrono::hours(1));
        // No time is set here because no test reads these files' Last-Modified.
        dir.write("only.css.gz", SCRIPT_GZ);
        dir.write("archive.tar.gz", SCRIPT_GZ);
        fs::create_directories(dir.path() / "folder");
    }

    static void setTime(const fs::path& path, std::chrono::sys_seconds time)
    {
        // last_write_time takes a file_clock time, so the system time is converted with from_sys.
        fs::last_write_time(path, std::chrono::file_clock::from_sys(time));
    }

    // The file path is handed to responseFileRequest directly, so no routing or document root
    // takes part; the URL is built only for the request line.
    RecordedAnswer serve(const std::string& name, const Fields& fields = {}, const std::string& method = "GET") const
    {
        const auto request = makeRequest("/" + name, method, fields);
        return answerOf(
            [&](auto& session) { ControllerBase::responseFileRequest(session, request, dir.path() / name); });
    }

    TempDir dir;
};

TEST_F(FileAnswerTest, GetStreamsTheFileWithCachingHeadersInOrder)
{
    const RecordedAnswer answer = serve("app.js");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.bodyKind, RecordedAnswer::BodyKind::FILE);
    EXPECT_EQ(answer.body, SCRIPT);
    // app.js has a gzip sibling, so what a client gets depends on its Accept-Encoding.
    EXPECT_EQ(answer.headerNames(),
              (Names{"Content-Type", "Vary", "Cache-Control", "Last-Modified", "Server", "Content-Length"}));
    EXPECT_EQ(answer.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(answer.header("Content-Type"), "application/javascript");
    // 604800 seconds is 7 × 24 × 3600, one week.
    EXPECT_EQ(answer.header("Cache-Control"), "public, max-age=604800, immutable");
    EXPECT_EQ(answer.header("Last-Modified"), FILE_TIME_TEXT);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(SCRIPT.size()));
}

TEST_F(FileAnswerTest, GzipSiblingIsChosenOnlyWhenAccepted)
{
    struct Case {
        std::string acceptEncoding;
        bool sibling;
    };
    // Going by these cases, the value is searched for the lowercase token "gzip",
    // case-sensitively, and quality values are not weighed. So "x-gzip" and even "gzip;q=0" get
    // the sibling, while "GZIP" and "gzi" do not.
    const std::vector<Case> cases = {
        {"gzip, deflate, br", true}, {"x-gzip", true}, {"gzip;q=0", true}, {"gzip", true}, {"GZIP", false},
        {"deflate, br", false},      {"", false},      {"gzi", false},
    };
    for (const Case& c : cases) {
        const RecordedAnswer answer = serve("app.js", {{"Accept-Encoding", c.acceptEncoding}});
        EXPECT_EQ(answer.status, 200u) << c.acceptEncoding;
        EXPECT_EQ(answer.body, c.sibling ? SCRIPT_GZ : SCRIPT) << c.acceptEncoding;
        EXPECT_EQ(answer.header("Content-Encoding"), c.sibling ? "gzip" : "") << c.acceptEncoding;
        EXPECT_EQ(answer.header("Content-Type"), "application/javascript") << c.acceptEncoding;
        // The sibling is sent with its own modification time, not the plain file's.
        EXPECT_EQ(answer.header("Last-Modified"), c.sibling ? "Tue, 05 Mar 2024 11:20:30 GMT" : FILE_TIME_TEXT);
    }
    const RecordedAnswer gz = serve("app.js", {{"Accept-Encoding", "gzip"}});
    // A gzip answer adds Content-Encoding right after Content-Type; the other headers keep their
    // order.
    EXPECT_EQ(gz.headerNames(), (Names{"Content-Type", "Content-Encoding", "Vary", "Cache-Control", "Last-Modified",
                                       "Server", "Content-Length"}));
}

TEST_F(FileAnswerTest, SiblingAloneServesOnlyClientsThatAcceptGzip)
{
    EXPECT_EQ(serve("only.css", {{"Accept-Encoding", "gzip"}}).body, SCRIPT_GZ);
    EXPECT_EQ(serve("only.css", {{"Accept-Encoding", "gzip"}}).header("Content-Type"), "text/css");
    // Without an Accept-Encoding that includes gzip there is nothing to send, since only.css
    // itself does not exist.
    EXPECT_EQ(serve("only.css").status, 404u);
}

TEST_F(FileAnswerTest, CompressedFileNamedItselfIsAnOrdinaryFile)
{
    const RecordedAnswer answer = serve("archive.tar.gz", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("Content-Type"), "application/text");
    // A file asked for under its .gz name is ordinary content, so it gets no Content-Encoding and
    // only the fallback MIME type.
    EXPECT_FALSE(answer.hasHeader("Content-Encoding"));
}

TEST_F(FileAnswerTest, MissingFilesAndFoldersAreNotFound)
{
    // Directories are not served whether or not the name ends in a slash; they give the same 404
    // body as a missing file.
    for (const std::string name : {"missing.js", "folder", "folder/"}) {
        const RecordedAnswer answer = serve(name);
        EXPECT_EQ(answer.status, 404u) << name;
        EXPECT_EQ(answer.body, R"({"error":"not_found"})") << name;
    }
}

TEST_F(FileAnswerTest, IfModifiedSinceNotOlderThanTheFileGetsNotModified)
{
    struct Case {
        std::string since;
        unsigned status;
    };
    // A 304 is given when the client's date is the same as or later than the file's time; one
    // second earlier gets the full file. Only the exact form "Www, DD Mon YYYY HH:MM:SS GMT" with
    // a matching weekday and a valid date counts.
    const std::vector<Case> cases = {
        {FILE_TIME_TEXT, 304},
        {"Tue, 05 Mar 2024 10:20:29 GMT", 200},
        {"Wed, 01 Jan 2031 00:00:00 GMT", 304},
        {"yesterday", 200},
        {"Mon, 05 Mar 2024 10:20:30 GMT", 200}, // wrong weekday: not a date
        {"", 200},
        // Anything but the one form is no date and is ignored, never read half.
        {"Sat, 01 Jan 2000 00:00 GMT", 200},
        {"Tue, 05 Mar 2024 10:20 GMT", 200},
        {"Tue,  05 Mar 2024 10:20:30 GMT", 200},
        {"Tue, 05 Mar 2024 10:20:30 UTC", 200},
        {"Tue, 05 Mar 2024 24:00:00 GMT", 200},
        {"Tue, 05 Mar 2024 10:60:30 GMT", 200},
        {"Tue, 05 Mar 2024 10:20:60 GMT", 200},
        {"Thu, 31 Feb 2031 10:20:30 GMT", 200},
        {"Wed, 01 Foo 2031 00:00:00 GMT", 200},
        {"Wed, 0x Jan 2031 00:00:00 GMT", 200},
        {"Wednesday, 01-Jan-31 00:00:00 GMT", 200},
        {"Wed Jan  1 00:00:00 2031", 200},
        {"Wed, 01 Jan 2031 00:00:00 GMT\x01", 200},
    };
    for (const Case& c : cases) {
        const RecordedAnswer answer = serve("app.js", {{"If-Modified-Since", c.since}});
        EXPECT_EQ(answer.status, c.status) << c.since;
        if (c.status == 304) {
            EXPECT_EQ(answer.bodyKind, RecordedAnswer::BodyKind::EMPTY);
            // A 304 carries Vary only, as the full answer would, and no Server or Content-Length.
            EXPECT_EQ(answer.headerNames(), Names{"Vary"}) << "no Server, no Content-Length; Vary as the 200's";
        }
    }
    const RecordedAnswer closing = serve("app.js", {{"If-Modified-Since", FILE_TIME_TEXT}, {"Connection", "close"}});
    EXPECT_EQ(closing.status, 304u);
    // Connection: close is still announced on a 304.
    EXPECT_EQ(closing.headerNames(), (Names{"Vary", "Connection"}));
}

TEST_F(FileAnswerTest, HeadGivesTheHeadersOfGetWithoutBody)
{
    for (const Fields& fields : std::vector<Fields>{{}, {{"Accept-Encoding", "gzip"}}}) {
        const RecordedAnswer get = serve("app.js", fields);
        const RecordedAnswer head = serve("app.js", fields, "HEAD");
        EXPECT_EQ(head.status, 200u);
        EXPECT_EQ(head.bodyKind, RecordedAnswer::BodyKind::EMPTY);
        // HEAD gives exactly the GET's headers, including the Content-Length of whichever file GET
        // would send.
        EXPECT_EQ(head.headers, get.headers);
    }
    EXPECT_EQ(serve("app.js", {{"Accept-Encoding", "gzip"}}, "HEAD").header("Content-Length"),
              std::to_string(SCRIPT_GZ.size()));
    // As the GET would be: not modified since the date the client holds.
    const RecordedAnswer unchanged = serve("app.js", {{"If-Modified-Since", FILE_TIME_TEXT}}, "HEAD");
    EXPECT_EQ(unchanged.status, 304u);
    EXPECT_EQ(unchanged.bodyKind, RecordedAnswer::BodyKind::EMPTY);
}

TEST_F(FileAnswerTest, PagesAreSentForRevalidationOtherFilesForAWeek)
{
    const RecordedAnswer page = serve("page.html");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, PAGE);
    // There is no Vary here because page.html has no gzip sibling.
    EXPECT_EQ(page.headerNames(), (Names{"Content-Type", "Cache-Control", "Last-Modified", "Server", "Content-Length"}));
    EXPECT_EQ(page.header("Cache-Control"), "no-cache");
    // no-cache still lets the client revalidate and receive a 304.
    EXPECT_EQ(serve("page.html", {{"If-Modified-Since", FILE_TIME_TEXT}}).status, 304u);
    EXPECT_EQ(serve("app.js").header("Cache-Control"), "public, max-age=604800, immutable");
}

TEST_F(FileAnswerTest, NamesTheFileSystemCannotHoldAreNotFound)
{
    // The link points to its own name, so resolving loop/x.js fails with too many symbolic links.
    fs::create_directory_symlink("loop", dir.path() / "loop");
    // Components of 300 characters exceed the 255-byte name limit of common Linux file systems,
    // and 5000 characters exceed the usual 4096-byte path limit. Every such failure must map to
    // 404, not 500.
    for (const std::string& name : {std::string(300, 'a'), std::string(300, 'a') + "/x.js", "app.js/" + std::string(300, 'b'),
                                   std::string("loop/x.js"), std::string(5000, 'c')}) {
        const RecordedAnswer answer = serve(name);
        EXPECT_EQ(answer.status, 404u) << name.size();
        EXPECT_EQ(answer.body, R"({"error":"not_found"})") << name.size();
    }
}

TEST_F(FileAnswerTest, FileThatCannotBeOpenedIsServerError)
{
    // Root ignores permission bits, so the open would succeed and the test could not reach its
    // failure.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens any file";
    }
    fs::permissions(dir.path() / "app.js", fs::perms::none);
    // Lines queued earlier are flushed first, so the capture counts only the two lines this test
    // causes.
    Velmora::HTTP::Router::errorLines().flushAll();
    LogCapture log;
    EXPECT_EQ(serve("app.js").status, 500u);
    EXPECT_EQ(serve("app.js", {}, "HEAD").status, 500u);
    // One line each for GET and HEAD, so HEAD opens the file too.
    EXPECT_EQ(log.countContaining(spdlog::level::err, "Cannot open file " + (dir.path() / "app.js").string()), 2u)
        << log.dump();
    // Read and write access is given back so the file is an ordinary one again once the test ends.
    fs::permissions(dir.path() / "app.js", fs::perms::owner_all);
}

// Without a known document root (no configuration) a page is not looked up
// relative to the working directory.
TEST(ControllerBaseTest, DocumentFilesNeedAKnownDocumentRoot)
{
    const std::filesystem::path probe = std::filesystem::current_path() / "velmora-document-root-probe.html";
    // The probe really exists in the working directory, so a 404 shows that lookup did not fall
    // back to that directory.
    std::ofstream(probe) << "<html></html>";
    RecordingSession session;
    ControllerBase::responseDocumentFile(session, makeRequest("/velmora-document-root-probe.html"),
                                         probe.filename());
    // The probe is removed before any ASSERT can end the test early and leave it behind.
    std::filesystem::remove(probe);
    ASSERT_EQ(session.answers.size(), 1u);
    EXPECT_EQ(session.answers.front().status, 404u);
}

// --- the thread's connection ---------------------------------------------------------------

TEST(ControllerBaseConnectionTest, EachThreadKeepsItsOwnConnection)
{
    TestDatabase database;
    // The configuration points the HTTP layer at the test database for the length of this scope.
    ScopedHttpConfig config(&database);

    Velmora::DB::Connection& first = ControllerBase::getConnection();
    // Repeated calls on one thread return the same connection object.
    EXPECT_EQ(&ControllerBase::getConnection(), &first);
    // SELECT DATABASE() shows the connection is open on the test database, not on some default
    // schema.
    const auto row = Velmora::TestSupport::firstRawRow(Velmora::DB::Statement("SELECT DATABASE()"), first, 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(0, false), database.name());

    const Velmora::DB::Connection* other = nullptr;
    // The settings are copied into the lambda and handed to the new thread through
    // ThreadConnection::use, since a fresh thread has no settings of its own.
    std::thread([&, settings = Velmora::TestSupport::httpTestConnectionSettings()] {
        Velmora::HTTP::ThreadConnection::use(settings);
        other = &ControllerBase::getConnection();
        // The thread closes its connection before ending; only the address is compared afterwards,
        // and it is never used.
        ControllerBase::closeConnection();
    }).join();
    EXPECT_NE(other, &first);

    // A thread handed no settings does not connect with some other thread's.
    std::thread([] { EXPECT_THROW(ControllerBase::getConnection(), std::runtime_error); }).join();
}

TEST(ControllerBaseConnectionTest, FailedFirstConnectionIsTriedAgainOnTheNextCall)
{
    {
        // A default ScopedHttpConfig gives settings that cannot connect. Both calls throw, which
        // shows a failure is not kept as the thread's connection.
        ScopedHttpConfig unreachable;
        EXPECT_THROW(ControllerBase::getConnection(), std::runtime_error);
        EXPECT_THROW(ControllerBase::getConnection(), std::runtime_error);
    }
    TestDatabase database;
    ScopedHttpConfig config(&database);
    // Once reachable settings are in place, the next call connects without any reset.
    EXPECT_NO_THROW(ControllerBase::getConnection());
}

} // namespace
