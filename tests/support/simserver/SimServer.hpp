#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/simserver/ServerPacketEncoder.hpp"
#include "support/simserver/SessionLogWriter.hpp"
#include "support/simserver/SimDriver.hpp"
#include "support/simserver/SimRequest.hpp"
#include "support/simserver/SimScript.hpp"

namespace Velmora::TestSupport {

// A stand-in for the race server's end of the UDP plugin link, on loopback.
// It binds a UDP socket, records every request the writer sends, answers
// car-info requests (201) with the seated driver (54) and session-info requests
// (204) with its current session (59), and sends whatever a script or the
// caller tells it to the writer's address. A receive thread runs from
// construction to destruction; scripts replay on a thread of their own.
class SimServer {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string host = "127.0.0.1";
        std::uint16_t port = 0; // 0: the system picks one, see port()
        std::string writerHost = "127.0.0.1";
        // 0: send to whoever sent the last request (handy when the writer
        // binds port 0); nothing is sent before the first request then.
        std::uint16_t writerPort = 0;
        bool answerRequests = true;
    };

    SimServer();
    explicit SimServer(Options options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // The bound port.
    std::uint16_t port() const { return port_; }
    void setWriter(const std::string& host, std::uint16_t port);

    // --- what the server knows --------------------------------------------
    void seat(const SimDriver& driver);
    void unseat(std::uint8_t carId);
    std::optional<SimDriver> driver(std::uint8_t carId) const;
    // The car-info reply for a slot: the seated driver, or an empty slot.
    AC::UDP::CarInfo carInfo(std::uint8_t carId) const;
    void setSession(const AC::UDP::Session& session);
    // No session any more: session-info requests go unanswered, as between
    // a session's end and the next one's start.
    void clearSession();
    // The current session with its elapsed time brought up to now.
    std::optional<AC::UDP::Session> session() const;

    // The race server's session log; sessionLog() throws std::logic_error
    // until one is opened.
    SessionLogWriter& openSessionLog(const std::filesystem::path& gameFolder, std::string fileName = {});
    SessionLogWriter& sessionLog();

    // --- sending ------------------------------------------------------------
    // One datagram to the writer. False when it could not go out (no writer
    // address yet, or the send failed).
    bool send(const Bytes& datagram);
    std::uint64_t datagramsSent() const { return sent_; }
    std::uint64_t bytesSent() const { return sentBytes_; }

    // --- requests -----------------------------------------------------------
    std::vector<SimRequest> requests() const;
    std::size_t countRequests(std::uint8_t type) const;
    // Waits until `count` requests of `type` have arrived; the last of them,
    // or nothing on time-out.
    std::optional<SimRequest> waitForRequest(std::uint8_t type, Clock::duration timeout, std::size_t count = 1);
    // Waits for any request at all.
    std::optional<SimRequest> waitForAnyRequest(Clock::duration timeout);

    // --- scripts ------------------------------------------------------------
    // Replays `script` on a thread of its own; `speed` 2 runs it twice as fast.
    // A script still playing is stopped first.
    void play(SimScript script, double speed = 1.0);
    // True when the script has run to its end (or failed) within `timeout`.
    bool waitScriptDone(Clock::duration timeout);
    void stopScript();
    // Labels of the events run so far, in the order they ran.
    std::vector<std::string> played() const;
    // The message of the exception that ended the script, if any.
    std::string scriptError() const;

private:
    void receiveLoop();
    // IPv4 address and port, both in network byte order.
    struct Endpoint {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
    };

    void handleRequest(SimRequest request, Endpoint sender);
    void runScript(std::vector<SimScript::Event> events, double speed);
    static Endpoint resolve(const std::string& host, std::uint16_t port);

    Options options_;
    int socket_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_; // everything below up to the script state
    std::condition_variable requestArrived_;
    std::vector<SimRequest> requests_;
    std::map<std::uint8_t, SimDriver> drivers_;
    std::optional<AC::UDP::Session> session_;
    Clock::time_point sessionSetAt_;
    std::optional<Endpoint> writer_;
    std::unique_ptr<SessionLogWriter> sessionLog_;

    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> sentBytes_{0};
    std::atomic<bool> stopping_{false};
    std::thread receiver_;

    mutable std::mutex scriptMutex_;
    std::condition_variable scriptChanged_;
    bool scriptStop_ = false;
    bool scriptDone_ = true;
    std::vector<std::string> played_;
    std::string scriptError_;
    std::thread scriptThread_;
};

} // namespace Velmora::TestSupport
