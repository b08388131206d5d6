/*
 * Tests the simulated game server's support code against the writer's own UDP classes. The packet
 * encoder's output must decode back field for field and match exact wire bytes and lengths.
 * SimServer must answer and record requests and replay scripts in time order, and SessionLogWriter
 * must write the expected log lines. DemoSession and LoadRun must produce sessions whose datagram
 * counts follow from their options. WriterPeer plays the writer's side as a plain loopback UDP
 * socket that SimServer sends to when writerPort is set; decodeAs requires every datagram to be
 * read to its last byte.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ac/udp/GetCarInfo.hpp"
#include "ac/udp/GetSessionInfo.hpp"
#include "ac/udp/ACSMEnhancedUDP.hpp"
#include "ac/udp/PacketReader.hpp"
#include "ac/udp/PacketType.hpp"
#include "ac/udp/PacketWriter.hpp"
#include "ac/udp/RealtimePositionInterval.hpp"
#include "ac/udp/SendChat.hpp"
#include "support/TempDir.hpp"
#include "support/simserver/DemoSession.hpp"
#include "support/simserver/LoadRun.hpp"
#include "support/simserver/ServerPacketEncoder.hpp"
#include "support/simserver/SessionLogWriter.hpp"
#include "support/simserver/SimServer.hpp"
#include "util/Util.hpp"

using namespace Velmora::TestSupport;
namespace UDP = Velmora::AC::UDP;
using namespace std::chrono_literals;

namespace {

// The writer's end of the link, reduced to a socket: sends requests built by
// the writer's own request classes and receives what the simulator sends.
class WriterPeer {
public:
    WriterPeer()
    {
        // A UDP socket bound to loopback port 0; getsockname then reads back the port the kernel
        // chose, which the tests pass to SimServer as writerPort.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A 4 MiB receive buffer lets the bursts of a fast replay queue up until drain reads them.
        int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~WriterPeer() { ::close(fd_); }

    std::uint16_t port() const { return port_; }

    void send(std::uint16_t serverPort, const UDP::RequestPacket& request)
    {
        // Requests are built in a 1000-byte stack buffer, and only writer.length() bytes are sent.
        std::uint8_t buffer[1000];
        UDP::PacketWriter writer(buffer);
        request.writeTo(writer);
        sendRaw(serverPort, Bytes(buffer, buffer + writer.length()));
    }
    void sendRaw(std::uint16_t serverPort, const Bytes& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(serverPort);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::optional<Bytes> receive(int timeoutMs = 10000)
    {
        pollfd p{fd_, POLLIN, 0};
        // A timeout or a poll error yields nullopt; a recv error yields an empty datagram rather
        // than nullopt.
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return std::nullopt;
        }
        Bytes buffer(10000);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        buffer.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return buffer;
    }
    // Everything that arrives until the line stays quiet for `quietMs`.
    std::vector<Bytes> drain(int quietMs = 300)
    {
        std::vector<Bytes> out;
        // Stops at the first gap of `quietMs` with no datagram, so the wait after the last
        // datagram always lasts at least that long.
        while (auto d = receive(quietMs)) {
            out.push_back(*d);
        }
        return out;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Decodes with the writer's classes the way its receiver does; the reader
// must end exactly at the end of the datagram.
template <class Packet>
Packet decodeAs(const Bytes& d, std::uint8_t type)
{
    EXPECT_FALSE(d.empty());
    // The reader starts at offset 0 and must end at the size, so the packet's constructor reads
    // the type byte as well.
    EXPECT_EQ(d.at(0), type);
    UDP::PacketReader reader(d.data(), d.size());
    Packet packet(reader);
    // Stopping short of the end would leave bytes that the class does not read.
    EXPECT_EQ(reader.offset(), d.size()) << "type " << int(type);
    return packet;
}

// Every datagram of the simulated server decodes completely with its class.
void expectDecodesExactly(const Bytes& d)
{
    switch (d.at(0)) {
    // Both session types share one layout and decode with Session.
    case UDP::NEW_SESSION:
    case UDP::SESSION_INFO:
        decodeAs<UDP::Session>(d, d[0]);
        break;
    case UDP::NEW_CONNECTION:
        decodeAs<UDP::NewConnection>(d, d[0]);
        break;
    case UDP::CONNECTION_CLOSED:
        decodeAs<UDP::ConnectionClosed>(d, d[0]);
        break;
    case UDP::CAR_UPDATE:
        decodeAs<UDP::CarUpdate>(d, d[0]);
        break;
    case UDP::CAR_INFO:
        decodeAs<UDP::CarInfo>(d, d[0]);
        break;
    case UDP::END_SESSION:
        decodeAs<UDP::SessionEnd>(d, d[0]);
        break;
    case UDP::CHAT:
        decodeAs<UDP::Chat>(d, d[0]);
        break;
    case UDP::CLIENT_LOADED:
        decodeAs<UDP::ClientLoaded>(d, d[0]);
        break;
    case UDP::LAP_COMPLETED:
        decodeAs<UDP::LapCompleted>(d, d[0]);
        break;
    case UDP::CLIENT_EVENT:
        decodeAs<UDP::ClientEvent>(d, d[0]);
        break;
    case UDP::ACSM_SECTOR_COMPLETED:
        decodeAs<UDP::ACSMSectorCompleted>(d, d[0]);
        break;
    case UDP::ACSM_TYRE_CHANGED:
        decodeAs<UDP::ACSMTyreChanged>(d, d[0]);
        break;
    // A version datagram is checked only for its length of two bytes.
    case UDP::VERSION:
        EXPECT_EQ(d.size(), 2u);
        break;
    default:
        ADD_FAILURE() << "unexpected type " << int(d[0]);
    }
}

std::string hex(const Bytes& bytes)
{
    std::string out;
    char b[4];
    for (std::uint8_t v : bytes) {
        // Each byte becomes two upper-case hex digits, with a space before every byte but the
        // first: {0x3A, 0x07} gives "3A 07". b holds the space, the two digits and the terminator.
        std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", v);
        out += b;
    }
    return out;
}

UDP::Session sampleSession()
{
    UDP::Session s;
    s.version = 4;
    s.sessionIndex = 1;
    s.currentSessionIndex = 1;
    s.sessionCount = 3;
    // A non-ASCII server name checks that UTF-32 text survives encoding.
    s.serverName = U"Sim \U0001F3C1";
    s.track = "ks_square";
    s.trackConfig = "short";
    s.name = "Qualify";
    s.type = 2;
    s.time = 15;
    s.laps = 0;
    s.waitTime = 60;
    s.ambientTemp = 21;
    s.roadTemp = 29;
    s.weather = "3_clear";
    // A negative elapsed time must survive the round trip as well.
    s.elapsedMs = -5000;
    return s;
}

// Car id 1 is the seat the tests later ask about with GetCarInfo(1) and disconnect.
SimDriver driverOne()
{
    SimDriver d;
    d.carId = 1;
    d.name = "Zoë Test";
    d.guid = "76561198000000042";
    d.team = "Team Z";
    d.carModel = "velmora_gt";
    d.carSkin = "blue";
    return d;
}

} // namespace

TEST(ServerPacketEncoderTest, EveryPacketDecodesBackWithTheWritersDecoders)
{
    const UDP::Session session = sampleSession();
    // Both encodings must decode into a Session with the same fields.
    for (auto [type, bytes] : {std::pair{UDP::NEW_SESSION, ServerPacketEncoder::newSession(session)},
                               std::pair{UDP::SESSION_INFO, ServerPacketEncoder::sessionInfo(session)}}) {
        const auto back = decodeAs<UDP::Session>(bytes, type);
        EXPECT_EQ(back.serverName, session.serverName);
        EXPECT_EQ(back.track, "ks_square");
        EXPECT_EQ(back.trackConfig, "short");
        EXPECT_EQ(back.name, "Qualify");
        EXPECT_EQ(back.sessionCount, 3);
        EXPECT_EQ(back.type, 2);
        EXPECT_EQ(back.time, 15);
        EXPECT_EQ(back.waitTime, 60);
        EXPECT_EQ(back.roadTemp, 29);
        EXPECT_EQ(back.weather, "3_clear");
        EXPECT_EQ(back.elapsedMs, -5000);
    }

    UDP::NewConnection joined;
    joined.driverName = U"Zoë";
    joined.driverGuid = U"76561198000000042";
    joined.carId = 7;
    joined.carModel = "velmora_gt";
    joined.carSkin = "";
    const auto j = decodeAs<UDP::NewConnection>(ServerPacketEncoder::encode(joined), UDP::NEW_CONNECTION);
    EXPECT_EQ(j.driverName, U"Zoë");
    EXPECT_EQ(j.driverGuid, U"76561198000000042");
    EXPECT_EQ(j.carId, 7);
    EXPECT_EQ(j.carModel, "velmora_gt");
    EXPECT_EQ(j.carSkin, "");
    UDP::ConnectionClosed left;
    // Copies only the ConnectionEvent part of `joined` into `left`, giving it the same car and
    // driver fields.
    static_cast<UDP::ConnectionEvent&>(left) = joined;
    EXPECT_EQ(decodeAs<UDP::ConnectionClosed>(ServerPacketEncoder::encode(left), UDP::CONNECTION_CLOSED).carId, 7);

    UDP::CarInfo info;
    info.carId = 3;
    info.isConnected = true;
    info.carModel = U"m";
    info.carSkin = U"s";
    info.driverName = U"n";
    info.driverTeam = U"t";
    info.driverGuid = U"42";
    const auto i = decodeAs<UDP::CarInfo>(ServerPacketEncoder::encode(info), UDP::CAR_INFO);
    EXPECT_TRUE(i.isConnected);
    EXPECT_EQ(i.driverTeam, U"t");
    EXPECT_EQ(i.driverGuid, U"42");

    UDP::LapCompleted lap;
    lap.carId = 2;
    lap.lapTime = 83456;
    lap.cuts = 1;
    lap.cars = {UDP::CarLap{}, UDP::CarLap{}};
    lap.cars[1].carId = 2;
    lap.cars[1].time = 170000;
    lap.cars[1].laps = 2;
    lap.cars[1].hasFinished = true;
    lap.gripLevel = 0.97f;
    const auto l = decodeAs<UDP::LapCompleted>(ServerPacketEncoder::encode(lap), UDP::LAP_COMPLETED);
    EXPECT_EQ(l.lapTime, 83456u);
    EXPECT_EQ(l.carCount, 2);
    ASSERT_EQ(l.cars.size(), 2u);
    EXPECT_EQ(l.cars[1].time, 170000u);
    EXPECT_EQ(l.cars[1].laps, 2);
    EXPECT_TRUE(l.cars[1].hasFinished);
    EXPECT_FLOAT_EQ(l.gripLevel, 0.97f);

    UDP::SessionEnd end;
    end.filename = U"results/x.json";
    EXPECT_EQ(decodeAs<UDP::SessionEnd>(ServerPacketEncoder::encode(end), UDP::END_SESSION).filename, end.filename);

    UDP::ACSMTyreChanged tyre;
    tyre.carId = 4;
    tyre.tyre = "SM";
    EXPECT_EQ(decodeAs<UDP::ACSMTyreChanged>(ServerPacketEncoder::encode(tyre), UDP::ACSM_TYRE_CHANGED).tyre, "SM");

    const auto update = SimCircuit().carUpdate(5, 0.25f, 50.0f);
    const auto u = decodeAs<UDP::CarUpdate>(ServerPacketEncoder::encode(update), UDP::CAR_UPDATE);
    // A quarter lap from the middle of the first side: the middle of the second.
    EXPECT_FLOAT_EQ(u.position.x, 400.0f);
    EXPECT_FLOAT_EQ(u.position.z, 200.0f);
    EXPECT_FLOAT_EQ(u.velocity.z, 50.0f);
    EXPECT_FLOAT_EQ(u.normalizedSplinePos, 0.25f);
    EXPECT_FLOAT_EQ(u.speed, 180.0f);
}

TEST(ServerPacketEncoderTest, WireBytesAndLengths)
{
    UDP::ClientLoaded loaded;
    loaded.carId = 7;
    UDP::ACSMSectorCompleted sector;
    sector.carId = 2;
    sector.sector = 1;
    sector.time = 0x01020304;
    sector.cuts = 3;
    UDP::Chat chat;
    chat.carId = 3;
    chat.message = ServerPacketEncoder::toUtf32("Hi");
    UDP::ClientEvent wall;
    wall.eventType = UDP::ClientEvent::COLLISION_WITH_ENV;
    wall.carId = 1;
    wall.otherCarId = 9; // not on the wire for a wall
    wall.impactSpeed = 1.0f;
    UDP::ClientEvent car = wall;
    car.eventType = UDP::ClientEvent::COLLISION_WITH_CAR;

    // Multi-byte numbers go out lowest byte first: the sector time 0x01020304 appears as 04 03 02
    // 01, and the chat text follows a count byte of 2 with each character in four bytes.
    const std::vector<std::pair<Bytes, std::string>> cases{
        {ServerPacketEncoder::encode(loaded), "3A 07"},
        {ServerPacketEncoder::version(), "38 04"},
        {ServerPacketEncoder::encode(sector), "96 02 01 04 03 02 01 03"},
        {ServerPacketEncoder::encode(chat), "39 03 02 48 00 00 00 69 00 00 00"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(hex(bytes), expected);
    }
    // The first 20 hex characters cover the first 7 bytes and 23 cover 8. The car collision has
    // one byte more, the other car's id 09, and both events show the impact speed 1.0f as 00 00 80
    // 3F.
    EXPECT_EQ(hex(ServerPacketEncoder::encode(wall)).substr(0, 20), "82 0B 01 00 00 80 3F");
    EXPECT_EQ(hex(ServerPacketEncoder::encode(car)).substr(0, 23), "82 0A 01 09 00 00 80 3F");

    // Lengths: a car update is 33 bytes; a lap with no rows 12, each row 8 more;
    // the wall collision has no other-car byte, so the impact speed starts at byte 3.
    EXPECT_EQ(ServerPacketEncoder::encode(UDP::CarUpdate{}).size(), 33u);
    UDP::LapCompleted lap;
    EXPECT_EQ(ServerPacketEncoder::encode(lap).size(), 12u);
    lap.cars.resize(3);
    EXPECT_EQ(ServerPacketEncoder::encode(lap).size(), 36u);
    EXPECT_EQ(ServerPacketEncoder::encode(wall).size(), 3u + 4 + 24);
    EXPECT_EQ(ServerPacketEncoder::encode(car).size(), 4u + 4 + 24);
    // Decoding the wall event gives NO_OTHER_CAR, not the 9 that was set, because that byte is not
    // sent.
    EXPECT_EQ(decodeAs<UDP::ClientEvent>(ServerPacketEncoder::encode(wall), UDP::CLIENT_EVENT).otherCarId,
              UDP::ClientEvent::NO_OTHER_CAR);
    EXPECT_EQ(decodeAs<UDP::ClientEvent>(ServerPacketEncoder::encode(car), UDP::CLIENT_EVENT).otherCarId, 9);

    // Texts that do not fit their count byte are refused, not cut.
    UDP::ACSMTyreChanged tyre;
    // 256 characters is one more than a count byte can hold.
    tyre.tyre = std::string(256, 'x');
    EXPECT_THROW(ServerPacketEncoder::encode(tyre), std::runtime_error);
    UDP::SessionEnd end;
    end.filename = std::u32string(256, U'x');
    EXPECT_THROW(ServerPacketEncoder::encode(end), std::runtime_error);
    // Input that is not valid UTF-8 throws std::range_error.
    EXPECT_THROW(ServerPacketEncoder::toUtf32("\xC3"), std::range_error);
}

TEST(SimServerTest, AnswersCarAndSessionRequestsAndRecordsEveryRequest)
{
    SimServer server; // writer port 0: answers go to whoever asked
    ASSERT_NE(server.port(), 0);
    WriterPeer writer;
    // Car 1 is seated before any request, so its car-info answer carries this driver.
    server.seat(driverOne());

    // Before a session exists a session-info request is recorded, not answered.
    writer.send(server.port(), UDP::GetSessionInfo());
    // waitForRequest sees the request even though no answer goes out; receive(200) then confirms
    // that none arrives.
    ASSERT_TRUE(server.waitForRequest(UDP::GET_SESSION_INFO, 10s));
    EXPECT_FALSE(writer.receive(200));

    writer.send(server.port(), UDP::GetCarInfo(1));
    auto reply = writer.receive();
    ASSERT_TRUE(reply);
    const auto seated = decodeAs<UDP::CarInfo>(*reply, UDP::CAR_INFO);
    EXPECT_EQ(seated.carId, 1);
    EXPECT_TRUE(seated.isConnected);
    EXPECT_EQ(Velmora::Util::utf32toUtf8String(seated.driverName), "Zoë Test");
    EXPECT_EQ(seated.driverGuid, U"76561198000000042");
    EXPECT_EQ(seated.driverTeam, U"Team Z");
    EXPECT_EQ(seated.carModel, U"velmora_gt");

    // An empty slot answers as not connected with empty texts.
    writer.send(server.port(), UDP::GetCarInfo(5));
    reply = writer.receive();
    ASSERT_TRUE(reply);
    const auto empty = decodeAs<UDP::CarInfo>(*reply, UDP::CAR_INFO);
    EXPECT_EQ(empty.carId, 5);
    EXPECT_FALSE(empty.isConnected);
    EXPECT_TRUE(empty.driverName.empty());

    // Once a session is set, session-info requests are answered.
    server.setSession(sampleSession());
    writer.send(server.port(), UDP::GetSessionInfo());
    reply = writer.receive();
    ASSERT_TRUE(reply);
    const auto info = decodeAs<UDP::Session>(*reply, UDP::SESSION_INFO);
    EXPECT_EQ(info.name, "Qualify");
    EXPECT_GE(info.elapsedMs, -5000); // the session's clock runs on

    writer.send(server.port(), UDP::RealtimePositionInterval(500));
    writer.send(server.port(), UDP::ACSMEnhancedUDP());
    writer.send(server.port(), UDP::SendChat(1, "Welcome Zoë !"));
    // A single type byte without the car id.
    writer.sendRaw(server.port(), Bytes{UDP::GET_CAR_INFO}); // cut short: recorded, not answered
    // Waits until three car-info requests are recorded, the truncated one being the third, so all
    // eight requests are in before they are checked.
    ASSERT_TRUE(server.waitForRequest(UDP::GET_CAR_INFO, 2s, 3));
    EXPECT_FALSE(writer.receive(200));

    const std::vector<SimRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 8u);
    std::vector<int> types;
    for (const SimRequest& r : requests) {
        types.push_back(r.type);
    }
    // The eight type bytes in sending order, including the three requests sent before setSession.
    EXPECT_EQ(types, (std::vector<int>{204, 201, 201, 204, 200, 210, 202, 201}));
    EXPECT_EQ(requests[0].sessionIndex, -1);
    EXPECT_EQ(requests[2].carId, 5);
    EXPECT_EQ(requests[4].intervalMs, 500);
    EXPECT_TRUE(requests[5].decoded);
    EXPECT_EQ(requests[6].carId, 1);
    EXPECT_EQ(requests[6].message, "Welcome Zoë !");
    // The truncated car-info request is recorded but not decoded, and it is not answered.
    EXPECT_FALSE(requests[7].decoded);
    EXPECT_EQ(server.countRequests(UDP::GET_CAR_INFO), 3u);
    // Only two car-info answers and one session-info answer went out.
    EXPECT_EQ(server.datagramsSent(), 3u);
}

TEST(SimServerTest, ScriptReplaysInTimeOrderAndKeepsSeatsAndSessionUpToDate)
{
    WriterPeer writer;
    SimServer::Options options;
    options.writerPort = writer.port();
    SimServer server(options);

    SimScript script;
    // Added out of order; equal times keep the order they were added in.
    script.sessionEnd(300ms, "results/end.json")
        .connect(100ms, driverOne())
        .newSession(0ms, sampleSession())
        .clientLoaded(100ms, 1)
        .chat(200ms, 1, "gg")
        .disconnect(250ms, 1);
    // The duration is the latest event time, 300 ms, whatever order the events were added in.
    EXPECT_EQ(script.duration(), 300ms);
    server.play(script, 10.0);
    ASSERT_TRUE(server.waitScriptDone(5s));
    EXPECT_EQ(server.scriptError(), "");
    // Connect and client-loaded both fall at 100 ms and keep the order they were added in, so
    // connect comes first.
    EXPECT_EQ(server.played(), (std::vector<std::string>{"new session Qualify", "connect Zoë Test to car 1",
                                                         "client loaded 1", "chat from car 1",
                                                         "disconnect car 1", "session end"}));

    // One datagram for each script step, in the same order as played().
    const std::vector<Bytes> got = writer.drain();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(decodeAs<UDP::Session>(got[0], UDP::NEW_SESSION).name, "Qualify");
    const auto joined = decodeAs<UDP::NewConnection>(got[1], UDP::NEW_CONNECTION);
    EXPECT_EQ(joined.carId, 1);
    // The joining car's skin comes from driverOne.
    EXPECT_EQ(joined.carSkin, "blue");
    EXPECT_EQ(decodeAs<UDP::ClientLoaded>(got[2], UDP::CLIENT_LOADED).carId, 1);
    EXPECT_EQ(decodeAs<UDP::Chat>(got[3], UDP::CHAT).message, U"gg");
    const auto left = decodeAs<UDP::ConnectionClosed>(got[4], UDP::CONNECTION_CLOSED);
    // The closing datagram still carries the driver's guid, even though the seat is emptied by
    // this step.
    EXPECT_EQ(left.driverGuid, U"76561198000000042");
    EXPECT_EQ(decodeAs<UDP::SessionEnd>(got[5], UDP::END_SESSION).filename, U"results/end.json");

    // The session stays for session-info answers; the seat was emptied.
    EXPECT_TRUE(server.session());
    EXPECT_FALSE(server.driver(1));
}

TEST(SimServerTest, ScriptStopsOnFailureAndOnDestruction)
{
    WriterPeer writer;
    SimServer::Options options;
    options.writerPort = writer.port();
    {
        SimServer server(options);
        // No session log is open: the log line fails and ends the script.
        server.play(SimScript().version(0ms).logLine(10ms, "x").version(20ms));
        ASSERT_TRUE(server.waitScriptDone(5s));
        EXPECT_EQ(server.played(), std::vector<std::string>{"version"});
        // scriptError names the step that failed.
        EXPECT_NE(server.scriptError().find("log line: "), std::string::npos) << server.scriptError();
        ASSERT_TRUE(writer.receive(10000)); // the failed script's version

        // An hour-long script; the destructor must not wait for it. Its first
        // step is awaited, so a slow machine cannot stop the script before it.
        server.play(SimScript().version(0ms).version(1h));
        ASSERT_TRUE(writer.receive(10000));
        // After 50 ms the script is still waiting on its second step.
        EXPECT_FALSE(server.waitScriptDone(50ms));
    }
    EXPECT_TRUE(writer.drain(100).empty()); // the hour-long step never ran
}

TEST(SessionLogWriterTest, LinesAreWhatTheSessionLogReaderParses)
{
    TempDir game;
    SessionLogWriter log(game.path(), "server.log");
    EXPECT_EQ(log.path(), game.path() / "logs" / "session" / "server.log");
    log.line("Some other line");
    log.sectorTime(3, 1, 32456);
    // tyreChange writes two lines, the pit-stop line and the changed-tyres line, both naming the
    // driver.
    log.tyreChange(7, "Zoë Test", "M");
    // partial writes without a newline, so the file ends mid-line until a later write completes
    // it.
    log.partial("Car.onSplit");
    EXPECT_EQ(readFile(log.path()), "Some other line\n"
                                    "Car.onSplitCompleted 3 1 32456\n"
                                    "Pit stop: car (7) Zoë Test is changing tyres\n"
                                    "Zoë Test changed tyres to M\n"
                                    "Car.onSplit");
    // Completes the open line as "Car.onSplitCompleted 0 0 1".
    log.partial("Completed 0 0 1\n");

    // After startNewFile, lines go to the new file; the old file keeps its lines, with the
    // completed partial line last.
    log.startNewFile("next.log");
    log.line("fresh");
    EXPECT_EQ(readFile(game.path() / "logs" / "session" / "next.log"), "fresh\n");
    const std::string old = readFile(game.path() / "logs" / "session" / "server.log");
    EXPECT_EQ(old.substr(old.rfind("Car.onSplit")), "Car.onSplitCompleted 0 0 1\n");
}

TEST(DemoSessionTest, ReplaysAWholeSessionThatTheWritersDecodersRead)
{
    TempDir game;
    WriterPeer writer;
    SimServer::Options options;
    options.writerPort = writer.port();
    SimServer server(options);
    // With demo.sessionLog set, the script writes log lines, and these need an open session log,
    // as the previous test showed.
    server.openSessionLog(game.path(), "demo.log");

    DemoSession::Options demo;
    demo.drivers = 2;
    demo.laps = 2;
    demo.lapSeconds = 5.0;
    demo.updateHz = 4.0;
    demo.sessionLog = true;
    const SimScript script = DemoSession::build(demo);
    server.play(script, 50.0);
    ASSERT_TRUE(server.waitScriptDone(10s));
    ASSERT_EQ(server.scriptError(), "");
    const std::vector<Bytes> got = writer.drain();
    // Every datagram the server counts as sent reached the peer, so none were lost.
    ASSERT_EQ(got.size(), server.datagramsSent());

    std::map<int, int> count;
    std::map<int, float> lastSpline;
    std::map<int, int> lapsOf;
    for (const Bytes& d : got) {
        ++count[d[0]];
        expectDecodesExactly(d);
        UDP::PacketReader reader(d.data(), d.size());
        switch (d[0]) {
        case UDP::CAR_UPDATE: {
            const UDP::CarUpdate u(reader);
            // On the square: one coordinate sits on an edge.
            EXPECT_NEAR(std::min({u.position.x, u.position.z, 400.0f - u.position.x, 400.0f - u.position.z}), 0.0f,
                        0.01f);
            EXPECT_EQ(u.position.y, 0.0f);
            // Spline positions only go forward within a lap.
            if (lastSpline.count(u.carId) && u.normalizedSplinePos < lastSpline[u.carId]) {
                // A drop is allowed only when crossing the line, from a value near 1 back towards
                // 0.
                EXPECT_GT(lastSpline[u.carId], 0.8f);
            }
            lastSpline[u.carId] = u.normalizedSplinePos;
            EXPECT_GT(u.speed, 100.0f);
            break;
        }
        case UDP::LAP_COMPLETED: {
            const UDP::LapCompleted lap(reader);
            EXPECT_EQ(lap.cars.size(), 2u);
            // Car 0 laps in 5000 ms and car 1 in 5100 ms.
            EXPECT_EQ(lap.lapTime, lap.carId == 0 ? 5000u : 5100u);
            ++lapsOf[lap.carId];
            for (const UDP::CarLap& row : lap.cars) {
                if (row.carId == lap.carId) {
                    // The car's own row holds its lap count so far, checked against the running
                    // count of its LAP_COMPLETED datagrams.
                    EXPECT_EQ(row.laps, lapsOf[lap.carId]);
                }
            }
            break;
        }
        case UDP::ACSM_SECTOR_COMPLETED: {
            const UDP::ACSMSectorCompleted sector(reader);
            // Sectors are numbered 0 to 2, three per lap.
            EXPECT_LT(sector.sector, 3);
            break;
        }
        default:
            break;
        }
    }
    EXPECT_EQ(got.front()[0], UDP::VERSION);
    EXPECT_EQ(got[1][0], UDP::NEW_SESSION);
    EXPECT_EQ(got.back()[0], UDP::END_SESSION);
    EXPECT_EQ(count[UDP::NEW_CONNECTION], 2);
    EXPECT_EQ(count[UDP::CLIENT_LOADED], 2);
    EXPECT_EQ(count[UDP::LAP_COMPLETED], 4);
    // Two cars times two laps times three sectors.
    EXPECT_EQ(count[UDP::ACSM_SECTOR_COMPLETED], 12);
    EXPECT_EQ(count[UDP::ACSM_TYRE_CHANGED], 3); // each car's first compound, then one change
    EXPECT_EQ(count[UDP::CHAT], 1);
    EXPECT_EQ(count[UDP::CLIENT_EVENT], 2);
    EXPECT_EQ(count[UDP::CONNECTION_CLOSED], 1);
    // Car 0's two laps of 5000 ms take 10 s and car 1's laps of 5100 ms take 10.2 s. At 4 Hz, the
    // ticks at 0, 0.25 s and so on before each end number 40 and 41, the last of the 41 falling at
    // 10.0 s.
    EXPECT_EQ(count[UDP::CAR_UPDATE], 40 + 41); // 10 s and 10.2 s of driving at 4 Hz

    const std::string log = readFile(game.path() / "logs" / "session" / "demo.log");
    std::size_t splits = 0;
    for (std::size_t at = log.find("Car.onSplitCompleted "); at != std::string::npos;
         at = log.find("Car.onSplitCompleted ", at + 1)) {
        ++splits;
    }
    // One log line for each sector datagram.
    EXPECT_EQ(splits, 12u);
    EXPECT_NE(log.find("Car.onSplitCompleted 0 0 1650\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Pit stop: car (1) Bruno Demo is changing tyres\nBruno Demo changed tyres to H\n"),
              std::string::npos);
}

// A league runs several demo servers at once: each gets its own drivers, and
// every lap a driver sends must be told apart by its time alone, with the
// sectors still adding up to it.
TEST(DemoSessionTest, LeagueFieldsHaveTheirOwnDriversAndLapsOfTheirOwnTime)
{
    // drivers(2, 30) numbers its drivers from 31, after the 30 given, while car ids still start at
    // 0.
    const std::vector<SimDriver> field = DemoSession::drivers(2, 30);
    ASSERT_EQ(field.size(), 2u);
    EXPECT_EQ(field[0].carId, 0);
    EXPECT_EQ(field[0].guid, "76561198000000031");
    EXPECT_EQ(field[1].guid, "76561198000000032");
    EXPECT_EQ(field[1].name, "Driver 32");
    EXPECT_EQ(DemoSession::drivers(1)[0].guid, "76561198000000001");
    // Drivers every server has sit in the first cars; the field goes on from its own first driver.
    const std::vector<SimDriver> mixed = DemoSession::drivers(3, 30, 1);
    EXPECT_EQ(mixed[0].guid, "76561198000000001");
    EXPECT_EQ(mixed[1].guid, "76561198000000031");
    EXPECT_EQ(mixed[2].guid, "76561198000000032");
    EXPECT_EQ(mixed[2].carId, 2);

    WriterPeer writer;
    SimServer::Options options;
    options.writerPort = writer.port();
    SimServer server(options);
    DemoSession::Options demo;
    demo.drivers = 1;
    demo.laps = 3;
    demo.lapSeconds = 2.0;
    demo.firstDriver = 30;
    // Each lap is lapStepMs longer than the one before, giving 2000, 2007 and 2014 ms.
    demo.lapStepMs = 7;
    server.play(DemoSession::build(demo), 50.0);
    ASSERT_TRUE(server.waitScriptDone(10s));
    ASSERT_EQ(server.scriptError(), "");

    std::vector<std::uint32_t> laps;
    std::vector<std::uint32_t> sectorSums;
    std::uint32_t sectors = 0;
    std::string guid;
    for (const Bytes& d : writer.drain()) {
        UDP::PacketReader reader(d.data(), d.size());
        if (d[0] == UDP::NEW_CONNECTION) {
            guid = Velmora::Util::utf32toUtf8String(UDP::NewConnection(reader).driverGuid);
        } else if (d[0] == UDP::ACSM_SECTOR_COMPLETED) {
            const UDP::ACSMSectorCompleted sector(reader);
            sectors += sector.time;
            // Sector 2 is the last of a lap, so its running total is closed off and later compared
            // with the lap times.
            if (sector.sector == 2) {
                sectorSums.push_back(sectors);
                sectors = 0;
            }
        } else if (d[0] == UDP::LAP_COMPLETED) {
            laps.push_back(UDP::LapCompleted(reader).lapTime);
        }
    }
    EXPECT_EQ(guid, "76561198000000031");
    EXPECT_EQ(laps, (std::vector<std::uint32_t>{2000, 2007, 2014}));
    // Each lap's three sector times add up to exactly its lap time.
    EXPECT_EQ(sectorSums, laps);
}

TEST(LoadRunTest, SendsUpdatesAtTheRateAndLapsAtTheLapTime)
{
    WriterPeer writer;
    SimServer::Options options;
    options.writerPort = writer.port();
    SimServer server(options);

    LoadRun::Options load;
    load.cars = 3;
    load.rateHz = 20.0;
    load.lapSeconds = 0.2;
    load.durationSeconds = 0.5;
    const LoadRun::Result r = LoadRun::run(server, load);
    EXPECT_EQ(r.carUpdates, 30u); // ticks at 0, 0.05, ..., 0.45 s
    // Car i starts i/3 of a lap in: by 0.45 s cars 0, 1 and 2 have 2, 2 and 2 laps.
    EXPECT_EQ(r.laps, 6u);
    // Besides the updates and laps, the run sends one datagram plus one for each of the three
    // cars.
    EXPECT_EQ(r.datagrams, 1 + 3 + r.carUpdates + r.laps);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(server.datagramsSent(), r.datagrams);
    // The peer receives every datagram the run counted.
    EXPECT_EQ(writer.drain().size(), r.datagrams);
}
